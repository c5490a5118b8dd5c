// Lexmark host-based streams: real jobs from Ghostscript's Lexmark devices, c2050 and Gutenprint,
// and hand-built files for each dialect's markers, the leading-NUL skip and hostile lengths.
#include "HostRecordTest.h"

namespace {

using namespace hoststream;

constexpr std::uint8_t ESC = 0x1B;

TEST(Lexmark, RealDriverJobs) {
  CheckFixtures("Lexmark", GetTotalPageCount_Lexmark,
                {
                    // ESC * blocks with a 32-bit length; these devices print black only.
                    {"lx_lex5700.prn.gz", {2, 1, 0, 0, 0, 0}},
                    {"lx_lex7000.prn.gz", {2, 1, 0, 0, 0, 0}},
                    {"lx_lex2050.prn.gz", {2, 1, 0, 0, 0, 0}},
                    // Starts with A5 packets; its blocks' 16-bit length field is 0.
                    {"lx_lxm5700m.prn.gz", {2, 1, 0, 0, 0, 0}},
                    // 8-byte ESC commands without the A5 wrapper.
                    {"lx_lxm3200.prn.gz", {2, 1, 1, 0, 0, 0}},
                    {"lx_lxm3200_photo.prn.gz", {2, 1, 1, 0, 0, 0}},
                    // Blocks with a 16-bit length: walked through.
                    {"lx_c2050.prn.gz", {2, 1, 1, 0, 0, 0}},
                    // Gutenprint's ESC * $ stripes name the cartridge; grey jobs use only black.
                    {"lx_gutenprint_z42_RGB.prn.gz", {2, 1, 1, 0, 0, 0}},
                    {"lx_gutenprint_z42_Gray.prn.gz", {2, 1, 0, 0, 0, 0}},
                    {"lx_gutenprint_z52_RGB.prn.gz", {2, 1, 1, 0, 0, 0}},
                    {"lx_gutenprint_z52_Gray.prn.gz", {2, 1, 0, 0, 0, 0}},
                });
}

// A 20-byte job start: A5, then `at19` at offset 19.
Bytes A5Start(std::uint8_t at19) {
  // Offset 19 is the last byte, so the first record starts right behind it at 20. The tests pass
  // 'm' there for the record dialect and 0x80 for the escape dialect.
  Bytes b(20, 0x00);
  b[0] = 0xA5;
  b[19] = at19;
  return b;
}

// A page marker is the pair '1', 0x18; the zeros fill the record up to its 16 bytes.
Bytes PageRecord() {
  Bytes b{'1', 0x18};
  b.resize(16, 0);
  return b;
}

// The length is that of the whole command, with ESC, the command byte and the arguments included.
// It must be at least 2 plus the number of arguments, or the resize cuts arguments off.
Bytes Esc(std::uint8_t command, std::size_t length, std::vector<std::uint8_t> args = {}) {
  Bytes b{ESC, command};
  b.insert(b.end(), args.begin(), args.end());
  b.resize(length, 0);
  return b;
}

// The 32-bit length sits at +3, high byte first, and counts from the ESC, so a block of 20 ends 20
// bytes after it. The four named bytes follow at +7 to +10, which makes the header 11 bytes long.
Bytes Block4(std::uint32_t length, std::uint8_t at7, std::uint8_t at8, std::uint8_t at9, std::uint8_t at10) {
  Bytes b{ESC, '*', 4};
  PutBE32(b, length);
  b.push_back(at7);
  b.push_back(at8);
  b.push_back(at9);
  b.push_back(at10);
  // Small blocks are filled with zeros to their stated length, but never cut below the 11 header
  // bytes, so a length of 0 still gives a full header. From 4096 on the length is only claimed:
  // 0x7FFFFFFF must not make the test allocate 2 GB.
  if (length < 4096) b.resize(std::max<std::size_t>(length, b.size()), 0);
  return b;
}

// Takes the braces as byte values; Bytes(100, 0) elsewhere means a hundred zeros instead.
Bytes Bytes_(std::initializer_list<std::uint8_t> l) { return Bytes(l); }
const Bytes kPageEnd = Bytes_({ESC, '*', 7, 'e'});

struct Case {
  const char* name;
  Bytes bytes;
  Expect expect;
};

// The case name goes along with each check, since all rows share this one loop.
void CountAll(const std::vector<Case>& cases) {
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_Lexmark, c.bytes, c.expect, c.name);
}

TEST(Lexmark, RecordDialect) {
  // The length field lies at +11 and +12 and holds 16. With the 16-byte header that makes a step
  // of 32 bytes, which covers the hidden page record as well, so only the page record after it is
  // counted.
  Bytes skipped{'A', 0x10};
  skipped.resize(11, 0);
  skipped.push_back(0);
  skipped.push_back(16);  // 16 more bytes after the 16-byte header
  skipped.resize(16, 0);
  Bytes hidden = PageRecord();  // inside the skipped record
  // In the '#' row the second byte is 0x81, so those bytes do not form an 8-byte record and the
  // marker two bytes in is found. In the '0' row the marker at +6 belongs to the record and stays
  // unseen.
  CountAll({
      {"three pages", A5Start('m') + PageRecord() + PageRecord() + PageRecord(), {3, 1, 0, 0, 0, 0}},
      {"A record skips its length", A5Start('m') + skipped + hidden + PageRecord(), {1, 1, 0, 0, 0, 0}},
      {"8-byte records hide a page marker", A5Start('m') + Bytes_({'0', 0, 0, 0, 0, 0, '1', 0x18}) + PageRecord(),
       {1, 1, 0, 0, 0, 0}},
      {"# needs 0x80", A5Start('m') + Bytes_({'#', 0x81, '1', 0x18, 0, 0, 0, 0}), {1, 1, 0, 0, 0, 0}},
      {"A record cut before its length", A5Start('m') + PageRecord() + Bytes_({'A', 0, 0, 0, 0}), {1, 1, 0, 0, 0, 0}},
      {"leading NULs", Bytes(100, 0) + A5Start('m') + PageRecord(), {1, 1, 0, 0, 0, 0}},
  });
}

TEST(Lexmark, EscapeDialect) {
  // The three argument bytes form a 24-bit length, high byte first. The 24 bytes it claims are
  // exactly the first page command behind it, so of the two that follow only the second counts.
  Bytes c = Esc('C', 8, {0, 0, 24});  // 24 bytes of data follow
  CountAll({
      {"ESC @ 00 is colour", A5Start(0x80) + Esc('@', 8, {0x00}) + Esc('"', 24), {1, 1, 1, 0, 0, 0}},
      {"ESC @ 10 is not", A5Start(0x80) + Esc('@', 8, {0x10}) + Esc('"', 24) + Esc('"', 24), {2, 1, 0, 0, 0, 0}},
      {"ESC C skips its data", A5Start(0x80) + c + Esc('"', 24) + Esc('"', 24), {1, 1, 0, 0, 0, 0}},
      {"ESC * skips 72 bytes", A5Start(0x80) + Esc('*', 72) + Esc('"', 24), {1, 1, 0, 0, 0, 0}},
      {"ESC C length past the end", A5Start(0x80) + Esc('"', 24) + Esc('C', 8, {0xFF, 0xFF, 0xFF}) + Esc('"', 24),
       {1, 1, 0, 0, 0, 0}},
      {"ESC C cut short", A5Start(0x80) + Esc('"', 24) + Bytes_({ESC, 'C', 0, 0}), {1, 1, 0, 0, 0, 0}},
      {"page marker in the last 3 bytes", A5Start(0x80) + Bytes_({ESC, '"', 0}), {1, 1, 0, 0, 0, 0}},
      {"no wrapper: ESC * 80 00 job start", Esc('*', 72, {0x80}) + Esc('"', 24) + Esc('"', 24),
       {2, 1, 0, 0, 0, 0}},
  });
}

TEST(Lexmark, BlockDialect) {
  // Six bytes that switch the block length rule only when they open the file; one row puts 0x20 in
  // front to show that the 32-bit rule then stays in force.
  Bytes a5 = Bytes_({0xA5, 0, 3, 0x40, 4, 5});
  CountAll({
      {"page end with its echo counts once", kPageEnd + Bytes_({ESC, '*', 7, 'x', 'e'}) + kPageEnd,
       {2, 1, 0, 0, 0, 0}},
      {"32-bit block skips its data",
       [] {
         // The page end is planted at 12 to 15, behind the 11-byte header and inside the 20 bytes
         // of the block. Only the copy after the block may count; walking through the data would
         // give 2 pages.
         Bytes b = Block4(20, 0, 0, 1, 1);
         std::copy(kPageEnd.begin(), kPageEnd.end(), b.begin() + 12);
         return b + kPageEnd;
       }(),
       {1, 1, 0, 0, 0, 0}},
      {"colour block", Block4(11, 0, 0, 2, 1) + kPageEnd, {1, 1, 1, 0, 0, 0}},
      {"block length past the end: data walked", Block4(0x7FFFFFFF, 0, 0, 1, 1) + kPageEnd, {1, 1, 0, 0, 0, 0}},
      {"zero block length moves on", Block4(0, 0, 0, 1, 1) + kPageEnd, {1, 1, 0, 0, 0, 0}},
      {"A5 start: 16-bit length", a5 + Bytes_({ESC, '*', 4, 0, 12, 0, 0, 1, 0, 0, 0, 0}) + kPageEnd,
       {1, 1, 1, 0, 0, 0}},
      {"A5 start, 16-bit length 0: the 32-bit one",
       a5 + Block4(24, 0, 3, 1, 1) + [] {
         // Block4 has already filled its 24 bytes, so these 13 zeros come on top and the page end
         // starts 37 bytes after the block's ESC.
         Bytes b(24 - 11, 0);
         return b;
       }() + kPageEnd,
       {1, 1, 0, 0, 0, 0}},
      {"A5 start, no length at all", a5 + Block4(0, 0, 3, 1, 1) + kPageEnd, {1, 1, 0, 0, 0, 0}},
      {"A5 is not the first byte: 32-bit rule", Bytes_({0x20}) + a5 + Block4(20, 1, 0, 1, 1) + kPageEnd,
       {1, 1, 0, 0, 0, 0}},
      {"block header cut short", kPageEnd + Bytes_({ESC, '*', 4, 0, 0}), {1, 1, 0, 0, 0, 0}},
      {"page end cut short", kPageEnd + Bytes_({ESC, '*', 7}), {1, 1, 0, 0, 0, 0}},
      {"NULs only", Bytes(64, 0), {0, 1, 0, 0, 0, 0}},
      // Stripe header: ESC * $, a 32-bit length, two bytes, then the cartridge (0 colour, 1 black).
      {"stripe from the colour cartridge", Bytes_({ESC, '*', '$', 0, 0, 0, 12, 1, 2, 0, 24, 0}) + kPageEnd,
       {1, 1, 1, 0, 0, 0}},
      {"stripe from the black cartridge", Bytes_({ESC, '*', '$', 0, 0, 0, 12, 1, 2, 1, 26, 0}) + kPageEnd,
       {1, 1, 0, 0, 0, 0}},
      {"stripe header cut before the cartridge", kPageEnd + Bytes_({ESC, '*', '$', 0, 0, 0, 12, 1, 2}),
       {1, 1, 0, 0, 0, 0}},
      {"c2050-style job start is not the escape dialect", Bytes_({ESC, '*', 0x80}) + kPageEnd, {1, 1, 0, 0, 0, 0}},
  });
}

}  // namespace
