#pragma once
// The main window's one view: a flexible sheet of the six tab pages (Users, User Group Defaults,
// Client Billing, Printers, Print Servers, Reports). It offers each command to the page on top
// first, then to its own commands (the Settings menu's sheets and dialogs), the document, the
// frame and the application; it passes the document's change notices to the Users, Groups,
// Printers and Accounts pages in that order.
#include <functional>
#include <memory>
#include <vector>

#include "console/CommandRouting.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/flex/CNSFlexPropertySheetView.h"

class CHaldconDoc;
class QDialog;

// A page still to be filled with its controls: its list and task pane placed as every list page
// places them.
class CPlaceholderPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_TASKPANE = 1001;
  static constexpr int IDC_LIST = 1002;
  CPlaceholderPage(int templateId, const QString& caption, int iconId);
  void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item) override;

 signals:
  void noticed(quintptr hint, quintptr item);
};

class CHaldconView : public CNSFlexPropertySheetView {
  Q_OBJECT

 public:
  // Tabs in order.
  enum Tab { kUsers, kGroups, kProjects, kPrinters, kServers, kReports, kTabCount };
  struct TabInfo {
    int templateId;
    int captionId;
    const char* caption;
    int iconId;
  };
  static const TabInfo kTabs[kTabCount];
  // The pages that take change notices, in the order they get them.
  static const std::vector<Tab>& NoticeOrder();

  explicit CHaldconView(CHaldconDoc* document, QWidget* parent = nullptr);
  ~CHaldconView() override;

  CHaldconDoc* GetDocument() const { return m_document; }
  CNSFlexPropertyPage* Page(Tab tab) const { return m_pages[tab].get(); }

  void OnInitialUpdate() override;
  void OnUpdate(QObject* sender, quintptr hint, quintptr item) override;
  // Gives the tabs their icons; false (tabs without icons) when one cannot be had.
  bool SetTabIcons();

  // Where commands go after the page and the view; any may be null.
  void SetOuterCommands(const CommandMap* document, const CommandMap* frame, const CommandMap* app);
  // Runs a command (ui null) or fills its update state; false when no window on the route
  // knows it.
  bool OnCmdMsg(int id, CmdUI* ui);
  CommandMap& Commands() { return m_commands; }

  // The settings sheets and dialog of the Settings menu, made but not run (null for another id).
  static std::unique_ptr<QDialog> MakeSettingsDialog(int commandId, CHaldconDoc* document, QWidget* parent);

  // Runs a modal dialog and returns its result; tests replace it (null restores exec()).
  static void SetDialogRunner(std::function<int(QDialog&)> runner);

 signals:
  // A change notice is being passed to the page of `tab`.
  void pageNotified(int tab, quintptr hint, quintptr item);

 private:
  void OpenSettings(int commandId);

  CHaldconDoc* m_document;
  std::unique_ptr<CNSFlexPropertyPage> m_pages[kTabCount];
  CommandMap m_commands;
  const CommandMap* m_docCommands = nullptr;
  const CommandMap* m_frameCommands = nullptr;
  const CommandMap* m_appCommands = nullptr;
};
