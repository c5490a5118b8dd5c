#pragma once
// Every message box, question and file dialog of the console goes through one prompter, so a
// test (or the whole-program check) can answer them from a script instead of a person. The real
// prompter shows Qt's dialogs.
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class QMessageBox;
class QWidget;

namespace console {

// Results as the message boxes give them.
enum PromptResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
enum class Buttons { Ok, OkCancel, YesNo };
enum class Icon { None, Information, Question, Warning, Error };

struct MessageRequest {
  QWidget* parent = nullptr;
  int id = 0;  // the string id of the text; 0 for a text made on the spot
  QString text;
  QString caption;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::Warning;
};

struct FileRequest {
  QWidget* parent = nullptr;
  bool save = false;  // a file that may not exist yet may be named
  QString caption;
  QString directory;
  QString filter;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual int Message(const MessageRequest& request) = 0;
  // The chosen file, or empty when the dialog was cancelled.
  virtual QString File(const FileRequest& request) = 0;
};

// The message box the real prompter shows for a request (not yet shown).
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageRequest& request);

// The prompter in use; the real one unless a test set another. Setting null restores the real one.
std::shared_ptr<Prompter> CurrentPrompter();
void SetPrompter(std::shared_ptr<Prompter> prompter);

// A message box with the program's name as caption unless one is given.
int MessageBox(QWidget* parent, int id, const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::Warning,
               const QString& caption = QString());
// A message box with the text of string `id`.
int MessageBox(QWidget* parent, int id, Buttons buttons = Buttons::Ok, Icon icon = Icon::Warning);
QString AskFile(const FileRequest& request);
// Says that a change did not reach the database, with the database's reason.
constexpr int kSaveFailedId = 0xE001;
// Says that a list could not be read from the database.
constexpr int kLoadFailedId = 0xE002;
// Says that a sheet shows the settings as they were read before: they could not be read again.
constexpr int kSettingsNotReadId = 0xE020;
void ShowSaveFailure(QWidget* parent, const std::string& reason);
// "The WHAT could not be read from the database.", and why when it is known.
void ShowLoadFailure(QWidget* parent, const QString& what, const std::string& reason);

// Reads answers from a script file, one a line, in the order the prompts come: "ok", "cancel",
// "yes", "no" for a message box, "file PATH" or "file-cancel" for a file dialog; blank lines
// and lines starting with "#" are skipped. Each prompt is written to standard error as
// "haldcon: prompt message ID: TEXT" or "haldcon: prompt file: CAPTION". A prompt with no
// answer left, or with an answer of the other kind, is cancelled. Used by tests.
class ScriptPrompter : public Prompter {
 public:
  static std::shared_ptr<ScriptPrompter> FromFile(const QString& path);
  explicit ScriptPrompter(QStringList answers);
  int Message(const MessageRequest& request) override;
  QString File(const FileRequest& request) override;

 private:
  QString Next();
  QStringList answers_;
};

}  // namespace console
