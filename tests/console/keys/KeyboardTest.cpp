// The console from the keyboard, as a person without a mouse uses it: Escape and Enter in the main
// window leave the tabs in place, the menu keys open a list's context menu at its selection,
// Delete and Insert run the list's commands, Tab reaches the task links and Enter or Space runs
// them, every menu's letters are distinct, Tab walks each dialog in reading order, questions that
// destroy data answer No to a quick Enter, and passwords are masked as they are typed. And the
// window keeps being drawn while a load of the users holds their cache.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDate>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <set>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/accountsettings/AccountSheets.h"
#include "console/accountsettings/CCustomUserDlg.h"
#include "console/accountsettings/CPrimaryGroupPage.h"
#include "console/accountsettings/ModalDialog.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/reports/CReportViewer.h"
#include "console/reports/CReportsPage.h"
#include "console/reports/Report.h"
#include "console/servers/CAccountEditDlg.h"
#include "console/servers/CListPageBase.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/users/CGroupsPage.h"
#include "console/users/CRecordListPage.h"
#include "console/users/CUsersPage.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/DbHelpers.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"
#include "uikit/menus/TKMenu.h"

using consoletest::FixtureBuilder;

namespace {

// Calls `handle` with each modal dialog or pop-up as it shows; `handle` closes what it is done
// with. Runs inside the nested loops that dialogs and menus run.
class WindowWatch {
 public:
  explicit WindowWatch(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activePopupWidget();
      if (!w) w = QApplication::activeModalWidget();
      if (w && w->isVisible()) handle_(w);
    });
    timer_.start(5);
  }

 private:
  std::function<void(QWidget*)> handle_;
  QTimer timer_;
};

// The letters a menu's items are chosen by (lower case), with the texts that repeat one.
std::vector<std::string> RepeatedMnemonics(const QStringList& texts) {
  std::map<QChar, QStringList> by;
  for (const QString& t : texts)
    for (int i = 0; i + 1 < t.size(); ++i)
      if (t[i] == QLatin1Char('&')) {
        if (t[i + 1] != QLatin1Char('&')) by[t[i + 1].toLower()] << t;
        ++i;
      }
  std::vector<std::string> repeated;
  for (const auto& [letter, items] : by)
    if (items.size() > 1) repeated.push_back((QString(letter) + QStringLiteral(": ") + items.join(QStringLiteral(", "))).toStdString());
  return repeated;
}

QStringList ActionTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
  return texts;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
    ResetDomainControllerCacheForTesting();
    HALD_OPEN_TEST_DB(db_, testdb::Kind::SQLite, testdb::Content::Current);
    conn_ = db_->Open();
    FixtureBuilder rows(*conn_, dir_.get());
    rows.PrintServer("PS1")
        .DirectoryGroup("PS1", "Staff")
        .DirectoryUser("PS1", "amy", {"Staff"})
        .DirectoryUser("PS1", "bob", {"Staff"});
    auto limited = [](double balance) {
      consoletest::Quotas q;
      q.balanceEnabled = 1;
      q.balance = balance;
      return q;
    };
    rows.UserRow("PS1", "amy", limited(10))
        .UserRow("PS1", "bob", limited(7))
        .GroupRow("PS1", "Staff", limited(2))
        .Account("Alpha")
        .Printer("PS1", "laser");
    UsersPageDialogs dialogs;
    dialogs.amount = [this](QWidget*, const QString& caption, const QString&, double&) {
      opened_.push_back("amount:" + caption.toStdString());
      return false;
    };
    dialogs.settings = [this](QWidget*, const QString&, UserRecord&, bool) {
      opened_.push_back("settings");
      return false;
    };
    dialogs.groupSettings = [this](QWidget*, const QString&, GroupRecord&) {
      opened_.push_back("group settings");
      return false;
    };
    dialogs.customUser = [this](QWidget*, QString&, QString&) {
      opened_.push_back("custom user");
      return false;
    };
    dialogs.customGroup = [this](QWidget*, QString&) {
      opened_.push_back("custom group");
      return false;
    };
    dialogs.primaryGroup = [this](QWidget*, const QString&, const QStringList&, int&, bool&) {
      opened_.push_back("primary group");
      return false;
    };
    CUsersPage::SetDialogs(dialogs);
    CAccountEditDlg::SetRunner([this](CAccountEditDlg&) {
      opened_.push_back("account");
      return 2;
    });
  }
  void TearDown() override {
    CUsersPage::SetDialogs({});
    CAccountEditDlg::SetRunner(nullptr);
    frame_.reset();
    doc_.reset();
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
  }

  void MakeDocument() {
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
  }
  void Open() {
    MakeDocument();
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    ASSERT_TRUE(doc_->OnNewDocument());
    frame_->ActivateFrame();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    ASSERT_TRUE(ShowTab(CHaldconView::kUsers, 2));
  }
  CNSFlexPropertySheet* Sheet() const { return frame_->View()->GetSheet(); }
  CNSFlexPropertyPage* Page(CHaldconView::Tab tab) const { return frame_->View()->Page(tab); }
  static CFlatListCtrl* ListOf(QWidget* page) { return page->findChild<CFlatListCtrl*>(); }
  // Brings a tab up and waits for its list to hold `rows` rows (none: no list to wait for).
  bool ShowTab(CHaldconView::Tab tab, int rows) {
    Sheet()->SetActivePage(tab);
    CFlatListCtrl* list = ListOf(Page(tab));
    if (!list) return true;
    return consoletest::WaitUntil([&] {
      return list->Model()->rowCount() == rows && !(tab == CHaldconView::kUsers && doc_->Users().IsLoading());
    });
  }
  // Selects the first row of the tab's list and gives the list the focus.
  QAbstractItemView* FocusList(CHaldconView::Tab tab) {
    CFlatListCtrl* list = ListOf(Page(tab));
    if (!list) return nullptr;
    // After a dialog or menu the window is made active again, as the window system would.
    frame_->activateWindow();
    if (!QTest::qWaitForWindowActive(frame_.get())) return nullptr;
    if (auto* records = qobject_cast<CRecordListPage*>(Page(tab)))
      records->SelectRows({0});
    else if (auto* listPage = qobject_cast<CListPageBase*>(Page(tab)))
      listPage->SelectRows({0});
    QCoreApplication::processEvents();
    QAbstractItemView* view = list->DetailsView();
    view->setFocus();
    view->setCurrentIndex(list->Model()->index(0, 0));
    QCoreApplication::processEvents();
    return view;
  }
  static void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_TRUE(to);
    QTest::keyClick(to, Qt::Key(key), mods);
    QCoreApplication::processEvents();
  }

  consoletest::TempProfile profile_;
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  consoletest::PromptScope prompts_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  std::unique_ptr<CHaldconDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::string> opened_;
};

const struct TabRows {
  CHaldconView::Tab tab;
  int rows;
} kListTabs[] = {{CHaldconView::kUsers, 2},
                 {CHaldconView::kGroups, 1},
                 {CHaldconView::kProjects, 1},
                 {CHaldconView::kPrinters, 2},
                 {CHaldconView::kServers, 1}};

// The tabs sit in a sheet inside the view: Escape there is no dialog's cancel, and Enter opens
// the selection's properties without ending anything.
TEST_F(KeyboardTest, EscapeAndEnterLeaveTheTabsInPlace) {
  Open();
  WindowWatch closer([this](QWidget* w) {
    opened_.push_back(w->metaObject()->className());
    w->close();
  });
  for (const TabRows& t : kListTabs) {
    ASSERT_TRUE(ShowTab(t.tab, t.rows)) << t.tab;
    ASSERT_TRUE(FocusList(t.tab)) << t.tab;
    Key(Qt::Key_Escape);
    EXPECT_TRUE(Sheet()->isVisible()) << t.tab;
    EXPECT_TRUE(Page(t.tab)->isVisible()) << t.tab;
    Key(Qt::Key_Return);
    EXPECT_TRUE(Sheet()->isVisible()) << t.tab;
    EXPECT_EQ(Sheet()->GetActiveIndex(), int(t.tab));
  }
  // Enter opened the users' and the groups' properties.
  EXPECT_NE(std::find(opened_.begin(), opened_.end(), "settings"), opened_.end());
  EXPECT_NE(std::find(opened_.begin(), opened_.end(), "group settings"), opened_.end());
}

// Shift+F10 and the Menu key open the list's context menu at the selected row, with distinct
// letters for its items.
TEST_F(KeyboardTest, MenuKeysOpenTheContextMenuAtTheSelection) {
  Open();
  // The window opens with the keyboard in the list, where the menu keys work at once.
  EXPECT_TRUE(qobject_cast<QAbstractItemView*>(QApplication::focusWidget()))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
  for (const TabRows& t : kListTabs)
    for (auto [key, mods] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
      ASSERT_TRUE(ShowTab(t.tab, t.rows));
      QAbstractItemView* view = FocusList(t.tab);
      ASSERT_TRUE(view);
      const QRect row = view->visualRect(view->currentIndex());
      const QRect rowOnScreen(view->viewport()->mapToGlobal(row.topLeft()), row.size());
      QPoint at;
      QStringList texts;
      bool firstActive = false;
      {
        WindowWatch watch([&](QWidget* w) {
          auto* menu = qobject_cast<QMenu*>(w);
          if (menu && qobject_cast<QMenu*>(menu->parentWidget())) menu = nullptr;  // a sub-menu
          if (menu && texts.isEmpty()) {
            at = menu->pos();
            texts = ActionTexts(menu);
            firstActive = menu->activeAction() && menu->activeAction() == menu->actions().value(0);
            menu->close();
          }
        });
        Key(key, mods);
        consoletest::WaitUntil([&] { return !texts.isEmpty(); }, 2000);
      }
      ASSERT_FALSE(texts.isEmpty()) << t.tab << " key " << key;
      EXPECT_GE(at.y(), rowOnScreen.top()) << t.tab;
      EXPECT_LE(at.y(), rowOnScreen.bottom() + 1) << t.tab;
      EXPECT_TRUE(rowOnScreen.adjusted(0, 0, 0, 1).contains(QPoint(rowOnScreen.left() + 1, at.y()))) << t.tab;
      EXPECT_TRUE(firstActive) << t.tab << ": the first item is ready for the arrow keys";
      EXPECT_EQ(RepeatedMnemonics(texts), std::vector<std::string>{}) << t.tab;
    }
}

// Delete and Insert run the list's delete and new commands.
TEST_F(KeyboardTest, DeleteAndInsertRunTheListsCommands) {
  Open();
  struct Case {
    CHaldconView::Tab tab;
    int key;
    int question;        // asked first, answered No
    const char* opened;  // or this dialog opens
  };
  const Case cases[] = {{CHaldconView::kUsers, Qt::Key_Delete, 32816, nullptr},
                        {CHaldconView::kUsers, Qt::Key_Insert, 0, "custom user"},
                        {CHaldconView::kGroups, Qt::Key_Delete, 32825, nullptr},
                        {CHaldconView::kGroups, Qt::Key_Insert, 0, "custom group"},
                        {CHaldconView::kProjects, Qt::Key_Delete, 32822, nullptr},
                        {CHaldconView::kProjects, Qt::Key_Insert, 0, "account"}};
  for (const Case& c : cases) {
    const int rows = c.tab == CHaldconView::kUsers ? 2 : 1;
    ASSERT_TRUE(ShowTab(c.tab, rows));
    ASSERT_TRUE(FocusList(c.tab));
    const size_t asked = prompts_->Asks().size();
    opened_.clear();
    Key(c.key);
    if (c.question) {
      ASSERT_EQ(prompts_->Asks().size(), asked + 1) << c.tab << " key " << c.key;
      EXPECT_EQ(prompts_->Asks().back().id, c.question);
    } else {
      EXPECT_EQ(opened_, std::vector<std::string>{c.opened}) << c.tab;
    }
    // Answered No: nothing left the list.
    EXPECT_EQ(ListOf(Page(c.tab))->Model()->rowCount(), rows);
  }
}

// Tab goes from the list to every task link of the pane; Enter and Space run a link, not the
// window's Enter (Properties).
TEST_F(KeyboardTest, TabReachesTheTaskLinksAndEnterRunsThem) {
  Open();
  auto* users = static_cast<CUsersPage*>(Page(CHaldconView::kUsers));
  ASSERT_TRUE(FocusList(CHaldconView::kUsers));
  std::set<int> links;
  for (CTaskLinkButton* b : users->findChildren<CTaskLinkButton*>())
    if (b->isVisible()) links.insert(b->Command());
  ASSERT_GE(links.size(), 8u);
  std::set<int> reached;
  for (int i = 0; i < 40 && reached.size() < links.size(); ++i) {
    Key(Qt::Key_Tab);
    if (auto* link = qobject_cast<CTaskLinkButton*>(QApplication::focusWidget())) reached.insert(link->Command());
  }
  EXPECT_EQ(reached, links);

  auto link = [&](int command) {
    for (CTaskLinkButton* b : users->findChildren<CTaskLinkButton*>())
      if (b->isVisible() && b->Command() == command) return b;
    return static_cast<CTaskLinkButton*>(nullptr);
  };
  ASSERT_TRUE(link(CUsersPage::ID_ADD_CREDIT));
  link(CUsersPage::ID_ADD_CREDIT)->setFocus();
  opened_.clear();
  Key(Qt::Key_Return);
  EXPECT_EQ(opened_, std::vector<std::string>{"amount:Add Credit to User Account"});
  ASSERT_TRUE(link(CUsersPage::ID_RESET));
  link(CUsersPage::ID_RESET)->setFocus();
  Key(Qt::Key_Space);
  ASSERT_FALSE(prompts_->Asks().empty());
  EXPECT_EQ(prompts_->Asks().back().id, 57546);
  consoletest::Screenshot(users, "console/keys/link-with-focus");
}

// Enter in a report's field runs the report with what was typed, and is not the window's Enter.
TEST_F(KeyboardTest, EnterInAReportsFieldRunsTheReport) {
  const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  FixtureBuilder(*conn_).JobLog("amy", "laser", today + " 00:00:00", 12, 1.2).JobLog("bob", "laser", today + " 00:00:01", 3, 0.3);
  Open();
  auto* reports = static_cast<CReportsPage*>(Page(CHaldconView::kReports));
  reports->SetReportFolder(QStringLiteral(HALD_SHIPPED_REPORTS_DIR));
  reports->SetConnect(db_->ConnectString());
  Sheet()->SetActivePage(CHaldconView::kReports);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return reports->IsReady(); }, 5000));
  reports->OpenReport(QStringLiteral("UserJobLog"));
  ASSERT_TRUE(reports->IsReportOpen());
  auto* user = reports->Viewer()->findChild<QLineEdit*>(QStringLiteral("user"));
  ASSERT_TRUE(user && user->isVisible());
  user->setFocus();
  user->selectAll();
  QTest::keyClicks(user, QStringLiteral("bob"));
  Key(Qt::Key_Return);
  // The query runs beside the window.
  ASSERT_TRUE(consoletest::WaitUntil([&] { return !reports->Viewer()->IsBusy(); }, 10000));
  const reports::Result* r = reports->Viewer()->LastResult();
  ASSERT_TRUE(r);
  EXPECT_TRUE(reports->Viewer()->Browser()->toPlainText().contains(QStringLiteral("0.30")));
  EXPECT_FALSE(reports->Viewer()->Browser()->toPlainText().contains(QStringLiteral("1.20")));
  EXPECT_EQ(user->text(), QStringLiteral("bob"));
}

// Every menu of the main menu chooses its items by distinct letters.
TEST_F(KeyboardTest, MainMenuLettersAreDistinct) {
  Open();
  TKMenu* menu = frame_->GetMenu();
  ASSERT_TRUE(menu);
  QStringList titles;
  for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
    const TKMenu::Item* title = menu->ItemAt(i);
    titles << title->text;
    ASSERT_TRUE(title->popup);
    QStringList items;
    for (int pos = 0; pos < title->popup->GetMenuItemCount(); ++pos) {
      const TKMenu::Item* item = title->popup->ItemAt(pos);
      if (item->flags & MF_SEPARATOR) continue;
      items << item->text.section(QLatin1Char('\t'), 0, 0);
      EXPECT_TRUE(item->text.contains(QLatin1Char('&'))) << "no letter: " << item->text.toStdString();
    }
    EXPECT_EQ(RepeatedMnemonics(items), std::vector<std::string>{}) << title->text.toStdString();
  }
  EXPECT_EQ(RepeatedMnemonics(titles), std::vector<std::string>{});
}

// Tab walks a dialog's controls: every control is reached, and controls side by side in one box
// come in reading order.
void ExpectTabWalk(QDialog& dialog, const std::string& name) {
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog)) << name;
  auto tabs = dialog.findChildren<QTabWidget*>();
  const int pages = tabs.isEmpty() ? 1 : tabs.front()->count();
  for (int p = 0; p < pages; ++p) {
    if (!tabs.isEmpty()) tabs.front()->setCurrentIndex(p);
    QCoreApplication::processEvents();
    // Every control a person can reach: one radio button per group stands for the group.
    std::vector<QWidget*> controls;
    std::set<const QObject*> radioGroups;
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
      if (!w->isVisibleTo(&dialog) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
        continue;
      if (qobject_cast<QTabBar*>(w) || !qobject_cast<QWidget*>(w->parent())) continue;
      if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        const QObject* group = radio->group() ? static_cast<const QObject*>(radio->group()) : radio->parent();
        if (!radioGroups.insert(group).second) continue;
      }
      controls.push_back(w);
    }
    std::vector<QWidget*> walk;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 4 * int(controls.size()) + 8; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_TRUE(now && now->window() == &dialog) << name << ": Tab left the dialog";
      if (now == first) break;
      walk.push_back(now);
    }
    for (QWidget* c : controls) {
      const bool reached = std::any_of(walk.begin(), walk.end(), [&](QWidget* w) {
        auto* radio = qobject_cast<QRadioButton*>(c);
        auto* other = qobject_cast<QRadioButton*>(w);
        return w == c || c == first ||
               (radio && other && (radio->group() ? radio->group() == other->group() : radio->parent() == other->parent()));
      });
      EXPECT_TRUE(reached) << name << " page " << p << ": Tab never reaches " << c->metaObject()->className() << " "
                           << c->objectName().toStdString();
    }
    for (size_t i = 1; i < walk.size(); ++i) {
      QWidget* a = walk[i - 1];
      QWidget* b = walk[i];
      if (a->parentWidget() != b->parentWidget()) continue;
      const QRect ra = a->geometry(), rb = b->geometry();
      const bool below = rb.top() >= ra.top() + ra.height() / 2;
      const bool right = rb.top() < ra.bottom() && rb.left() >= ra.left();
      EXPECT_TRUE(below || right) << name << " page " << p << ": Tab goes back from " << a->objectName().toStdString()
                                  << " to " << b->objectName().toStdString();
    }
  }
  dialog.hide();
}

TEST_F(KeyboardTest, TabWalksEverySheetAndDialogInReadingOrder) {
  MakeDocument();
  ASSERT_TRUE(doc_->OnNewDocument());
  for (int id : {cmd::ID_CONFIGURE_ACTIONS, cmd::ID_ADVANCED_SETTINGS, cmd::ID_DATABASE_MAINTENANCE,
                 cmd::ID_UI_SETTINGS, cmd::ID_TRUSTED_DOMAINS}) {
    std::unique_ptr<QDialog> dialog = CHaldconView::MakeSettingsDialog(id, doc_.get(), nullptr);
    ASSERT_TRUE(dialog);
    ExpectTabWalk(*dialog, "settings " + std::to_string(id));
  }
  // The users' dialogs, run as the page runs them.
  accountui::SetModalRunner([](QDialog& dialog) {
    ExpectTabWalk(dialog, dialog.metaObject()->className());
    return 2;
  });
  QuotaSettings settings;
  std::string password;
  accountui::RunQuotaSettingsSheet(nullptr, QStringLiteral("Edit Settings for amy"), settings, &password);
  int index = 0;
  bool reset = false;
  accountui::RunPrimaryGroupSheet(nullptr, QStringLiteral("Set primary group for amy"), {QStringLiteral("PS1\\Staff")},
                                  index, reset);
  double amount = 5;
  accountui::RunAmountDialog(nullptr, QStringLiteral("Add Credit"), QStringLiteral("Add Credits to Balance:"), amount);
  QString name, pass;
  accountui::RunCustomUserDialog(nullptr, name, pass);
  accountui::RunCustomGroupDialog(nullptr, name);
  accountui::SetModalRunner(nullptr);
}

// A question that would destroy data answers No to Enter (and to Escape).
TEST_F(KeyboardTest, DestructiveQuestionsDefaultToNo) {
  console::MessageRequest r;
  r.text = QStringLiteral("Are you sure?");
  r.buttons = console::Buttons::YesNo;
  std::unique_ptr<QMessageBox> box = console::MakeMessageBox(r);
  ASSERT_TRUE(box->defaultButton());
  EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
  ASSERT_TRUE(box->escapeButton());
  EXPECT_EQ(box->standardButton(qobject_cast<QAbstractButton*>(box->escapeButton())), QMessageBox::No);
}

// Enter, Enter on a group's sheet keeps the members' own balances: the second Enter is the
// question whether to apply the group to its current users.
TEST_F(KeyboardTest, EnterEnterOnAGroupSheetKeepsTheMembersBalances) {
  CUsersPage::SetDialogs({});
  accountui::InstallUsersPageDialogs();
  Open();
  ASSERT_TRUE(ShowTab(CHaldconView::kGroups, 1));
  ASSERT_TRUE(FocusList(CHaldconView::kGroups));
  console::SetPrompter(nullptr);  // the real question box
  int enters = 0;
  WindowWatch enter([&](QWidget* w) {
    if (!qobject_cast<QDialog*>(w) || w->property("entered").toBool()) return;
    w->setProperty("entered", true);
    ++enters;
    QWidget* to = w->focusWidget() ? w->focusWidget() : w;
    QTimer::singleShot(0, to, [to] { QTest::keyClick(to, Qt::Key_Return); });
  });
  Key(Qt::Key_Return);
  EXPECT_EQ(enters, 2);
  for (auto [user, balance] : {std::pair{"amy", 10.0}, std::pair{"bob", 7.0}})
    EXPECT_EQ(odbc::ParseDoubleC(db_->Scalar(std::string("SELECT \"Balance\" FROM \"UserQuotas\" WHERE \"UserName\" = '") +
                                             user + "'")),
              balance)
        << user;
}

// While a load holds the users' cache (it does from its start to its end), the window still draws:
// the list does not wait for the cache to show its rows, so the status bar's progress is seen.
TEST_F(KeyboardTest, WindowDrawsWhileAUserLoadHoldsTheCache) {
  Open();
  auto* users = static_cast<CUsersPage*>(Page(CHaldconView::kUsers));
  std::atomic<bool> holding{false}, drawn{false}, gaveUp{false};
  std::thread load([&] {
    auto lock = doc_->Users().LockData();
    holding = true;
    for (int i = 0; i < 1000 && !drawn; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gaveUp = !drawn;
  });
  while (!holding) std::this_thread::yield();
  users->Commands().Dispatch(CUsersPage::ID_REFRESH);  // its loader waits for the cache too
  frame_->grab();                                      // draws every row the list shows
  drawn = true;
  load.join();
  EXPECT_FALSE(gaveUp) << "the window waited for the cache to draw";
  EXPECT_TRUE(consoletest::WaitUntil([&] { return !users->IsLoading() && !doc_->Users().IsLoading(); }));
  EXPECT_EQ(users->CellText(0, 0), QStringLiteral("PS1\\amy"));
}

// Passwords show as dots while they are typed.
TEST_F(KeyboardTest, PasswordsAreMasked) {
  CCustomUserDlg custom;
  CUserPasswordPage page;
  AccountRecord account;
  CAccountEditDlg edit(&account);
  const std::pair<QWidget*, int> fields[] = {
      {&custom, CCustomUserDlg::IDC_PASSWORD}, {&page, CUserPasswordPage::IDC_PASSWORD}, {&edit, CAccountEditDlg::IDC_PASSWORD}};
  for (const auto& [dialog, id] : fields) {
    auto* field = dialog->findChild<QLineEdit*>(QString::number(id));
    ASSERT_TRUE(field) << dialog->metaObject()->className();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password) << dialog->metaObject()->className();
  }
}

}  // namespace
