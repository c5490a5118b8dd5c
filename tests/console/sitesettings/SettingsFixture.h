#pragma once
// A console document over a fresh SQLite database that is also the data source "Varnholt", with
// the German locale in force (decimal commas everywhere but in what is stored), and helpers to
// show a sheet's pages, read [Configuration] rows and find controls by id.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QWidget>
#include <clocale>
#include <memory>
#include <string>

#include "console/CHaldconDoc.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/sitesettings/SettingsUi.h"
#include "console/support/ConsoleTestSupport.h"
#include "support/TestDb.h"

namespace settingstest {

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_REQUIRE_LOCALE("de_DE.UTF-8");
    HALD_OPEN_TEST_DB(db_, testdb::Kind::SQLite, testdb::Content::Current);
    db_->BindVarnholt();
    german_ = std::make_unique<consoletest::ScopedEnv>("LC_ALL", "de_DE.UTF-8");
    saved_ = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Qt read the user's locale when the application started; shown numbers follow this one.
    savedQt_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
    doc_->Config().SetDataSource(db_->RecordsetConnect());
    doc_->Printers().SetDataSource(db_->RecordsetConnect());
  }
  void TearDown() override {
    settings::SetModalRunner(nullptr);
    conn_.reset();
    doc_.reset();
    if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
    QLocale::setDefault(savedQt_);
  }

  // Rows written through a connection of the fixture's own.
  consoletest::FixtureBuilder Rows() {
    if (!conn_) conn_ = db_->Open();
    return consoletest::FixtureBuilder(*conn_);
  }
  // The stored text of a setting, or "<missing>".
  std::string Row(const std::string& key) const {
    if (db_->Scalar("SELECT COUNT(*) FROM \"Configuration\" WHERE \"Attribute\" = '" + key + "'") == "0")
      return "<missing>";
    return db_->Scalar("SELECT \"Data\" FROM \"Configuration\" WHERE \"Attribute\" = '" + key + "'");
  }
  void Remove(std::initializer_list<const char*> keys) {
    for (const char* k : keys) db_->Exec(std::string("DELETE FROM \"Configuration\" WHERE \"Attribute\" = '") + k + "'");
    doc_->Config().Clear();
  }
  // Every [Configuration] row as "key=value;" in key order, to see that nothing was written.
  std::string AllRows() const {
    return db_->Scalar("SELECT group_concat(\"Attribute\" || '=' || COALESCE(\"Data\", ''), ';') FROM "
                       "(SELECT * FROM \"Configuration\" ORDER BY \"Attribute\")");
  }

  // Shows the sheet and every page once, as a user looking at each tab would.
  static void VisitAll(CNSFlexPropertySheet& sheet) {
    sheet.setAttribute(Qt::WA_DontShowOnScreen, true);
    sheet.show();
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
      sheet.SetActivePage(i);
      QApplication::processEvents();
    }
    sheet.SetActivePage(0);
  }

  template <class W = QWidget>
  static W* Find(const QWidget* root, int id) {
    return qobject_cast<W*>(settings::FindItem(root, id));
  }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  consoletest::TempProfile profile_;
  std::unique_ptr<consoletest::ScopedEnv> german_;
  std::string saved_;
  QLocale savedQt_;
  std::unique_ptr<CHaldconDoc> doc_;
};

}  // namespace settingstest
