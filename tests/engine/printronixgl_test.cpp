// Printronix line-printer graphics: page headers D4 EF F2; the copies field (digits ^ 0xAA between
// 0x91 and 0xA7) is read until a count above 1 is found.
#include "HostStreamTest.h"

namespace {

std::string Masked(const std::string& text) {
  std::string s;
  for (char c : text) s.push_back(static_cast<char>(c ^ 0xAA));
  return s;
}
// A page header with its copies field right at +16, or after `gap` other bytes.
std::string Header(const std::string& copies, int gap = 0) {
  std::string h = "\xD4\xEF\xF2" + std::string(13, 'x');
  if (gap) h += std::string(static_cast<std::size_t>(gap), 'y');
  return h + "\x91" + Masked(copies) + "\xA7";
}

TEST(PrintronixGl, HandMadeJob) {
  hoststream::RunFixtures(GetTotalPageCount_PrintronixGL,
                          {{"corpus/PrintronixGL/printronix_4copies_3p.prn", {3, 4, 0, 0, 0.0, 0.0}}});
}

TEST(PrintronixGl, CopiesField) {
  const std::string noField = "\xD4\xEF\xF2" + std::string(13, 'x') + "z\xA7";
  hoststream::RunTable(GetTotalPageCount_PrintronixGL, {
      {"first count above one settles it", Header("3") + "data" + Header("7"), {2, 3, 0, 0, 0.0, 0.0}},
      {"a count of one keeps reading", Header("1") + Header("5"), {2, 5, 0, 0, 0.0, 0.0}},
      {"field after other header bytes", Header("12", 5), {1, 12, 0, 0, 0.0, 0.0}},
      {"header without a field", noField + Header("2"), {2, 2, 0, 0, 0.0, 0.0}},
      {"field without digits", Header(""), {1, 0, 0, 0, 0.0, 0.0}},
      {"hostile count saturates", Header("99999999999"), {1, 32767, 0, 0, 0.0, 0.0}},
      {"field without an end ends the scan", "\xD4\xEF\xF2" + std::string(13, 'x') + "\x91" + Masked("4"),
       {1, 0, 0, 0, 0.0, 0.0}},
      {"no page", std::string("\xD4\xEF\xD4\xEF"), {0, 1, 0, 0, 0.0, 0.0}},
      {"NULs only", std::string(64, '\0'), {0, 1, 0, 0, 0.0, 0.0}},
  });
}

}  // namespace
