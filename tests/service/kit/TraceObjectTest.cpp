/*
 * Checks the text that the trace object's dump calls produce, by recording what reaches Print, and
 * checks that the nesting depth follows object lifetimes.
 */
#include "service/kit/CTraceObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Catches what the dump operations hand to Print.
class RecordingTrace : public CTraceObject {
 public:
  using CTraceObject::CTraceObject;
  using CTraceObject::Dump;
  // Copies the text, so the record does not depend on the caller's buffer.
  void Print(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

TEST(TraceObjectTest, DumpFormats) {
  RecordingTrace trace("main");
  // Bits come highest first in groups of eight. Doubles get seven decimals and no zero before the
  // point, so -0.05 reads -.0500000. DumpFrame alone yields two texts.
  trace.DumpBits("bits ", 0x80000001u);
  trace.Dump("d ", 3.25);
  trace.Dump("d ", 0.5);
  trace.Dump("d ", -0.05);
  trace.Dump("i ", -12);
  trace.Dump("u ", 4000000000u);
  trace.Dump("s ", "text");
  trace.DumpFrame("Job");
  std::vector<std::string> expected = {"bits 10000000 00000000 00000000 00000001",
                                       "d 3.2500000",
                                       "d .5000000",
                                       "d -.0500000",
                                       "i -12",
                                       "u 4000000000",
                                       "s text",
                                       "Job dump:",
                                       "End of Job dump."};
  EXPECT_EQ(trace.texts, expected);
}

TEST(TraceObjectTest, NestingFollowsLifetimesAndTheSwitchTurnsOff) {
  // The depth is shared by all trace objects, so only differences from the start are checked; each
  // live object adds 2.
  int base = CTraceObject::GetNestingDepth();
  {
    CTraceObject outer("main");
    EXPECT_EQ(CTraceObject::GetNestingDepth(), base + 2);
    {
      CTraceObject inner("inner");
      EXPECT_EQ(CTraceObject::GetNestingDepth(), base + 4);
      inner.Print(std::string(600, 'x').c_str());
    }
    EXPECT_EQ(CTraceObject::GetNestingDepth(), base + 2);
    EXPECT_TRUE(CTraceObject::IsTraceOn());
    // Switched off while outer is alive: its end must still take the depth back to base.
    SetTraceOff();
    EXPECT_FALSE(CTraceObject::IsTraceOn());
  }
  EXPECT_EQ(CTraceObject::GetNestingDepth(), base);
  EXPECT_STREQ(CTraceObject("x").GetRuntimeClass()->m_lpszClassName, "CTraceObject");
}

}  // namespace
