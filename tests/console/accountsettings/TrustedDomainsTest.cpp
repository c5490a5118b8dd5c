// The trusted-domains dialog on a real database (SQLite and PostgreSQL): names added in upper
// case without backslashes, equal rows removed one per click, the selection after a removal, and
// the result that says whether the table changed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "console/accountsettings/DialogItems.h"
#include "console/accountsettings/ModalScript.h"
#include "console/accountsettings/TrustedDomainsDlg.h"
#include "console/support/ConsoleTestSupport.h"
#include "db/CTrustedDomainsSet.h"
#include "support/TestDb.h"

using consoletest::FixtureBuilder;
using testdb::Kind;

namespace {

// Runs the trusted-domains dialog against a real table and, after its steps, compares the list
// lines, the selected row and the stored rows. SetUp seeds CORP and LAB, so each parameterised
// test starts from two rows. The name is asked for in a nested modal dialog, so the step that
// answers it has to be queued before OnAdd is called. The last test stands outside the fixture and
// goes through the default data source instead.
class AccountTrustedDomains : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    FixtureBuilder(*conn_).TrustedDomain("CORP").TrustedDomain("LAB");
  }
  // The rows in the order the table gives them.
  std::vector<std::string> Rows() {
    // Reads through a recordset of its own, so the result is what the dialog stored and not what
    // its list shows.
    CTrustedDomainsSet set(nullptr);
    set.SetDefaultConnect(db_->RecordsetConnect());
    set.Open();
    std::vector<std::string> rows;
    for (; !set.IsEOF(); set.MoveNext()) rows.push_back(set.m_DomainName);
    return rows;
  }
  static QStringList Lines(const TrustedDomainsDlg& d) {
    QStringList lines;
    for (int i = 0; i < d.List()->count(); ++i) lines << d.List()->item(i)->text();
    return lines;
  }
  // The selected line's index, or -1 when nothing is selected.
  static int Selected(const TrustedDomainsDlg& d) {
    const auto chosen = d.List()->selectedItems();
    return chosen.isEmpty() ? -1 : d.List()->row(chosen.first());
  }
  // The cast is to a reference, so a step that meets any other dialog throws std::bad_cast instead
  // of passing unnoticed.
  static ModalScript::Step Enter(const QString& name, bool ok = true) {
    return [name, ok](QDialog& dlg) {
      auto& d = dynamic_cast<CDomainNameDlg&>(dlg);
      d.NameEdit()->setText(name);
      ok ? d.accept() : d.reject();
      return d.result();
    };
  }

  // Members are destroyed in reverse order, so the connection closes before the database it
  // belongs to goes away.
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  consoletest::PromptScope prompts_;
};

TEST_P(AccountTrustedDomains, AddAndRemoveGoToTheTableRowByRow) {
  TrustedDomainsDlg d(nullptr, db_->RecordsetConnect());
  QPushButton* remove = accountui::Item<QPushButton>(&d, TrustedDomainsDlg::IDC_REMOVE);
  d.OnInitDialog();
  EXPECT_EQ(Lines(d), (QStringList{"CORP", "LAB"}));
  EXPECT_EQ(Selected(d), 0);
  EXPECT_TRUE(remove->isEnabled());

  ModalScript script;
  // The literal holds two backslashes and "lab"; it is stored as LAB, and the seeded LAB does not
  // keep it out.
  script.Then(Enter(QStringLiteral("\\\\lab"))).Then(Enter(QStringLiteral("ignored"), false));
  d.OnAdd();
  d.OnAdd();  // cancelled: nothing
  EXPECT_EQ(Lines(d), (QStringList{"CORP", "LAB", "LAB"}));
  EXPECT_EQ(Selected(d), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"CORP", "LAB", "LAB"}));
  consoletest::Screenshot(&d, "console/trusted-domains-dialog");

  // One of two equal rows goes per click; the new last line is selected.
  d.OnRemove();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"CORP", "LAB"}));
  EXPECT_EQ(Lines(d), (QStringList{"CORP", "LAB"}));
  EXPECT_EQ(Selected(d), 1);
  // Removing CORP at row 0 moves LAB up into row 0, and the selection stays at that index.
  d.List()->setCurrentRow(0);
  d.OnRemove();
  EXPECT_EQ(Rows(), std::vector<std::string>{"LAB"});
  EXPECT_EQ(Selected(d), 0) << "the line at the same place";
  d.OnRemove();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(d.List()->count(), 0);
  EXPECT_FALSE(remove->isEnabled());
  d.OnRemove();  // nothing selected: nothing happens
  d.OnClose();
  EXPECT_EQ(d.result(), accountui::IDOK);
}

TEST_P(AccountTrustedDomains, NoChangeClosesWithCancel) {
  TrustedDomainsDlg d(nullptr, db_->RecordsetConnect());
  d.OnInitDialog();
  d.List()->setCurrentRow(1);
  // Clearing the selection leaves the current row set, so this shows that the button follows the
  // selection and not the current row.
  d.List()->clearSelection();
  EXPECT_FALSE(accountui::Item<QPushButton>(&d, TrustedDomainsDlg::IDC_REMOVE)->isEnabled());
  ModalScript script;
  script.Then(Enter(QStringLiteral("  \\\\  ")));  // names no domain
  d.OnAdd();
  d.reject();  // Escape closes as Close does
  EXPECT_EQ(d.result(), accountui::IDCANCEL);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"CORP", "LAB"}));
  // A change closed with Escape still reports it.
  TrustedDomainsDlg e(nullptr, db_->RecordsetConnect());
  e.OnInitDialog();
  // OnInitDialog has selected the first line, so this removes CORP without a click.
  e.OnRemove();
  e.reject();
  EXPECT_EQ(e.result(), accountui::IDOK);
  EXPECT_EQ(Rows(), std::vector<std::string>{"LAB"});
}

INSTANTIATE_TEST_SUITE_P(Db, AccountTrustedDomains, ::testing::Values(Kind::SQLite, Kind::PostgreSQL),
                         testdb::KindNamer());

TEST(AccountTrustedDomainsDefault, OpensTheVarnholtDataSourceAndKeepsNamesToFiftyCharacters) {
  consoletest::EnsureApplication();
  consoletest::TempOdbc odbc;
  {
    // The inner scope closes this connection before the dialog opens its own.
    odbc::Database db;
    db.OpenEx(odbc.DriverConnect(), odbc::Database::noOdbcDialog);
    FixtureBuilder(db).TrustedDomain("EAST");
  }
  TrustedDomainsDlg d;
  d.OnInitDialog();
  EXPECT_EQ(d.List()->count(), 1);
  CDomainNameDlg name;
  EXPECT_EQ(name.NameEdit()->maxLength(), 50);
  // Three backslashes are stripped here, but the case stays: m_name is "west", while a name added
  // to the table ends up in capitals.
  name.NameEdit()->setText(QStringLiteral("\\\\\\west"));
  name.accept();
  EXPECT_EQ(name.m_name, QStringLiteral("west"));
  consoletest::Screenshot(&name, "console/domain-name-dialog");
}

}  // namespace
