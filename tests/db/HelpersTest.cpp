/*
 * Checks small database helpers: a scoped lock, the cached domain controller lookup, formatting by
 * locale, exception text and the data change callback. The lookup tests use a fake directory that
 * answers from maps and counts its queries, so a cached answer can be told from a fresh one.
 * Directory and cache belong to the whole process, so the tests that use them install their own
 * directory and clear the cache before and after. The locale tests steer the helpers through
 * LC_ALL and put the former value back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "db/CScopedDbLock.h"
#include "db/DataChange.h"
#include "db/DbHelpers.h"
#include "platform/directory/FakeDirectory.h"
#include "support/TestUtil.h"

namespace {

TEST(ScopedDbLock, WithoutObjectDoesNothing) {
  CScopedDbLock guard(nullptr, true);
  EXPECT_EQ(guard.GetLock(), nullptr);
}

TEST(ScopedDbLock, TimedLockGivesUpWhileAnotherThreadHolds) {
  CCriticalSection cs;
  std::atomic<bool> held{false}, release{false};
  std::thread other([&] {
    // With true the guard takes the section as it is built; with false, as below, it only prepares
    // the lock and leaves the taking to Lock.
    CScopedDbLock g(&cs, true);
    // Set only once the guard exists, so the main thread cannot try the section before it is
    // taken.
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  {
    CScopedDbLock guard(&cs, false);
    ASSERT_NE(guard.GetLock(), nullptr);
    EXPECT_FALSE(guard.GetLock()->Lock(1));
  }
  // Must come before join, as the other thread spins until it sees this flag.
  release = true;
  other.join();
  // Released by the other guard's end: now it can be taken.
  CScopedDbLock guard(&cs, false);
  EXPECT_TRUE(guard.GetLock()->Lock(1));
  EXPECT_TRUE(guard.GetLock()->Unlock());
  EXPECT_FALSE(guard.GetLock()->IsLocked());
}

class DomainController : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDomainControllerCacheForTesting();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
  }
  void TearDown() override {
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
  }
  // Shared with the platform layer, so a test can still fill in answers and read the counters
  // after the directory is installed.
  std::shared_ptr<platform::FakeDirectory> dir_;
};

TEST_F(DomainController, WorkgroupIsNeverLookedUp) {
  // Starts non-empty to prove that the lookup clears it.
  std::string backup = "x";
  EXPECT_EQ(GetDomainController("WORKGROUP", &backup), "");
  EXPECT_EQ(backup, "");
  EXPECT_EQ(dir_->enumCalls, 0);
  EXPECT_EQ(dir_->dcNameCalls, 0);
}

TEST_F(DomainController, AnswersAreKeptEmptyOnesToo) {
  dir_->servers["CORP"] = {{"PDC1", platform::kSvTypeDomainCtrl}, {"\\\\BDC1", platform::kSvTypeDomainBakCtrl}};
  std::string backup;
  EXPECT_EQ(GetDomainController("CORP", &backup), "\\\\PDC1");
  EXPECT_EQ(backup, "\\\\BDC1");  // already prefixed: unchanged
  EXPECT_EQ(GetDomainController("CORP"), "\\\\PDC1");
  EXPECT_EQ(dir_->enumCalls, 1);

  EXPECT_EQ(GetDomainController("NOWHERE"), "");
  // The name turns up only after the first question, so the empty result below must come from the
  // cache.
  dir_->dcNames["NOWHERE"] = "\\\\LATE";
  EXPECT_EQ(GetDomainController("NOWHERE"), "");
  // One enumeration for CORP and one for NOWHERE. Only NOWHERE went on to the fallback query, as
  // the server list had answered CORP.
  EXPECT_EQ(dir_->enumCalls, 2);
  EXPECT_EQ(dir_->dcNameCalls, 1);
}

TEST_F(DomainController, BackupStandsInForAMissingPrimary) {
  dir_->servers["SALES"] = {{"BDC", platform::kSvTypeDomainBakCtrl}};
  std::string backup = "x";
  EXPECT_EQ(GetDomainController("SALES", &backup), "\\\\BDC");
  // The backup has been returned as the primary, so it is not reported a second time.
  EXPECT_EQ(backup, "");
  dir_->dcNames["OTHER"] = "DC9";  // the fallback query's bare name gets the prefix too
  EXPECT_EQ(GetDomainController("OTHER"), "\\\\DC9");
}

TEST_F(DomainController, OverlongNamesAreNotAskedAbout) {
  EXPECT_EQ(GetDomainController(std::string(300, 'd')), "");
  EXPECT_EQ(dir_->enumCalls, 0);
}

TEST_F(DomainController, ThreadsShareOneLookup) {
  dir_->servers["CORP"] = {{"PDC1", platform::kSvTypeDomainCtrl}};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 200; ++k) {
        EXPECT_EQ(GetDomainController("CORP"), "\\\\PDC1");
        GetDomainController("D" + std::to_string(k % 20));
      }
    });
  for (auto& t : threads) t.join();
  // CORP plus D0 to D19 make 21 names. The 8 threads ask 3200 times in all, so threads that miss
  // on the same name at once must still cause a single enumeration.
  EXPECT_EQ(dir_->enumCalls, 21);
}

TEST_F(DomainController, ComputerInDomain) {
  // Only CORP has a controller here. A workgroup, an empty group and an unknown computer all count
  // as no domain.
  dir_->lanGroups["TESTHOST"] = "CORP";
  dir_->lanGroups["WS2"] = "WORKGROUP";
  dir_->lanGroups["WS3"] = "";
  dir_->servers["CORP"] = {{"PDC1", platform::kSvTypeDomainCtrl}};
  EXPECT_TRUE(IsComputerInDomain(""));  // this computer
  EXPECT_TRUE(IsComputerInDomain("TESTHOST"));
  EXPECT_FALSE(IsComputerInDomain("WS2"));
  EXPECT_FALSE(IsComputerInDomain("WS3"));
  EXPECT_FALSE(IsComputerInDomain("UNKNOWN"));
}

TEST(DirectoryStandIn, NoDomainUnlessConfigured) {
  ResetDomainControllerCacheForTesting();
  platform::SetDirectory(platform::MakeSystemDirectory());
  EXPECT_FALSE(IsComputerInDomain(""));
  platform::SetDirectory(platform::MakeSystemDirectory({"CORP", "dc1", {"dc2"}}));
  EXPECT_TRUE(IsComputerInDomain(""));
  std::string backup;
  EXPECT_EQ(GetDomainController("CORP", &backup), "\\\\dc1");
  EXPECT_EQ(backup, "\\\\dc2");
  platform::SetDirectory(nullptr);
  ResetDomainControllerCacheForTesting();
}

// Runs `body` with the user's locale set to `name` through the environment.
template <class F>
void WithUserLocale(const char* name, F body) {
  const char* old = std::getenv("LC_ALL");
  // Copied because setenv may overwrite or free the text that getenv points to. Afterwards the old
  // pointer is only tested for null, which tells an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("LC_ALL", name, 1);
  body();
  if (old) setenv("LC_ALL", saved.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST(Locale, FormatCurrencyInTheUsersFormat) {
  HALD_REQUIRE_LOCALE("en_US.UTF-8");
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  WithUserLocale("en_US.UTF-8", [] {
    EXPECT_EQ(FormatCurrency(1.5), "$1.50");
    EXPECT_EQ(FormatCurrency(1.255), "$1.26");  // a third decimal goes into the locale's rounding
    EXPECT_EQ(FormatCurrency(99999.99), "$99,999.99");
    EXPECT_EQ(FormatCurrency(-2.0), "-$2.00");
    // The array overload writes in place; the 14 characters and their terminator fit.
    char out[50];
    FormatCurrency(out, 12345678.5);
    EXPECT_STREQ(out, "$12,345,678.50");
  });
  WithUserLocale("de_DE.UTF-8", [] { EXPECT_EQ(FormatCurrency(1234.5), "1.234,50 €"); });
}

TEST(Locale, MetricMeasure) {
  HALD_REQUIRE_LOCALE("en_US.UTF-8");
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  WithUserLocale("en_US.UTF-8", [] { EXPECT_FALSE(IsMetricLocale()); });
  WithUserLocale("de_DE.UTF-8", [] { EXPECT_TRUE(IsMetricLocale()); });
}

TEST(DbHelpers, FormatDbExceptionJoinsPlaceTextAndState) {
  odbc::DbException e("42S22", 7, "no such column: Watch");
  EXPECT_EQ(FormatDbException("CGroupData::_AddGroupToDB", e), "CGroupData::_AddGroupToDB\nno such column: Watch\n42S22");
}

TEST(DataChange, CallbackShape) {
  // Static, so the lambda can reach it without a capture and still convert to a plain function
  // pointer.
  static std::uintptr_t seen = 0;
  DataChangeCallback cb = [](std::uint32_t code, std::uintptr_t item, std::uint8_t post) { seen = item + code + post; };
  int record = 0;
  cb(40, reinterpret_cast<std::uintptr_t>(&record), 1);
  // The code 40 and the flag 1 add up to the 41.
  EXPECT_EQ(seen, reinterpret_cast<std::uintptr_t>(&record) + 41);
  // The item argument carries a record's address, so the integer must be as wide as a pointer.
  static_assert(sizeof(std::uintptr_t) == sizeof(void*));
  EXPECT_EQ(kWmDataChanged, 1034u);
}

}  // namespace
