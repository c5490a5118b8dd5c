// PostScript page counter: one forward pass that looks for document-structuring comments,
// page-device keys, printer-description keys and the colour operators drivers write. Nothing is
// interpreted; every test looks only at the bytes around the one that can begin its keyword.
#include <cmath>
#include <string_view>

#include "engine/Frame.h"
#include "engine/HostScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace tallwick::postscript {

// A number as drivers write it: a binary 16-bit integer token (0x87, low byte first) or up to nine
// decimal digits. Signs and fractions are not read.
std::uint32_t ReadPsNumber(const ByteView& v, std::uint64_t pos) {
  if (v.peek(pos) == 0x87) {
    std::uint16_t n;
    return v.u16le(pos + 1, n) ? n : 0;
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 9 && pos < v.size() && v[pos] >= '0' && v[pos] <= '9'; ++i, ++pos)
    n = n * 10 + (v[pos] - '0');
  return n;
}

namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
// A byte that may end an operator name.
bool EndsToken(int c) {
  return c < 0 || IsSpace(c) || c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' ||
         c == '<' || c == '%';
}

// The first two bytes of every keyword below, as a bit table: the walk passes over every other
// pair with one lookup, which keeps text-heavy prologs fast.
//
// Once a colour has been found, the colour tests are no longer made (colour never goes back to
// unset), and what is left at their pairs does nothing: "setABCcs " and "scol " only set colour
// again and pass over bytes that hold no other pair, or only "co" whose test is one of those left
// out. The walk then uses the smaller table made with `colourFound`.
struct PairTable {
  std::uint64_t bits[1024] = {};
  constexpr void set(unsigned a, unsigned b) { bits[(a | b << 8) >> 6] |= std::uint64_t{1} << ((a | b << 8) & 63); }
  constexpr explicit PairTable(bool colourFound) {
    set('N', 'u'), set('N', 'U'), set('n', 'u'), set('n', 'U'), set('#', 'c');
    set('%', '%');
    for (unsigned c : {'P', 'H', 'X', 'O', 'E'}) set('*', c);
    set('/', 'P'), set('/', 'D');
    set('r', 'o'), set('t', 'r');
    if (colourFound) return;
    set('/', 'C');
    set('[', ' ');
    set('r', 'g'), set('s', 'e'), set('s', 'c'), set('S', 'C'), set('R', 'G');
    set('c', 'o');
    for (unsigned c = 0; c < 256; ++c)
      if (c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '/' || c == '[' ||
          c == ']' || c == '{' || c == '}' || c == '(' || c == '<' || c == '%')
        set('k', c), set('K', c);
  }
  constexpr bool test(unsigned a, unsigned b) const {
    return (bits[(a | b << 8) >> 6] >> ((a | b << 8) & 63)) & 1;
  }
};
constexpr PairTable kPairs(false), kColourPairs(true);

#if defined(__SSE2__)
// The walk marks 64 positions at a time while those bytes and the one after them are inside the
// file, and then checks only the marked positions against the table. Each byte's low and high half
// look up a set of eight groups of pairs; a position is marked when its byte may begin, and the
// next byte may follow, a pair of one group. The groups cover their table (checked below), so every
// pair of the table is marked, with a few that are not pairs. Without SSSE3 the walk goes byte by
// byte.
struct PairGroup {
  std::string_view first, second;
};
constexpr PairGroup kAllGroups[8] = {
    {"Nn", "uU"}, {"kK", std::string_view("\0\t\n\f\r /[]{}(<%", 14)}, {"#%*", "c%PHXOE"}, {"/", "PDC"},
    {"[SR", " CG"}, {"rc", "og"}, {"s", "ec"}, {"t", "r"},
};
constexpr PairGroup kColourGroups[8] = {
    {"Nn", "uU"}, {"#", "c"}, {"%", "%"}, {"*", "PHXOE"}, {"/", "P"}, {"/", "D"}, {"r", "o"}, {"t", "r"},
};

struct NibbleTables {
  alignas(16) std::uint8_t firstLow[16] = {}, firstHigh[16] = {}, secondLow[16] = {}, secondHigh[16] = {};
  constexpr explicit NibbleTables(const PairGroup (&groups)[8]) {
    for (int g = 0; g < 8; ++g) {
      for (unsigned char c : groups[g].first) firstLow[c & 15] |= 1 << g, firstHigh[c >> 4] |= 1 << g;
      for (unsigned char c : groups[g].second) secondLow[c & 15] |= 1 << g, secondHigh[c >> 4] |= 1 << g;
    }
  }
};
constexpr NibbleTables kAllNibbles(kAllGroups), kColourNibbles(kColourGroups);

constexpr bool GroupsCover(const PairGroup (&groups)[8], const PairTable& pairs) {
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b) {
      if (!pairs.test(a, b)) continue;
      bool found = false;
      for (const auto& g : groups)
        found = found || (g.first.find(static_cast<char>(a)) != std::string_view::npos &&
                          g.second.find(static_cast<char>(b)) != std::string_view::npos);
      if (!found) return false;
    }
  return true;
}
static_assert(GroupsCover(kAllGroups, kPairs) && GroupsCover(kColourGroups, kColourPairs));

// Reads d[0..64]; bit i marks position i.
__attribute__((target("ssse3"))) std::uint64_t Marks64Ssse3(const std::uint8_t* d, const NibbleTables& t) {
  const __m128i nibble = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
  const __m128i firstLow = _mm_load_si128(reinterpret_cast<const __m128i*>(t.firstLow));
  const __m128i firstHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(t.firstHigh));
  const __m128i secondLow = _mm_load_si128(reinterpret_cast<const __m128i*>(t.secondLow));
  const __m128i secondHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(t.secondHigh));
  std::uint64_t marks = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    const __m128i first = _mm_and_si128(_mm_shuffle_epi8(firstLow, _mm_and_si128(a, nibble)),
                                        _mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(a, 4), nibble)));
    const __m128i second = _mm_and_si128(_mm_shuffle_epi8(secondLow, _mm_and_si128(b, nibble)),
                                         _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(b, 4), nibble)));
    auto none = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(first, second), zero)));
    marks |= std::uint64_t{none ^ 0xFFFFu} << i;
  }
  return marks;
}

bool HaveSsse3() {
  __builtin_cpu_init();  // this runs from a static initializer, possibly before the library's own
  return __builtin_cpu_supports("ssse3");
}
const bool kHaveSsse3 = HaveSsse3();

#endif

struct Scan {
  const ByteView& v;
  std::uint64_t pos;

  std::uint32_t pageComments = 0, bracketPages = 0, passThrough = 0, declaredPages = 0;
  // Depth of %%BeginDocument ... %%EndDocument: the comments of an embedded document (an
  // included EPS file) describe that document, not the job.
  std::uint32_t embedded = 0;
  std::uint32_t copies = 0;
  bool copiesPending = false, copiesAccepted = false, haveCopiesPos = false;
  std::uint64_t copiesPos = 0;
  bool color = false, grey = false, monoModel = false, duplex = false, rotation = false, orientation = false;
  bool pageSizeRead = false;
  double bboxWidth = 0, bboxLength = 0, sizeWidth = 0, sizeLength = 0;

#if defined(__SSE2__)
  std::uint64_t chunk = 0, marks = 0;  // marked positions in [chunk, chunk + 64) not yet passed
  bool haveChunk = false;
#endif

  Scan(const ByteView& view, std::uint64_t start) : v(view), pos(start) {}

  // The first position from p on that holds a pair of the walk's table, or one near the end of the
  // file (where the byte-wise walk goes on).
  std::uint64_t nextPair(std::uint64_t p) {
#if defined(__SSE2__)
    if (!kHaveSsse3) return p;
    const std::uint64_t size = v.size();
    const std::uint8_t* d = v.data();
    const PairTable& pairs = color ? kColourPairs : kPairs;
    for (;;) {
      if (!haveChunk || p - chunk >= 64) {
        if (size - p < 65) return p;
        chunk = p;
        marks = Marks64Ssse3(d + p, color ? kColourNibbles : kAllNibbles);
        haveChunk = true;
      } else {
        marks &= ~std::uint64_t{0} << (p - chunk);
      }
      for (; marks; marks &= marks - 1) {
        std::uint64_t q = chunk + static_cast<unsigned>(__builtin_ctzll(marks));
        if (pairs.test(d[q], d[q + 1])) return q;
      }
      p = chunk + 64;
    }
#else
    return p;
#endif
  }

  std::uint64_t skipBlanks(std::uint64_t p) const {
    while (p < v.size() && v[p] == ' ') ++p;
    return p;
  }
  // Past a number read by ReadPsNumber, and past a fraction the number did not take.
  std::uint64_t skipNumber(std::uint64_t p) const {
    if (v.peek(p) == 0x87) return v.skip(p, 3);
    while (p < v.size() && IsDigit(v[p])) ++p;
    if (v.peek(p) == '.')
      for (++p; p < v.size() && IsDigit(v[p]);) ++p;
    return p;
  }
  bool at(std::uint64_t p, std::string_view lit) const { return v.startsWith(p, lit); }
  bool before(std::uint64_t p, std::string_view lit) const { return p >= lit.size() && v.startsWith(p - lit.size(), lit); }

  void incr(std::uint32_t& n) {
    if (n < UINT32_MAX) ++n;
  }

  // Reads the copies value at p; returns the position after what was read.
  std::uint64_t readCopies(std::uint64_t p) {
    if (v.peek(p) == '(' && IsDigit(v.peek(p + 1))) {
      copies = ReadPsNumber(v, p + 1);
      copiesAccepted = true;
      return skipNumber(p + 1);
    }
    copiesPos = p;
    haveCopiesPos = true;
    p = skipBlanks(p);
    copies = ReadPsNumber(v, p);
    p = skipNumber(p);
    if (v.peek(p) == ' ')
      ++p;
    else if (at(p, "\r\n"))
      p += 2;
    if (at(p, "-1") || copies == 0)
      copiesPending = false;
    else
      copiesAccepted = true;
    return p;
  }

  // Copies keywords at '#', 'N' or 'n'. Returns the next position, or 0 when nothing was read.
  std::uint64_t copiesAt(std::uint64_t p) {
    if (v.startsWithNoCase(p, "numcopies") && !(p >= 7 && v.startsWithNoCase(p - 7, "cupsget"))) {
      copiesPending = true;
      return readCopies(p + 9);
    }
    if (at(p, "#copies")) {
      copiesPending = true;
      return readCopies(p + 7);
    }
    if (copiesPending) return std::max(readCopies(p), p + 1);
    return 0;
  }

  std::uint64_t percent(std::uint64_t p) {
    if (!at(p, "%%")) return p + 1;
    if (at(p, "%%Page:")) {
      if (embedded == 0) incr(pageComments);
      return p + 7;
    }
    if (at(p, "%%[Page:")) {
      incr(bracketPages);
      return p + 8;
    }
    if (at(p, "%%Pages:")) {
      std::uint64_t q = skipBlanks(p + 8);
      // The declared count stands in for missing page comments, so it is held to the copies
      // ceiling: a job with more pages than that carries their comments.
      if (embedded == 0 && !at(q, "(atend)") && (IsDigit(v.peek(q)) || v.peek(q) == 0x87))
        declaredPages = ClampCopies(ReadPsNumber(v, q));
      return q;
    }
    if (at(p, "%%ViewingOrientation:")) {
      std::uint64_t q = skipBlanks(p + 21);
      if (ReadPsNumber(v, q) == 0) orientation = true;
      return q;
    }
    if (at(p, "%%PageBoundingBox:")) {
      std::uint64_t q = p + 18;
      std::uint32_t n[4];
      bool complete = true;
      for (auto& x : n) {
        q = skipBlanks(q);
        complete = complete && (IsDigit(v.peek(q)) || (v.has(q, 3) && v[q] == 0x87));
        x = ReadPsNumber(v, q);
        q = skipNumber(q);
      }
      // A box cut short by the end of the file is not read.
      if (!complete) return q;
      // A box given upside down describes no paper.
      bboxWidth = n[2] >= n[0] ? (n[2] - n[0]) / 72.0 : 0.0;
      bboxLength = n[3] >= n[1] ? (n[3] - n[1]) / 72.0 : 0.0;
      return q;
    }
    if (at(p, "%%DocumentProcessColors")) {
      if (at(p + 25, "Cyan") || at(p + 25, "Magenta") || at(p + 25, "Yellow")) color = true;
      return p + 23;
    }
    if (at(p, "%%BeginDocument: Pscript_Win_PassThrough")) {
      incr(passThrough);
      return p + 40;
    }
    if (at(p, "%%BeginDocument")) {
      incr(embedded);
      return p + 15;
    }
    if (at(p, "%%EndDocument")) {
      if (embedded) --embedded;
      return p + 13;
    }
    if (at(p, "%%TargetDevice:")) {
      static constexpr std::string_view kMono[] = {
          "(HP LaserJet 4345 mfp PS)",          "(RICOH Aficio AP3200 PS3)",
          "(Lexmark Optra T612 Laser Printer)", "(Lexmark Optra T614 Laser Printer)",
          "(Lexmark Optra T616 Laser Printer)", "(RICOH Aficio 2035e PS3)"};
      for (auto m : kMono)
        if (at(p + 16, m)) monoModel = true;
      return p + 15;
    }
    if (at(p, "%%LXDrvModelName:")) {
      for (auto m : {"Lexmark T630 PS3", "Lexmark T620 PS3", "Lexmark T632 PS3"})
        if (at(p + 18, m)) monoModel = true;
      return p + 17;
    }
    return p + 2;
  }

  std::uint64_t star(std::uint64_t p) {
    if (at(p, "*PageSize")) {
      std::uint64_t q = skipBlanks(p + 9);
      while (q < v.size() && !IsSpace(v[q])) ++q;
      return q;
    }
    for (auto k : {"*HPColorAsGray True", "*XRXColor BW", "*OCColorMode Gray", "*EFColorMode GRAY"})
      if (at(p, k)) {
        grey = true;
        return p + std::char_traits<char>::length(k);
      }
    if (at(p, "*EFDuplex Bottom") || at(p, "*EFDuplex Top")) {
      duplex = true;
      return p + 13;
    }
    return p + 1;
  }

  // "/CS /RGB", "/ColorSpace/DeviceCMYK" and the like: an image or colour space in colour.
  bool colourSpaceName(std::uint64_t q) const {
    q = skipBlanks(q);
    return at(q, "/RGB") || at(q, "/CMYK") || at(q, "/DeviceRGB") || at(q, "/DeviceCMYK");
  }

  std::uint64_t slash(std::uint64_t p) {
    // Every name below starts with one of these letters; most names in a prolog do not.
    int second = v.peek(p + 1);
    if (second != 'P' && second != 'D' && second != 'C') return p + 1;
    if (at(p, "/PageSize")) {
      std::uint64_t q = skipBlanks(p + 9);
      if (v.peek(q) == '[') {
        q = skipBlanks(q + 1);
        std::uint32_t w = ReadPsNumber(v, q);
        q = skipBlanks(skipNumber(q));
        std::uint32_t l = ReadPsNumber(v, q);
        q = skipNumber(q);
        sizeWidth = w / 72.0;
        sizeLength = l / 72.0;
        pageSizeRead = true;
      }
      return q;
    }
    if (at(p, "/Duplex")) {
      std::uint64_t q = skipBlanks(p + 7);
      // "{ /Duplex true def } if" only defines the key for a later, conditional setpagedevice.
      if (v.startsWithNoCase(q, "true") && !at(q, "true def }")) duplex = true;
      return q;
    }
    if (at(p, "/ProcessColorModel")) {
      if (!at(p + 19, "/DeviceGray")) color = true;
      return p + 18;
    }
    if (at(p, "/DeviceGray dup setcolorspace")) {
      grey = true;
      return p + 29;
    }
    if (!color) {
      if (at(p, "/DeviceRGB setcolorspace") || at(p, "/DeviceCMYK setcolorspace")) {
        color = true;
        return p + 11;
      }
      if ((at(p, "/CS") && EndsToken(v.peek(p + 3)) && colourSpaceName(p + 3)) ||
          (at(p, "/ColorSpace") && colourSpaceName(p + 11))) {
        color = true;
        return p + 3;
      }
    }
    return p + 1;
  }

  // Up to `max` numbers written just before the operator at p (a closing bracket right before it
  // is allowed), in file order in `out`; returns how many.
  int numbersBefore(std::uint64_t p, double* out, int max) const {
    double tmp[8];
    int n = 0;
    std::uint64_t q = p;
    std::uint64_t floor = p > 96 ? p - 96 : 0;
    while (q > floor && IsSpace(v[q - 1])) --q;
    if (q > floor && v[q - 1] == ']') --q;
    while (n < max && n < 8) {
      while (q > floor && IsSpace(v[q - 1])) --q;
      std::uint64_t end = q;
      while (q > floor && (IsDigit(v[q - 1]) || v[q - 1] == '.' || v[q - 1] == '-')) --q;
      if (q == end) break;
      if (q > floor && !IsSpace(v[q - 1]) && v[q - 1] != '[') break;
      // Parse [q, end).
      double value = 0, scale = 0;
      bool neg = false, any = false;
      for (std::uint64_t i = q; i < end; ++i) {
        int c = v[i];
        if (c == '-' && i == q) neg = true;
        else if (c == '.' && scale == 0) scale = 1;
        else if (IsDigit(c)) {
          any = true;
          if (scale == 0) value = value * 10 + (c - '0');
          else value += (c - '0') * (scale /= 10);
        } else {
          return 0;  // not a number token
        }
      }
      if (!any) break;
      tmp[n++] = neg ? -value : value;
      if (q > floor && v[q - 1] == '[') break;
    }
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
  }

  bool rgbColour(std::uint64_t p) const {
    double c[3];
    return numbersBefore(p, c, 3) == 3 && (c[0] != c[1] || c[1] != c[2]);
  }
  bool cmykColour(std::uint64_t p) const {
    double c[4];
    return numbersBefore(p, c, 4) == 4 && (c[0] != 0 || c[1] != 0 || c[2] != 0);
  }
  // A colour-setting operator whose operands pick a colour: 3 differing RGB values, or CMYK with
  // some cyan, magenta or yellow.
  bool anyColour(std::uint64_t p) const {
    double c[4];
    int n = numbersBefore(p, c, 4);
    if (n == 3) return c[0] != c[1] || c[1] != c[2];
    if (n == 4) return c[0] != 0 || c[1] != 0 || c[2] != 0;
    return false;
  }
  // True when `op` stands at p as a whole operator name.
  bool op(std::uint64_t p, std::string_view name) const {
    return at(p, name) && EndsToken(v.peek(p + name.size())) && (p == 0 || EndsToken(v[p - 1]) || v[p - 1] == ']');
  }

  std::uint64_t colourOps(std::uint64_t p, std::uint8_t b) {
    // The second letter rules out most bytes before any longer comparison.
    int second = v.peek(p + 1);
    switch (b) {
      case 's': if (second != 'e' && second != 'c') return p + 1; break;
      case 'S': if (second != 'C') return p + 1; break;
      case 'r': if (second != 'g') return p + 1; break;
      case 'R': if (second != 'G') return p + 1; break;
      case 'c': if (second != 'o') return p + 1; break;
      case 't': if (second != 'r') return p + 1; break;
      default: break;
    }
    switch (b) {
      case 's':
        if (op(p, "setrgbcolor")) color = rgbColour(p);
        else if (op(p, "setcmykcolor")) color = cmykColour(p);
        else if (op(p, "sc") || op(p, "scn")) color = anyColour(p);
        break;
      case 'S':
        if (op(p, "SC") || op(p, "SCN")) color = anyColour(p);
        break;
      case 'r':
        if (op(p, "rg")) color = rgbColour(p);
        break;
      case 'R':
        if (op(p, "RG")) color = rgbColour(p);
        break;
      case 'k': case 'K':
        if (op(p, b == 'k' ? "k" : "K")) color = cmykColour(p);
        break;
      case 'c':
        if (op(p, "colorimage")) {
          double n[1];
          color = numbersBefore(p, n, 1) == 1 && (n[0] == 3 || n[0] == 4);
        }
        break;
      case 't':
        // pdftops' set-up: "true pdfSetup" asks for duplex.
        if (op(p, "true") && at(p + 4, " pdfSetup")) duplex = true;
        break;
      default: break;
    }
    return p + 1;
  }

  void run() {
    const std::uint64_t size = v.size();
    const std::uint8_t* d = v.data();
    while (pos < size) {
      if (copiesPending && !copiesAccepted) {
        // A pending copies value is read at the next '#', 'N' or 'n', whatever follows it.
        while (pos < size && d[pos] != '#' && d[pos] != 'N' && d[pos] != 'n' &&
               !kPairs.test(d[pos], pos + 1 < size ? d[pos + 1] : 0))
          ++pos;
      } else {
        pos = nextPair(pos);
        while (pos + 1 < size && !kPairs.test(d[pos], d[pos + 1])) ++pos;
        if (pos + 1 == size && !kPairs.test(d[pos], 0)) ++pos;
      }
      if (pos >= size) break;
      std::uint64_t p = pos;
      std::uint8_t b = d[p];
      std::uint64_t next = p + 1;
      switch (b) {
        case '#': case 'N': case 'n':
          if (!copiesAccepted && (copiesPending || b == '#' || v.peek(p + 1) == 'u' || v.peek(p + 1) == 'U')) {
            std::uint64_t q = copiesAt(p);
            if (q) next = q;
          }
          break;
        case '%': next = percent(p); break;
        case '*': next = star(p); break;
        case '/': next = slash(p); break;
        case '[':
          if (at(p, "[ 0 0 0 ]")) color = true;
          break;
        case 'r':
          if (v.peek(p + 1) != 'o' && v.peek(p + 1) != 'g') break;
          if (at(p, "rotate") && p >= 3 && v[p - 1] == ' ' && v[p - 2] == '0' && (v[p - 3] == '9' || v[p - 3] == '8')) {
            rotation = true;
            next = p + 6;
          } else if (!color) {
            next = colourOps(p, b);
          }
          break;
        case 's':
          if (v.peek(p + 1) != 'e' && v.peek(p + 1) != 'c') break;
          if (at(p, "setABCcs ")) {
            color = true;
            next = p + 9;
          } else if (at(p, "scol ") && p >= 2 && v[p - 1] == ' ' && IsDigit(v[p - 2])) {
            if (!before(p, "0 0 0 1 ") && !before(p, "1 1 1 1 ") && !before(p, "1 0 ") && !before(p, "0 0 "))
              color = true;
            next = p + 5;
          } else if (!color) {
            next = colourOps(p, b);
          }
          break;
        default:
          if (b == 't' || !color) next = colourOps(p, b);
          break;
      }
      pos = std::max(next, p + 1);
    }
  }

  std::uint32_t finalCopies() const {
    if (copiesAccepted) return ClampCopies(copies);
    if (haveCopiesPos) {
      for (std::uint64_t i = std::min(copiesPos, v.size() - 1); i >= 1; --i) {
        std::uint8_t a = v[i - 1], b = v[i];
        if ((a == '[' && b == '{') || (a == '{' && b == '\r')) return ClampCopies(ReadPsNumber(v, i + 1));
      }
    }
    return ClampCopies(copies);
  }
};

HRESULT ScanPostScript(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  Scan s(v, start);
  s.run();
  std::uint32_t pages;
  if (s.pageComments > s.declaredPages) {
    std::uint32_t diff = s.pageComments > s.passThrough ? s.pageComments - s.passThrough : 0;
    pages = diff ? diff : s.bracketPages;
  } else {
    pages = std::max(s.declaredPages, s.bracketPages);
  }
  double length = s.bboxLength, width = s.bboxWidth;
  if (s.rotation && s.pageSizeRead) {
    length = s.sizeLength;
    width = s.sizeWidth;
  } else {
    if (s.sizeLength >= length) length = s.sizeLength;
    if (s.sizeWidth >= width) width = s.sizeWidth;
  }
  if (s.orientation) std::swap(length, width);
  r.pages = hostscan::PageField(pages);
  r.copies = v.empty() ? 0 : s.finalCopies();
  r.color = (s.grey || s.monoModel) ? 0 : s.color;
  r.duplex = s.duplex;
  r.paperLength = length;
  r.paperWidth = width;
  return 0;
}

}  // namespace
}  // namespace tallwick::postscript

extern "C" HRESULT GetTotalPageCount_POSTSCRIPT(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::postscript::ScanPostScript,
                             {.skipLeadingNul = true, .defaultCopies = 0});
}
