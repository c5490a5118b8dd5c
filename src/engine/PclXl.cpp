// PCL XL (PCL 6, little-endian binding) page counter. Data items are gathered into an attribute
// list that the next operator consumes: EndPage counts a page, BeginPage carries the paper,
// SetColorSpace and vendor blocks tell colour; PJL lines around the job add copies, colour and
// duplex.
#include <cstring>

#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::pclxl {
namespace {

// Items beyond this number are still stepped over in the file but not kept for the operator.
constexpr std::size_t kMaxAttributes = 20;
// The kept length has to fit the 8-bit `stored` field.
constexpr std::size_t kMaxValueBytes = 255;

// Element width of a data type; 0 for tags that are not data items.
int ElementSize(std::uint8_t tag) {
  // The rows follow the low three bits of the tag; the groups starting at 0xC0, 0xC8, 0xD0 and
  // 0xE0 are single values, arrays, pairs and sets of four.
  switch (tag) {
    case 0xC0: case 0xC8: case 0xD0: case 0xE0: return 1;
    case 0xC1: case 0xC3: case 0xC9: case 0xCB: case 0xD1: case 0xD3: case 0xE1: case 0xE3: return 2;
    case 0xC2: case 0xC4: case 0xC5: case 0xCA: case 0xCC: case 0xCD:
    case 0xD2: case 0xD4: case 0xD5: case 0xE2: case 0xE4: case 0xE5: return 4;
    default: return 0;
  }
}

// Base type of a tag: 0 ubyte, 1 uint16, 2 uint32, 3 sint16, 4 sint32, 5 real32.
int BaseType(std::uint8_t tag) { return tag & 0x07; }

// One data item with the attribute id that followed it. Bytes of `value` from `stored` on are not
// initialised, so a reader has to check `stored` or go through element().
struct Attribute {
  std::uint8_t tag = 0;
  std::uint8_t size = 0;
  // The element count the file gives, which can be larger than what was kept.
  std::uint64_t count = 0;
  std::uint8_t stored = 0;  // value bytes kept
  std::uint8_t value[kMaxValueBytes];
  // Stays 0 when no attribute tag follows the item.
  std::uint8_t id = 0;
  std::uint8_t idHigh = 0;

  // Element i as a number read with the item's own width; false when it was not stored.
  bool element(std::uint64_t i, double& out) const {
    // Long arrays are cut at 255 bytes: of 200 two-byte elements, element 126 ends at byte 254 and
    // can be read, element 127 would need 256 and is refused.
    if (i >= count || (i + 1) * size > stored) return false;
    const std::uint8_t* p = value + i * size;
    switch (size) {
      case 1: out = p[0]; return true;
      case 2: {
        std::uint16_t v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        // The bytes FF FF give 65535 for uint16 and -1 for sint16.
        out = BaseType(tag) == 3 ? static_cast<std::int16_t>(v) : v;
        return true;
      }
      default: {
        std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24;
        if (BaseType(tag) == 5) {
          float f;
          std::memcpy(&f, &v, 4);
          out = f == f ? f : 0.0;  // NaN counts as nothing
        } else {
          out = BaseType(tag) == 4 ? static_cast<std::int32_t>(v) : v;
        }
        return true;
      }
    }
  }
};

// Paper dimensions in inches, portrait, with the long side first for most sizes.
struct MediaRow {
  const char* name;
  double length, width;
};

// Indexed by the MediaSize enumeration; value 13 has no name.
constexpr MediaRow kMedia[] = {
    {"LETTER", 11.0, 8.5},    {"LEGAL", 14.0, 8.5},      {"A4", 11.69, 8.26},
    {"EXEC", 10.5, 7.25},     {"LEDGER", 17.0, 11.0},    {"A3", 16.54, 11.69},
    {"COM10", 9.5, 4.125},    {"MONARCH", 7.5, 3.875},   {"C5", 9.02, 6.38},
    {"DL", 8.66, 4.33},       {"JB4", 13.94, 9.84},      {"JB5", 10.12, 7.17},
    {"B5", 9.84, 6.93},       {nullptr, 11.0, 8.5},      {"JPOSTCARD", 3.94, 5.83},
    {"JDOUBLEPOSTCARD", 7.87, 5.83}, {"A5", 8.27, 5.83}, {"A6", 5.83, 4.13},
    {"JB6", 7.17, 5.04},
};

// State of one scan. The attribute list lives only until the next operator or embedded data block;
// the counts, flags, paper size and units last for the whole job, so a later page inherits what it
// does not set itself.
struct Scan {
  Scan(const ByteView& view, std::uint64_t start) : v(view), pos(start) {}
  const ByteView& v;
  std::uint64_t pos;
  Attribute attrs[kMaxAttributes];
  std::size_t nattrs = 0;
  std::uint32_t endPages = 0;
  std::uint32_t pageCopies = 0;
  std::uint32_t pjlQty = 0, pjlCopies = 0;
  bool color = false, grey = false, duplex = false, landscape = false;
  double length = 0.0, width = 0.0;
  std::uint8_t units = 0;

  // Reads a data item at pos (tag already known to be one). Returns false when it does not fit:
  // the scan then ends with what it has.
  bool dataItem(std::uint8_t tag) {
    int size = ElementSize(tag);
    // A single value has one element right after its tag; arrays, pairs and sets of four adjust
    // this below.
    std::uint64_t count = 1, valueStart = pos + 1;
    if (tag >= 0xC8 && tag <= 0xCD) {
      std::uint8_t lenType;
      if (!v.u8(pos + 1, lenType)) return false;
      if (tag == 0xCA && lenType == 0xCA && v.peek(pos + 2) == 0x10 && v.peek(pos + 3) == 0x00) {
        // Vendor block: its own 16-bit big-endian length at offsets 8 and 9.
        std::uint16_t n;
        if (!v.u16be(pos + 8, n)) return false;
        // The whole block is passed without adding an attribute; it may end exactly at the end of
        // the file.
        std::uint64_t next = pos + 19 + n;
        if (next > v.size()) return false;
        pos = next;
        return true;
      }
      std::uint64_t prefix;
      if (lenType == 0xC0) {
        std::uint8_t n;
        if (!v.u8(pos + 2, n)) return false;
        count = n, prefix = 1;
      } else if (lenType == 0xC1 || lenType == 0xC3) {
        std::uint16_t n;
        if (!v.u16le(pos + 2, n)) return false;
        count = n, prefix = 2;
      } else if (lenType == 0xC2 || lenType == 0xC4 || lenType == 0xC5) {
        std::uint32_t n;
        if (!v.u32le(pos + 2, n)) return false;
        count = n, prefix = 4;
      } else {
        // Not an array length: pass the tag alone and read on.
        Debug("Plinq.dll!GetTotalPageCount_PCLXL: Error!%X\n", static_cast<unsigned>(pos));
        // The byte that should have given the length type is then read by run() as a tag or
        // operator of its own.
        pos += 1;
        return true;
      }
      // Tag, length type and length come first: C8 C1 03 00 puts the three values at pos + 4.
      valueStart = pos + 2 + prefix;
    } else if (tag >= 0xD0 && tag <= 0xD5) {
      count = 2;
    } else if (tag >= 0xE0) {
      count = 4;
    }
    std::uint64_t bytes = SatMul(count, static_cast<std::uint64_t>(size));
    // Checked before anything is stored, so a truncated item leaves the list untouched and the
    // copy below stays inside the file.
    if (!v.has(valueStart, bytes)) return false;
    std::uint64_t after = valueStart + bytes;
    std::uint8_t id = 0, idHigh = 0;
    std::uint8_t attrTag = 0;
    // 0xF8 is followed by a one-byte id, 0xF9 by a two-byte id with the low byte first. An item
    // with neither is kept with id 0.
    if (v.u8(after, attrTag) && attrTag == 0xF8) {
      if (!v.u8(after + 1, id)) return false;
      after += 2;
    } else if (attrTag == 0xF9) {
      if (!v.u8(after + 1, id) || !v.u8(after + 2, idHigh)) return false;
      after += 3;
    }
    // When the list is full the item is dropped, but pos still moves past it so that the stream
    // stays in step.
    if (nattrs < kMaxAttributes) {
      Attribute& a = attrs[nattrs++];
      a.tag = tag;
      a.size = static_cast<std::uint8_t>(size);
      a.count = count;
      a.stored = static_cast<std::uint8_t>(std::min<std::uint64_t>(bytes, kMaxValueBytes));
      std::memcpy(a.value, v.data() + valueStart, a.stored);
      a.id = id;
      a.idHigh = idHigh;
    }
    pos = after;
    return true;
  }

  void mediaSize(const Attribute& a) {
    if (a.stored == 0) return;
    std::size_t row = a.value[0];
    // The table has rows 0 to 18. A larger first byte, such as 'A' (0x41), begins a paper name
    // instead; the name only has to match the start of the item, and an unknown one falls back to
    // Letter.
    if (a.value[0] > 0x13) {
      row = 0;
      for (std::size_t i = 0; i < std::size(kMedia); ++i) {
        const char* name = kMedia[i].name;
        if (!name) continue;
        std::size_t n = std::strlen(name);
        if (n <= a.stored && std::memcmp(a.value, name, n) == 0) {
          row = i;
          break;
        }
      }
    }
    // Value 19 passes the test above but has no row, so it also gives Letter.
    const MediaRow& m = row < std::size(kMedia) ? kMedia[row] : kMedia[0];
    length = m.length;
    width = m.width;
  }

  void beginPage() {
    // Media size and custom size override each other in list order, and the last one wins. The
    // custom pair is converted only after the loop because its units may come later in the list.
    bool custom = false;
    double customX = 0.0, customY = 0.0;
    for (std::size_t i = 0; i < nattrs; ++i) {
      const Attribute& a = attrs[i];
      // The ids below are one-byte ids; a two-byte id with the same low byte is something else.
      if (a.idHigh != 0) continue;
      switch (a.id) {
        case 0x25: mediaSize(a); custom = false; break;  // 0x27 is the media type: no size
        case 0x28: {
          double o;
          // Once set, this holds for the rest of the job and turns the reported paper.
          if (a.element(0, o) && o == 1) landscape = true;
          break;
        }
        case 0x2F: {
          double x, y;
          if (a.count == 2 && a.element(0, x) && a.element(1, y)) {
            custom = true;
            customX = x;
            customY = y;
          }
          break;
        }
        case 0x30:
          if (a.stored) units = a.value[0];
          break;
        // The attribute's presence is enough; its value is not looked at.
        case 0x35: duplex = true; break;
        default: break;
      }
    }
    if (custom) {
      // The pair is x then y: width, then length, in the job's units.
      double scale = units == 1 ? 1 / 25.4 : units == 2 ? 1 / 254.0 : 1.0;
      width = customX * scale;
      length = customY * scale;
    }
  }

  // Returns false when the vendor data runs past the end.
  bool vendorUnique(std::uint64_t opPos) {
    for (std::size_t i = 0; i < nattrs; ++i) {
      const Attribute& a = attrs[i];
      if (a.id != 0x92 || a.idHigh != 0) continue;
      double n;
      if (!a.element(0, n) || n < 0) continue;
      color = true;
      // The data starts right after the operator byte: an operator at 100 with 50 bytes resumes at
      // 151.
      std::uint64_t next = SatAdd(opPos + 1, static_cast<std::uint64_t>(n));
      if (next > v.size()) return false;
      // With several lengths in the list the farthest end counts, and pos never moves back.
      pos = std::max(pos, next);
    }
    return true;
  }

  // PJL line at pos ("@"); leaves pos at the next byte to read.
  void pjl() {
    std::uint64_t at = pos;
    Debug("Plinq.dll!GetTotalPageCount_PCLXL: PJL command! %X %X\n", '@', static_cast<unsigned>(at));
    auto lineEnd = [&](std::uint64_t from) { return v.find(from, '\n'); };
    auto number = [&](std::uint64_t from, std::uint32_t& into) {
      std::uint64_t end = lineEnd(from);
      std::int64_t n = 0;
      std::uint64_t stop;
      // A missing, zero or negative number keeps the earlier value; otherwise the latest line
      // replaces it, even with a smaller one.
      if (v.decimal(from, n, stop) && n > 0) into = ClampCopies(static_cast<std::uint64_t>(n));
      return end;
    };
    // Each length tested in this chain is the prefix plus one byte: this prefix has 13 characters,
    // so 14 are required.
    if (v.has(at, 14) && v.startsWith(at, "@PJL SET QTY=")) {
      pos = number(at + 13, pjlQty);
      Debug("Plinq.dll!GetTotalPageCount: %X found QTY command %d!\n", static_cast<unsigned>(at), pjlQty);
    } else if (v.has(at, 17) && v.startsWith(at, "@PJL SET COPIES=")) {
      pos = number(at + 16, pjlCopies);
      Debug("Plinq.dll!GetTotalPageCount: %X found COPIES command %d!\n", static_cast<unsigned>(at),
            pjlCopies);
    } else if (v.has(at, 20) && v.startsWith(at, "@PJL SET RENDERMODE")) {
      std::uint64_t p = at + 19;
      while (p < v.size() && (v[p] == ' ' || v[p] == '=')) ++p;
      // The value is looked for in at most 32 bytes, and reading resumes there if the line is
      // longer.
      std::uint64_t end = std::min(lineEnd(p), p + 32);
      // Four letters match both COLOR and COLOUR.
      if (v.startsWith(p, "COLO") && p + 4 <= end) {
        color = true;
        Debug("Plinq.dll!GetTotalPageCount_PCLXL: %X Color print!\n", static_cast<unsigned>(at));
      } else if (v.startsWith(p, "GRAYSCALE") && p + 9 <= end) {
        grey = true;
        Debug("Plinq.dll!GetTotalPageCount_PCL: %X Greyscale print!\n", static_cast<unsigned>(at));
      }
      pos = end;
    } else if (v.has(at, 19) && v.startsWith(at, "@PJL SET DUPLEX=ON")) {
      duplex = true;
      pos = at + 18;
    } else if (v.has(at, 23) && v.startsWith(at, "@PJL SET PLANESINUSE=1")) {
      grey = true;
      pos = at + 22;
    } else if (v.has(at, 5) && v.startsWith(at, "@PJL")) {
      // The line is passed whole because its letters would otherwise be run as operators: 'C' is
      // 0x43, BeginPage, and 'D' is 0x44, EndPage, which would count a page.
      pos = lineEnd(at);
    } else {
      pos = at + 1;
    }
  }

  void operatorByte(std::uint8_t op) {
    std::uint64_t opPos = pos;
    // Moved before the operator runs, since vendorUnique() may push pos further past its data.
    pos += 1;
    switch (op) {
      case 0x43: beginPage(); break;
      case 0x44:
        for (std::size_t i = 0; i < nattrs; ++i) {
          double n;
          if (attrs[i].id == 0x31 && attrs[i].idHigh == 0 && attrs[i].element(0, n) && n > 0)
            pageCopies = std::max(pageCopies, ClampCopiesReal(n));
        }
        if (endPages < UINT32_MAX) ++endPages;
        Debug("Plinq.dll!GetTotalPageCount_PCLXL: EndPage command! %X %X\n", op,
              static_cast<unsigned>(opPos));
        break;
      case 0x46:
        // Data that runs past the end stops the scan, and the pages counted so far stand.
        if (!vendorUnique(opPos)) pos = v.size();
        break;
      case 0x6A:
        for (std::size_t i = 0; i < nattrs; ++i)
          if (attrs[i].id == 0x03 && attrs[i].idHigh == 0 && attrs[i].stored && attrs[i].value[0] == 2)
            color = true;
        break;
      default: break;
    }
    // Operators not handled here also use up the list, so their attributes cannot reach a later
    // BeginPage or EndPage.
    nattrs = 0;
  }

  void run() {
    const std::uint64_t size = v.size();
    // Dispatches on the byte value: data tags from 0xC0 up, operators from 0x41 to 0xBE, and '@'
    // and ')' just below them. Each branch moves pos forward or returns, which is what makes the
    // loop end.
    while (pos < size) {
      std::uint8_t b = v[pos];
      if (b >= 0xC0) {
        // Embedded data has a four-byte length after 0xFA and a one-byte length after 0xFB. It is
        // jumped over so that image bytes are not taken for tags or operators.
        if (b == 0xFA || b == 0xFB) {
          std::uint64_t n, data;
          if (b == 0xFA) {
            std::uint32_t len;
            if (!v.u32le(pos + 1, len)) return;
            n = len, data = pos + 5;
          } else {
            std::uint8_t len;
            if (!v.u8(pos + 1, len)) return;
            n = len, data = pos + 2;
          }
          if (!v.has(data, n)) return;
          pos = data + n;
          nattrs = 0;
        } else if (ElementSize(b) != 0) {
          if (!dataItem(b)) return;
        } else {
          Debug("Plinq.dll!GetTotalPageCount_PCLXL: Error!%X\n", static_cast<unsigned>(pos));
          ++pos;
        }
      } else if (b >= 0x41 && b <= 0xBE) {
        operatorByte(b);
      } else if (b == '@') {
        pjl();
      } else if (b == ')') {
        Debug("Plinq.dll!GetTotalPageCount_PCLXL: PJL comment! %X %X\n", b, static_cast<unsigned>(pos));
        // Skipped to the line end for the same reason as PJL lines: its letters fall in the
        // operator range.
        pos = v.find(pos, '\n');
      } else {
        if (b == 0x1B)
          Debug("Plinq.dll!GetTotalPageCount_PCLXL: ESC command! %X %X\n", b, static_cast<unsigned>(pos));
        // Only this byte is passed. After an ESC, the rest of "%-12345X" goes through the loop
        // too: the signs and digits are ignored and 'X' is an operator without effect beyond
        // clearing the list.
        ++pos;
      }
    }
  }
};

HRESULT ScanPclXl(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  Scan s(v, start);
  s.run();
  double length = s.length, width = s.width;
  // A landscape Letter page, 11 by 8.5, is reported with length 8.5 and width 11.
  if (s.landscape) std::swap(length, width);
  r.pages = hostscan::PageField(s.endPages);
  // Stays 0 when neither a page nor a PJL line asked for copies.
  r.copies = std::max({s.pageCopies, s.pjlQty, s.pjlCopies});
  // A greyscale line in the PJL overrides any colour found in the pages.
  r.color = s.grey ? 0 : s.color;
  r.duplex = s.duplex;
  r.paperLength = length;
  r.paperWidth = width;
  return 0;
}

}  // namespace
}  // namespace tallwick::pclxl

extern "C" HRESULT GetTotalPageCount_PCLXL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::pclxl::ScanPclXl, {.skipLeadingNul = true, .defaultCopies = 0});
}
