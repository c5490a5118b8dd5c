/*
 * Puts messages and file choices to whoever is to answer: Qt dialogs by default, or a prompter set
 * in their place. The free functions fill in a request and hand it to CurrentPrompter, which picks
 * between the two. A ScriptPrompter takes its answers in order from a list, opens no window, and
 * falls back to No, Cancel or no file.
 */
#include "console/Prompts.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <mutex>

#include "console/ConsoleStrings.h"

namespace console {

namespace {

class RealPrompter : public Prompter {
 public:
  int Message(const MessageRequest& r) override {
    std::unique_ptr<QMessageBox> box = MakeMessageBox(r);
    switch (box->exec()) {
      case QMessageBox::Ok: return IDOK;
      case QMessageBox::Yes: return IDYES;
      case QMessageBox::No: return IDNO;
      // Cancel lands here too. Any result other than the three above counts as the refusing
      // answer, never as consent.
      default: return r.buttons == Buttons::YesNo ? IDNO : IDCANCEL;
    }
  }

  QString File(const FileRequest& r) override {
    // The save dialog accepts an existing file without asking, so a question about overwriting is
    // left to the caller.
    if (r.save)
      return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter, nullptr,
                                          QFileDialog::DontConfirmOverwrite);
    return QFileDialog::getOpenFileName(r.parent, r.caption, r.directory, r.filter);
  }
};

std::mutex gLock;
std::shared_ptr<Prompter>& Slot() {
  static std::shared_ptr<Prompter> current;
  return current;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageRequest& r) {
  auto box = std::make_unique<QMessageBox>(r.parent);
  box->setWindowTitle(r.caption);
  box->setText(r.text);
  switch (r.icon) {
    case Icon::None: box->setIcon(QMessageBox::NoIcon); break;
    case Icon::Information: box->setIcon(QMessageBox::Information); break;
    case Icon::Question: box->setIcon(QMessageBox::Question); break;
    case Icon::Warning: box->setIcon(QMessageBox::Warning); break;
    case Icon::Error: box->setIcon(QMessageBox::Critical); break;
  }
  switch (r.buttons) {
    case Buttons::Ok: box->setStandardButtons(QMessageBox::Ok); break;
    // Every question here is about deleting, resetting or overwriting (the OK-or-Cancel ones are
    // the purges): a quick Enter (or Escape) keeps the data.
    case Buttons::OkCancel:
      box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box->setDefaultButton(QMessageBox::Cancel);
      box->setEscapeButton(QMessageBox::Cancel);
      break;
    case Buttons::YesNo:
      box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box->setDefaultButton(QMessageBox::No);
      box->setEscapeButton(QMessageBox::No);
      break;
  }
  return box;
}

// Returns a shared pointer, so a prompter that is replaced while its dialog is open lives until
// the call ends. The lock is released before the prompter runs, so a prompt can lead to another
// one.
std::shared_ptr<Prompter> CurrentPrompter() {
  static const std::shared_ptr<Prompter> real = std::make_shared<RealPrompter>();
  std::lock_guard<std::mutex> lock(gLock);
  return Slot() ? Slot() : real;
}

// A null prompter brings the Qt dialogs back.
void SetPrompter(std::shared_ptr<Prompter> prompter) {
  std::lock_guard<std::mutex> lock(gLock);
  Slot() = std::move(prompter);
}

int MessageBox(QWidget* parent, int id, const QString& text, Buttons buttons, Icon icon, const QString& caption) {
  MessageRequest r;
  r.parent = parent;
  r.id = id;
  r.text = text;
  // An empty caption becomes the application's title.
  r.caption = caption.isEmpty() ? strings::Load(strings::AFX_IDS_APP_TITLE) : caption;
  r.buttons = buttons;
  r.icon = icon;
  return CurrentPrompter()->Message(r);
}

// Shows the table's text unchanged, so an id whose text has placeholders needs the overload above
// with the text already filled in.
int MessageBox(QWidget* parent, int id, Buttons buttons, Icon icon) {
  return MessageBox(parent, id, strings::Load(id), buttons, icon);
}

QString AskFile(const FileRequest& request) { return CurrentPrompter()->File(request); }

void ShowSaveFailure(QWidget* parent, const std::string& reason) {
  QString text = QStringLiteral("The change could not be saved in the database.");
  if (!reason.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(reason);
  MessageBox(parent, kSaveFailedId, text, Buttons::Ok, Icon::Error);
}

void ShowLoadFailure(QWidget* parent, const QString& what, const std::string& reason) {
  QString text = QStringLiteral("The %1 could not be read from the database.").arg(what);
  if (!reason.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(reason);
  MessageBox(parent, kLoadFailedId, text, Buttons::Ok, Icon::Error);
}

// Takes one answer per line, skipping blank lines and those starting with #. A file that cannot be
// opened gives an empty list, so every prompt gets its fallback answer.
std::shared_ptr<ScriptPrompter> ScriptPrompter::FromFile(const QString& path) {
  QStringList answers;
  QFile f(path);
  if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream in(&f);
    while (!in.atEnd()) {
      QString line = in.readLine().trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      answers << line;
    }
  }
  return std::make_shared<ScriptPrompter>(answers);
}

ScriptPrompter::ScriptPrompter(QStringList answers) : answers_(std::move(answers)) {}

QString ScriptPrompter::Next() { return answers_.isEmpty() ? QString() : answers_.takeFirst(); }

// Each prompt uses up one answer, even one that does not fit: "file a.db" met here is spent and
// counts as No or Cancel, and later prompts go on from the next line. Case does not matter.
int ScriptPrompter::Message(const MessageRequest& r) {
  // Line breaks become blanks so that each prompt stays on one line of the error output.
  std::fprintf(stderr, "haldcon: prompt message %d: %s\n", r.id, qPrintable(QString(r.text).replace('\n', ' ')));
  const QString a = Next().toLower();
  if (a == "ok") return IDOK;
  if (a == "yes") return IDYES;
  if (a == "no") return IDNO;
  return r.buttons == Buttons::YesNo ? IDNO : IDCANCEL;
}

QString ScriptPrompter::File(const FileRequest& r) {
  std::fprintf(stderr, "haldcon: prompt file: %s\n", qPrintable(r.caption));
  const QString a = Next();
  // The prefix must be in lower case: "file /tmp/a.db" gives "/tmp/a.db", while any other answer
  // means that no file was chosen.
  if (a.startsWith("file ")) return a.mid(5).trimmed();
  return QString();
}

}  // namespace console
