// ZIMF: hand-built jobs (no driver here writes them) for the device settings behind the job
// header, the paper table and its edges, and broken records.
#include "HostRecordTest.h"

namespace {

using namespace hoststream;

constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);

struct Settings {
  std::uint16_t paperSize = 9, paperLength = 0, paperWidth = 0, copies = 1, color = 1, duplex = 1;
};

// `length` is written as given, even when it is false: Record(13, 8) still yields 20 bytes,
// because the record is padded up to `length` but not cut down to it.
Bytes Record(std::uint32_t type, std::uint32_t length, const Bytes& body = {}) {
  Bytes b{0xCD, 0x9A, 0xA9, 0xDC};
  PutLE32(b, length);
  b.resize(16, 0);
  PutLE32(b, type);
  b.insert(b.end(), body.begin(), body.end());
  // The 4096 limit keeps Record(13, 0xFFFFFFFF) at 20 bytes instead of asking for 4 GB of zeros.
  if (b.size() < length && length < 4096) b.resize(length, 0);
  return b;
}

// A job header whose settings offset leads past two length-prefixed blocks to the DEVMODE
// fields from dmPaperSize on.
Bytes JobHeader(const Settings& s, std::uint16_t l1 = 3, std::uint16_t l2 = 5) {
  Bytes body(12, 0);      // record +20 .. +31
  PutLE32(body, 32);      // record +32: settings at record +36
  // With the default lengths 3 and 5, the first length stands at +36 with 5 bytes after it and the
  // second at +43 with 89 bytes after it, so paperSize lands at +134 and the record is 152 bytes
  // long.
  PutLE16(body, l1);
  body.resize(body.size() + l1 + 2, 0x11);
  PutLE16(body, l2);
  body.resize(body.size() + l2 + 84, 0x22);
  // 100, 7 and 600 fill the dmScale, dmDefaultSource and dmPrintQuality slots, so that copies,
  // color and duplex stand where DEVMODE has them.
  for (std::uint16_t v : {s.paperSize, s.paperLength, s.paperWidth, std::uint16_t(100), s.copies,
                          std::uint16_t(7), std::uint16_t(600), s.color, s.duplex})
    PutLE16(body, v);
  return Record(1, static_cast<std::uint32_t>(20 + body.size()), body);
}

Bytes Zimf() { return Bytes{'Z', 'I', 'M', 'F'}; }
const Bytes kPage = Record(13, 24);

TEST(Zimf, HandBuiltJobs) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  Settings a4;
  a4.copies = 3;
  a4.color = 2;
  a4.duplex = 2;
  Settings custom;
  custom.paperSize = 0;
  custom.paperLength = 2970;
  // Tenths of a millimetre become inches: 2970 / 254 = 11.693 and 2100 / 254 = 8.268.
  custom.paperWidth = 2100;
  Settings big;
  // Code 42 has no table entry, so the size is expected as 0 by 0.
  big.paperSize = 42;
  big.copies = 0xFFFF;
  Settings letter;
  letter.paperSize = 1;
  const Case cases[] = {
      {"A4, colour, duplex, copies", Zimf() + JobHeader(a4) + kPage + kPage, {2, 3, 1, 1, 11.69, 8.27}},
      {"custom size in 0.1 mm", Zimf() + JobHeader(custom) + kPage, {1, 1, 0, 0, 11.693, 8.268}},
      {"code past the table, hostile copies", Zimf() + JobHeader(big) + kPage, {1, 32767, 0, 0, 0, 0}},
      {"envelope B6 is landscape", [] {
         // No page record follows the header, so the page count is 0 while the paper size is still
         // reported.
         Settings s;
         s.paperSize = 35;
         return Zimf() + JobHeader(s);
       }(),
       {0, 1, 0, 0, 4.92, 6.93}},
      {"no job header", Zimf() + kPage + kPage + kPage, {3, 1, 0, 0, 0, 0}},
      {"a later job header replaces", Zimf() + JobHeader(a4) + kPage + JobHeader(letter) + kPage,
       {2, 1, 0, 0, 11, 8.5}},
      {"blocks before the settings long", Zimf() + JobHeader(a4, 1000, 3000) + kPage, {1, 3, 1, 1, 11.69, 8.27}},
      {"settings offset past the end", [] {
         Bytes h = JobHeader(Settings{});
         // These four bytes hold the settings offset. The page must still count, but paper code 9
         // cannot be read and the size stays 0 by 0.
         h[32] = h[33] = h[34] = h[35] = 0xFF;
         return Zimf() + h + kPage;
       }(),
       {1, 1, 0, 0, 0, 0}},
      {"record without its magic ends the scan", Zimf() + kPage + Bytes(24, 0) + kPage, {1, 1, 0, 0, 0, 0}},
      {"length below 16 ends the scan", Zimf() + Record(13, 8) + Bytes(16, 0) + kPage, {1, 1, 0, 0, 0, 0}},
      {"length past the end", Zimf() + Record(13, 0xFFFFFFFF) + kPage, {1, 1, 0, 0, 0, 0}},
      {"page record of exactly 20 bytes at the end", Zimf() + Record(13, 20), {1, 1, 0, 0, 0, 0}},
      {"header cut before its type", Zimf() + kPage + Bytes(kPage.begin(), kPage.begin() + 18),
       {1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_ZIMF, c.bytes, c.expect, c.name);
}

TEST(Zimf, WithoutSignatureFailsAndLeavesRecord) {
  // A correct signature with nothing after it is refused just like a wrong one.
  ExpectFailUntouched(GetTotalPageCount_ZIMF, Zimf(), kEFail, "ZIMF alone");
  ExpectFailUntouched(GetTotalPageCount_ZIMF, Bytes{'Z', 'I', 'M', 'X'} + kPage, kEFail, "wrong signature");
}

}  // namespace
