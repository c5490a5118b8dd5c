// The journal file alone: what a restart reads back from it.
#include <gtest/gtest.h>

#include <fstream>

#include "service/handler/DecisionJournal.h"
#include "support/TestUtil.h"

namespace {

// The tab in the printer name and the backslashes in the machine go into each record made here, so
// both tests also check that such characters do not break up the line they are written to.
DecisionJournal::KeptJob Job(DWORD id, const std::string& document = "report.doc") {
  DecisionJournal::KeptJob k;
  k.printer = "Office\tLaser";
  k.user = "alice";
  k.machine = "\\\\WS1";
  k.document = document;
  k.jobId = id;
  k.submitted = 1700000000 + id;
  k.pages = 3;
  k.copies = 2;
  k.paperWidth = 8.27;
  k.paperLength = 11.69;
  return k;
}

std::vector<DWORD> Ids(const std::vector<DecisionJournal::KeptJob>& kept) {
  std::vector<DWORD> ids;
  for (auto& k : kept) ids.push_back(k.jobId);
  return ids;
}

TEST(DecisionJournalTest, KeptJobsSurviveARestartUntilCharged) {
  testutil::TempDir dir;
  const std::string path = dir.file("decisions.journal");
  {
    DecisionJournal j(path, "\\\\HOST");
    ASSERT_TRUE(j.Keep(Job(7, "line\nbreak and \\ back")));
    ASSERT_TRUE(j.Keep(Job(8)));
    ASSERT_TRUE(j.Keep(Job(9)));
    // Charged takes the record's own number, not the job id. Jobs come back in the order they were
    // kept, so index 1 is job 8, and 7 and 9 must remain.
    j.Charged(j.KeptFor("Office\tLaser")[1].seq);
  }
  DecisionJournal again(path, "\\\\HOST");
  auto kept = again.KeptFor("Office\tLaser");
  ASSERT_EQ(Ids(kept), (std::vector<DWORD>{7, 9}));
  EXPECT_EQ(kept[0].document, "line\nbreak and \\ back");
  EXPECT_EQ(kept[0].machine, "\\\\WS1");
  EXPECT_EQ(kept[0].copies, 2u);
  EXPECT_DOUBLE_EQ(kept[0].paperLength, 11.69);
  // A space does not stand for the tab: the printer name has to match exactly.
  EXPECT_TRUE(again.KeptFor("Office Laser").empty());
  // Nothing left to charge: the file shrinks, and numbers go on from where they were.
  std::uint64_t last = kept[1].seq;
  again.Charged(kept[0].seq);
  again.Charged(kept[1].seq);
  EXPECT_LT(std::filesystem::file_size(path), 16u);
  ASSERT_TRUE(again.Keep(Job(10)));
  DecisionJournal third(path, "\\\\HOST");
  ASSERT_EQ(third.KeptFor("Office\tLaser").size(), 1u);
  // If a number were used again after the file shrank, a late charge for an old job could strike
  // out a new one, so the numbering has to outlive the records.
  EXPECT_GT(third.KeptFor("Office\tLaser")[0].seq, last);
}

TEST(DecisionJournalTest, ALineCutByACrashIsDropped) {
  testutil::TempDir dir;
  const std::string path = dir.file("decisions.journal");
  {
    DecisionJournal j(path, "\\\\HOST");
    ASSERT_TRUE(j.Keep(Job(1)));
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A second line whose write did not finish: its job was not let go.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text.substr(0, text.size() / 2);
  }
  DecisionJournal again(path, "\\\\HOST");
  EXPECT_EQ(Ids(again.KeptFor("Office\tLaser")), std::vector<DWORD>{1});
  // The torn piece stands at the end of the file. If the new record ran on from it, job 2 would be
  // lost at the next read.
  ASSERT_TRUE(again.Keep(Job(2)));
  DecisionJournal third(path, "\\\\HOST");
  EXPECT_EQ(Ids(third.KeptFor("Office\tLaser")), (std::vector<DWORD>{1, 2}));
}

}  // namespace
