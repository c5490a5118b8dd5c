// A price set in the printers page's sheet is what the service charges: the console and a job
// handler with the real decision routines share one database.
#include <gtest/gtest.h>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/printers/CPrintersPage.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CFlatListCtrl.h"
#include "service/decide/DecideFixture.h"

namespace {

using platform::spooler::JobInfo2;

// Raises a printer's price from 0.10 to 0.25 through the printers page, then lets the job handler
// charge a four-page job. The console lives in an inner block and is gone before the handler is
// made, so the new price reaches the charge through the shared database. The outcome is read back
// from the user's row and the job log.
class PrinterPriceEndToEndTest : public decidetest::DecideFixture {};

TEST_P(PrinterPriceEndToEndTest, ThePriceSetInTheSheetIsCharged) {
  if (testdb::RanInOwnProcess()) return;  // the service reaches "Varnholt" through the data source
  consoletest::EnsureApplication();
  consoletest::TempProfile profile;
  AddPrinter([](CPrintersSet& s) {
    s.m_AdvancedCounting = 0;  // the spooler's page count
    s.m_CostPerPage = 0.10;
  });
  AddUser("alice", 5.00, [](CUsersSet& u) { u.m_TotalPagesPrinted = 0; });

  {
    CHaldconDoc doc;
    doc.SetConnectString(db_->RecordsetConnect());
    CMainFrame frame(&doc);
    ASSERT_TRUE(doc.OnNewDocument());
    frame.show();
    frame.View()->GetSheet()->SetActivePage(CHaldconView::kPrinters);
    auto* page = static_cast<CPrintersPage*>(frame.View()->Page(CHaldconView::kPrinters));
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page->List()->Model()->rowCount() == 2; }));
    int row = -1;
    for (int r = 0; r < 2; ++r)
      if (page->RowRecord(r)->Printer == decidetest::kPrinter) row = r;
    ASSERT_NE(row, -1);
    page->SelectRows({row});
    // The hook takes the place of the modal sheet: it edits the record and returns true, as OK
    // would.
    CPrintersPage::Dialogs().sheet = [](QWidget*, const QString&, PrinterSheetKind, const QStringList&,
                                        PrinterSheetEdit& edit) {
      edit.record.CostSettings = 1;
      edit.record.CostPerPage = 0.25;
      return true;
    };
    page->Commands().Dispatch(CRecordListPage::ID_PROPERTIES);
    CPrintersPage::Dialogs() = {};
  }

  MakeHandler(true);
  DWORD id = spooler_->StartJob(decidetest::kPrinter, "alice", "Four pages.pcl");
  spooler_->AppendData(id, std::string(4096, 'x'));
  // The page count is filled in only once the job is held, and before spooling ends.
  ASSERT_TRUE(decidetest::WaitUntil([&] { return spooler_->JobStatus(id) & platform::spooler::JOB_STATUS_PAUSED; }));
  spooler_->UpdateJob(id, [](JobInfo2& j) {
    j.totalPages = 4;
    j.requestedCopies = 1;
  });
  spooler_->EndSpooling(id);
  double balance = 0;
  long pages = 0;
  ASSERT_TRUE(decidetest::WaitUntil(
      [&] { return UserRow("alice", balance, pages) && pages == 4; }, std::chrono::seconds(30)));
  // Four pages at 0.25 cost 1.00, so 5.00 falls to 4.00; at the old 0.10 the balance would be
  // 4.60.
  EXPECT_NEAR(balance, 4.00, 1e-9);
  EXPECT_NEAR(std::stod(Scalar("SELECT \"JobCost\" FROM \"JobLog\"")), 1.00, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Db, PrinterPriceEndToEndTest,
                         ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
