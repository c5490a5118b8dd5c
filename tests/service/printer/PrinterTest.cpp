/*
 * Exercises CPrinter against the fixture's in-memory spooler, which holds one printer, "Office
 * Laser", shared as "laser1". The tests follow the spooler handle through its life: opened by
 * name, attached from outside, copied, and opened on demand for change notifications. Failures are
 * read back from the object's status and last error or from the debug log.
 */
#include "service/printer/CPrinter.h"

#include <gtest/gtest.h>

#include "service/printer/SpoolerFixture.h"

namespace {

using namespace platform::spooler;
using printertest::kPrinter;

class PrinterTest : public printertest::SpoolerFixture {};

TEST_F(PrinterTest, OpenReadsAndClosesByName) {
  CPrinter unopened;
  EXPECT_EQ(unopened.GetStatus(), 0x8000000Au);

  // With true as second argument the constructor itself tries to open, so the error is there
  // without a call to Open().
  CPrinter missing("No Such Printer", true);
  EXPECT_EQ(missing.GetHandle(), nullptr);
  EXPECT_EQ(missing.GetStatus(), 0x80004005u);
  EXPECT_EQ(missing.GetLastError(), ERROR_INVALID_PRINTER_NAME);

  CPrinter share("LASER1");  // opened by its share name, without regard to case
  EXPECT_EQ(share.GetHandle(), nullptr);
  ASSERT_TRUE(share.Open());
  EXPECT_EQ(share.GetStatus(), 0u);
  ASSERT_TRUE(share.GetPrinter());
  EXPECT_EQ(share.GetPrinterInfo().printerName, kPrinter);
  share.Close();
  EXPECT_EQ(share.GetHandle(), nullptr);
  EXPECT_FALSE(share.GetPrinter());
}

TEST_F(PrinterTest, HandleFromOutsideIsNeitherReopenedNorClosed) {
  PrinterHandle outside = nullptr;
  ASSERT_TRUE(OpenPrinter(kPrinter, &outside));
  // Gives GetJob below a real job to find, so its success shows that the handle survived both
  // Close() and p's destructor.
  DWORD id = spooler_->StartJob(kPrinter, "alice", "a.txt");
  {
    CPrinter p(kPrinter);
    p.Attach(outside);
    // Taken after the test's own OpenPrinter, so only an open made by p could change the count.
    int opens = spooler_->opens;
    EXPECT_TRUE(p.Open());
    EXPECT_EQ(p.GetHandle(), outside);
    EXPECT_EQ(spooler_->opens, opens);
    p.Close();
    EXPECT_EQ(p.GetHandle(), outside);
  }
  JobInfo2 info;
  EXPECT_TRUE(GetJob(outside, id, info));  // still open
  EXPECT_TRUE(ClosePrinter(outside));
}

TEST_F(PrinterTest, CopyOpensItsOwnHandle) {
  auto original = std::make_unique<CPrinter>(kPrinter, true);
  ASSERT_TRUE(original->GetPrinter());
  CPrinter copy(*original);
  CPrinter closedCopy;
  // A copy follows its source's state: this source was never opened, so the target has no handle
  // either.
  closedCopy = CPrinter(kPrinter);
  EXPECT_EQ(closedCopy.GetHandle(), nullptr);
  EXPECT_NE(copy.GetHandle(), nullptr);
  EXPECT_NE(copy.GetHandle(), original->GetHandle());
  // Destroys the source first; the copy must then answer from its own data and handle.
  original.reset();
  EXPECT_EQ(copy.GetName(), kPrinter);
  EXPECT_EQ(copy.GetPrinterInfo().shareName, "laser1");
  EXPECT_TRUE(copy.GetPrinter());
}

TEST_F(PrinterTest, WaitableHandleReportsWhatTheSpoolerSays) {
  CPrinter p(kPrinter);
  ChangeHandle change = p.CreateWaitableHandle();
  ASSERT_NE(change, INVALID_CHANGE_HANDLE);
  EXPECT_NE(p.GetHandle(), nullptr);  // opened on the way
  EXPECT_EQ(p.GetPrinterInfo().printerName, kPrinter);
  EXPECT_EQ(p.CreateWaitableHandle(), change);  // one per object
  EXPECT_EQ(p.OnWaitableHandleSignaled(change), 0u);
  EXPECT_EQ(Count(Log(), "CPrinter::OnWaitableHandleSignaled - dwChange: 00000000, pNotifyInfo == NULL;"), 1);

  CPrinter missing("No Such Printer");
  EXPECT_EQ(missing.CreateWaitableHandle(), INVALID_CHANGE_HANDLE);
  EXPECT_EQ(Count(Log(), "ERROR: CPrinter::CreateWaitableHandle called, but printer could not be opened"), 1);
  // p's destructor closes its change handle; the sanitizer build shows any that is left.
}

}  // namespace
