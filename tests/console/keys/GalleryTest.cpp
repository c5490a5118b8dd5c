// Every page and dialog of the console drawn once, with the picture check for cut and covered
// texts: the main window and its tabs, the settings sheets page by page, the users' and groups'
// dialogs, the printer sheet, the accounts dialog, About, the update sheet and its progress, and a
// message box. The suite also runs at a scale of 1.5 (QT_SCALE_FACTOR), where a 1280x1024 screen
// is 853x683: there the window and every dialog must also fit the screen.
// The currency edit comes before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "console/CHaldconApp.h"
#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/accountsettings/AccountSheets.h"
#include "console/accountsettings/DialogItems.h"
#include "console/accountsettings/ModalDialog.h"
#include "console/accountsettings/TrustedDomainsDlg.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printerpages/CPrinterInfoPage.h"
#include "console/printerpages/PrinterSheetPages.h"
#include "console/servers/CAccountEditDlg.h"
#include "console/sitesettings/CPaperCostsDlg.h"
#include "console/sitesettings/SettingsUi.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/update/CUpdateProgressDlg.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/DbHelpers.h"
#include "support/TestDb.h"

namespace {

// The screen's room, for windows that must open whole on it.
QRect Room() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Compares sizes only, in the same scaled units the screen reports. Where a window stands is
// checked only for the main window, in its own test. A failure is recorded under the given name
// and the remaining pictures are still taken.
void ExpectOnScreen(QWidget* window, const std::string& name) {
  const QRect r = window->frameGeometry().isValid() ? window->geometry() : QRect(window->pos(), window->size());
  EXPECT_LE(r.width(), Room().width()) << name;
  EXPECT_LE(r.height(), Room().height()) << name;
}

// A picture of each page of a sheet (or of a dialog without pages), each checked.
void Pictures(QDialog& dialog, const std::string& name) {
  // Must be set before show(): Qt then lays the dialog out and counts it as visible without
  // putting it on the real screen. Because show() is used and not exec(), no nested loop waits for
  // somebody to close it.
  dialog.setAttribute(Qt::WA_DontShowOnScreen, true);
  dialog.show();
  // Layout requests are posted events, so they have to run before the size is measured or a
  // picture is taken.
  QCoreApplication::processEvents();
  ExpectOnScreen(&dialog, name);
  // The search goes through all descendants, but only the first tab widget found is stepped
  // through. A dialog with none gets a single picture under its plain name.
  const auto tabs = dialog.findChildren<QTabWidget*>();
  if (tabs.isEmpty()) {
    consoletest::Screenshot(&dialog, "gallery/" + name);
  } else {
    for (int p = 0; p < tabs.front()->count(); ++p) {
      // A page is laid out and painted only while it is the current one, so each is brought up and
      // its events run before its picture. File names count from one: a sheet "printer" with three
      // pages gives printer-1 to printer-3.
      tabs.front()->setCurrentIndex(p);
      QCoreApplication::processEvents();
      consoletest::Screenshot(&dialog, "gallery/" + name + "-" + std::to_string(p + 1));
    }
  }
  dialog.hide();
}

// Gives each test a fresh fake directory, a filled SQLite database and a document connected to it.
// The document is not yet opened: a test that needs its data calls OnNewDocument itself. Only the
// main window test fills frame_.
class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
    // The cache outlives a single test, so it is cleared here and again in TearDown. Otherwise an
    // answer from one test's directory could serve the next.
    ResetDomainControllerCacheForTesting();
    HALD_OPEN_TEST_DB(db_, testdb::Kind::SQLite, testdb::Content::Current);
    conn_ = db_->Open();
    consoletest::FixtureBuilder rows(*conn_, dir_.get());
    // These limits go to amy and to the group Staff, while bob keeps the builder's defaults, so
    // the lists show a user with limits beside one without.
    consoletest::Quotas limited;
    limited.balanceEnabled = 1;
    limited.balance = 12.5;
    limited.denyPages = 1;
    limited.denyPagesCount = 40;
    rows.PrintServer("PS1", true)
        .DirectoryGroup("PS1", "Staff")
        .DirectoryUser("PS1", "amy", {"Staff"})
        .DirectoryUser("PS1", "bob")
        .UserRow("PS1", "amy", limited)
        .UserRow("PS1", "bob")
        .GroupRow("PS1", "Staff", limited)
        .Account("Alpha", 12.5, 40)
        .Printer("PS1", "laser")
        .PaperType("Letter", 8.5, 11, 0.05, 0.2);
    // Fills the update columns straight in the table. It has to follow the UserRow calls, since
    // before them it would match no row and change nothing.
    db_->Exec("UPDATE \"UserQuotas\" SET \"UpdateSchedule\" = 2, \"UpdateFrequency\" = 1, \"UpdateBalance\" = 5 "
              "WHERE \"UserName\" = 'amy'");
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
  }
  void TearDown() override {
    // The runner set by the dialogs' test captures a local counter by reference, so it must not
    // outlive that test. TearDown also runs after a failed ASSERT, which makes this the place to
    // remove it.
    accountui::SetModalRunner(nullptr);
    settings::SetModalRunner(nullptr);
    // The frame holds a plain pointer to the document, so it has to go first.
    frame_.reset();
    doc_.reset();
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
  }

  consoletest::TempProfile profile_;
  consoletest::PromptScope prompts_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  std::unique_ptr<testdb::TestDb> db_;
  // Declared after db_, so it is destroyed before the test database it was opened from.
  std::unique_ptr<odbc::Database> conn_;
  std::unique_ptr<CHaldconDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
};

// The main window opens whole on the screen, and every tab shows its whole texts with a row
// selected.
TEST_F(GalleryTest, MainWindowAndItsTabs) {
  frame_ = std::make_unique<CMainFrame>(doc_.get());
  ASSERT_TRUE(doc_->OnNewDocument());
  frame_->ActivateFrame();
  // The window's final place and size are known only once the window system has exposed it, so the
  // geometry is read after this wait.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  const QRect at = frame_->geometry();
  // At a scale that is not whole, a place converted to screen pixels and back may move by one.
  const int rounding = frame_->devicePixelRatioF() == int(frame_->devicePixelRatioF()) ? 0 : 1;
  // Unlike ExpectOnScreen this checks the place too. At a scale of 1.5 the cast to int gives 1,
  // which differs, so the room grows by one on every side: 853x683 at 0,0 becomes 855x685 at
  // -1,-1. At 1 or 2 nothing is added.
  EXPECT_TRUE(Room().adjusted(-rounding, -rounding, rounding, rounding).contains(at)) << "the window opens on the screen: at " << at.x() << "," << at.y() << " "
                                   << at.width() << "x" << at.height() << ", the screen has " << Room().width() << "x"
                                   << Room().height();
  CNSFlexPropertySheet* sheet = frame_->View()->GetSheet();
  // Indexed by the same number that is cast to CHaldconView::Tab, so the names must keep that
  // order and number at least kTabCount.
  const char* names[] = {"users", "groups", "accounts", "printers", "servers", "reports"};
  for (int tab = 0; tab < CHaldconView::kTabCount; ++tab) {
    sheet->SetActivePage(tab);
    QWidget* page = frame_->View()->Page(CHaldconView::Tab(tab));
    if (auto* list = page->findChild<CFlatListCtrl*>()) {
      // Rows alone are not enough: a users' load still running could replace them after the
      // selection is made. A timeout fails the test but does not stop it, so the tab is still
      // pictured.
      EXPECT_TRUE(consoletest::WaitUntil([&] { return list->Model()->rowCount() > 0 && !doc_->Users().IsLoading(); }))
          << names[tab];
      list->DetailsView()->setCurrentIndex(list->Model()->index(0, 0));
      // The current index marks one cell; this selects its whole row and drops any earlier
      // selection.
      list->DetailsView()->selectionModel()->select(list->Model()->index(0, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The condition is never true, so this simply runs events for the full time limit, letting
    // late repaints finish before the picture. The result is ignored on purpose.
    consoletest::WaitUntil([] { return false; }, 100);
    consoletest::Screenshot(frame_.get(), std::string("gallery/tab-") + names[tab]);
  }
}

TEST_F(GalleryTest, SettingsSheets) {
  ASSERT_TRUE(doc_->OnNewDocument());
  const std::pair<int, const char*> sheets[] = {{cmd::ID_CONFIGURE_ACTIONS, "actions"},
                                                {cmd::ID_ADVANCED_SETTINGS, "advanced"},
                                                {cmd::ID_DATABASE_MAINTENANCE, "maintenance"},
                                                {cmd::ID_UI_SETTINGS, "interface"},
                                                {cmd::ID_TRUSTED_DOMAINS, "trusted-domains"}};
  for (const auto& [id, name] : sheets) {
    std::unique_ptr<QDialog> dialog = CHaldconView::MakeSettingsDialog(id, doc_.get(), nullptr);
    ASSERT_TRUE(dialog) << name;
    Pictures(*dialog, name);
  }
  CDomainNameDlg domain;
  Pictures(domain, "domain-name");
  CPaperCostsDlg paper(doc_.get());
  paper.SetGlobal(true);
  // Pictures only shows the dialog and never runs it modally, so the initialisation is called by
  // hand, after SetGlobal so that the choice is already made.
  paper.OnInitDialog();
  Pictures(paper, "paper-costs");
  CAddPaperTypeDlg add({"Letter"});
  Pictures(add, "add-paper-type");
  // The same two costs that the fixture gives the Letter paper.
  CSetPageCostsDlg costs(0.05, 0.2);
  Pictures(costs, "page-costs");
}

TEST_F(GalleryTest, UserGroupAndAccountDialogs) {
  ASSERT_TRUE(doc_->OnNewDocument());
  int shown = 0;
  // Stands in for the modal loop of every Run function below: it pictures the dialog and answers
  // Cancel, so nothing waits for input. The counter keeps names apart when two sheets share a
  // class, as in users-1-... and users-2-...
  accountui::SetModalRunner([&shown](QDialog& dialog) {
    Pictures(dialog, "users-" + std::to_string(++shown) + "-" + dialog.metaObject()->className());
    return accountui::IDCANCEL;
  });
  QuotaSettings settings;
  settings.TrackPagesEnabled = 1;
  settings.BalanceEnabled = 1;
  std::string password = "secret";
  accountui::RunQuotaSettingsSheet(nullptr, QStringLiteral("Edit Settings for amy"), settings, &password);
  int index = 0;
  bool reset = false;
  accountui::RunPrimaryGroupSheet(nullptr, QStringLiteral("Set primary group for amy"),
                                  {QStringLiteral("PS1\\Staff")}, index, reset);
  double amount = 5;
  accountui::RunAmountDialog(nullptr, QStringLiteral("Add Credit to Account for Selected Users"),
                             QStringLiteral("Add Credits to Balance:"), amount);
  QString name, pass;
  accountui::RunCustomUserDialog(nullptr, name, pass);
  accountui::RunCustomGroupDialog(nullptr, name);

  AccountRecord account;
  account.ProjectName = "Alpha";
  // The dialog keeps working on this record through a pointer, so the record is declared first and
  // outlives it.
  CAccountEditDlg edit(&account);
  Pictures(edit, "account");
}

TEST_F(GalleryTest, PrinterSheet) {
  ASSERT_TRUE(doc_->OnNewDocument());
  ASSERT_TRUE(doc_->Printers().Load());
  PrinterList printers;
  doc_->Printers().GetPrinters(printers);
  // Points into the list's own records, so the list must stay alive as long as the sheet and the
  // address dialog use it.
  PrinterRecord* laser = nullptr;
  for (const auto& p : printers)
    if (p->Printer == "laser") laser = p.get();
  // Has to stop the test here, because the next line dereferences the pointer.
  ASSERT_TRUE(laser);
  PrinterSheetPages pages(doc_.get(), *laser, true, {"Floor 1"});
  CNSFlexPropertySheet sheet(QStringLiteral("Edit Properties for laser"), nullptr, 0, 0, CNSFlexPropertySheet::kNoApply);
  // The pages must be in the sheet before Pictures counts its tabs.
  pages.AddPages(sheet);
  Pictures(sheet, "printer");
  CPrinterAddressDlg address(doc_.get(), laser);
  Pictures(address, "printer-address");
  CMfpScheduleDlg schedule(doc_.get());
  Pictures(schedule, "printer-schedule");
}

TEST_F(GalleryTest, AboutUpdateAndMessages) {
  std::unique_ptr<QDialog> about(CHaldconApp::MakeAboutDialog(nullptr));
  Pictures(*about, "about");
  std::unique_ptr<QDialog> update(CHaldconApp::MakeAutomaticUpdateSheet(nullptr));
  Pictures(*update, "automatic-update");
  CUpdateProgressDlg progress;
  // Set before the dialog is shown, so that the size and the cut text check apply to a long server
  // name.
  progress.TextLabel()->setText(QStringLiteral("Distributing update to \\\\PRINTSERVER-BUILDING-2"));
  Pictures(progress, "update-progress");
  console::MessageRequest r;
  r.text = QStringLiteral("You are about to upgrade Varnholt on the selected server(s). This operation may, if "
                          "required, trigger the targeted server to reboot.\n\nAre you sure you want to continue?");
  r.caption = QStringLiteral("Varnholt");
  r.buttons = console::Buttons::YesNo;
  r.icon = console::Icon::Question;
  // Builds the box without running it, so it can be pictured like any other dialog and no answer
  // is needed.
  std::unique_ptr<QMessageBox> box = console::MakeMessageBox(r);
  Pictures(*box, "question");
}

}  // namespace
