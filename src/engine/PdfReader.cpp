#include "engine/PdfReader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/Frame.h"

namespace tallwick::pdf {
namespace {

// Object numbers above this are not kept: no writer gets near it, and it bounds the table that a
// hostile file can make us allocate.
constexpr std::uint64_t kMaxObjectNumber = 8388607;
constexpr int kMaxNesting = 64;          // arrays and dictionaries inside one another
constexpr int kMaxLoadDepth = 8;         // objects needed to load an object (lengths, streams)
constexpr std::uint64_t kMaxDecoded = 1ull << 30;  // all decoded streams of one count
constexpr std::size_t kCachedStreams = 8;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Character classes of the PDF syntax, one lookup per byte.
struct CharClasses {
  std::uint8_t c[256] = {};
  static constexpr std::uint8_t kWhite = 1, kDelim = 2;
  constexpr CharClasses() {
    for (unsigned w : {0, 9, 10, 12, 13, 32}) c[w] = kWhite;
    for (unsigned d : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) c[d] = kDelim;
  }
};
constexpr CharClasses kClasses;
// The delimiters that SkipNested() stops at: all but '/', which starts a name it passes over
// like any other bytes.
struct SkipStops {
  bool c[256] = {};
  constexpr SkipStops() {
    for (unsigned d : {'(', ')', '<', '>', '[', ']', '{', '}', '%'}) c[d] = true;
  }
};
constexpr SkipStops kSkipStops;
bool IsWhite(int c) { return c >= 0 && kClasses.c[c & 0xFF] == CharClasses::kWhite; }
bool IsRegular(int c) { return c >= 0 && kClasses.c[c & 0xFF] == 0; }
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Tok { Eof, Error, Int, Real, Name, String, ArrayOpen, ArrayClose, DictOpen, DictClose, Keyword };

struct Token {
  Tok type = Tok::Eof;
  std::int64_t num = 0;
  double real = 0;
  std::uint64_t start = 0, end = 0;  // bytes of a keyword or name (name without its '/')
};

class Lexer {
 public:
  Lexer(ByteView v, std::uint64_t pos) : v_(v), pos_(pos) {}
  std::uint64_t pos() const { return pos_; }
  void seek(std::uint64_t p) { pos_ = p; }
  ByteView view() const { return v_; }

  // The loops here work on local copies of the position: a store through a byte pointer could
  // alias the members, which would have them reloaded on every byte.
  void skipWhite() {
    const std::uint8_t* d = v_.data();
    const std::uint64_t n = v_.size();
    std::uint64_t p = pos_;
    while (p < n) {
      std::uint8_t c = d[p];
      if (IsWhite(c)) {
        ++p;
      } else if (c == '%') {
        while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
      } else {
        break;
      }
    }
    pos_ = p;
  }

  // Reads what may follow in a dictionary: a key (a Name token) or its end (DictClose). False for
  // any other token, which no dictionary allows there.
  bool dictKey(Token& t) {
    skipWhite();
    const std::uint8_t* d = v_.data();
    const std::uint64_t n = v_.size();
    if (pos_ < n && d[pos_] == '/') {
      t.start = ++pos_;
      skipRegular();
      t.end = pos_;
      t.type = Tok::Name;
      return true;
    }
    if (pos_ + 1 < n && d[pos_] == '>' && d[pos_ + 1] == '>') {
      t.start = pos_;
      pos_ += 2;
      t.type = Tok::DictClose;
      return true;
    }
    return false;
  }

  // Passes over the regular characters from the position.
  void skipRegular() {
    const std::uint8_t* d = v_.data();
    const std::uint64_t n = v_.size();
    std::uint64_t p = pos_;
    while (p + 4 <= n && IsRegular(d[p]) && IsRegular(d[p + 1]) && IsRegular(d[p + 2]) && IsRegular(d[p + 3])) p += 4;
    while (p < n && IsRegular(d[p])) ++p;
    pos_ = p;
  }

  Token next() {
    skipWhite();
    Token t;
    t.start = pos_;
    if (pos_ >= v_.size()) return t;
    std::uint8_t c = v_[pos_];
    // Names and plain numbers are most tokens; they are looked for first.
    if (c == '/') {
      ++pos_;
      t.start = pos_;
      skipRegular();
      t.end = pos_;
      t.type = Tok::Name;
      return t;
    }
    if (IsDigit(c)) {
      std::int64_t value = 0;
      if (digits(value)) {
        t.end = pos_;
        t.type = Tok::Int;
        t.num = value;
        return t;
      }
    }
    switch (c) {
      case '[': ++pos_; t.type = Tok::ArrayOpen; return t;
      case ']': ++pos_; t.type = Tok::ArrayClose; return t;
      case '<':
        if (v_.peek(pos_ + 1) == '<') {
          pos_ += 2;
          t.type = Tok::DictOpen;
          return t;
        }
        return hexString();
      case '>':
        if (v_.peek(pos_ + 1) == '>') {
          pos_ += 2;
          t.type = Tok::DictClose;
          return t;
        }
        t.type = Tok::Error;
        return t;
      case '(': return literalString();
      case ')': case '{': case '}':
        t.type = Tok::Error;
        return t;
      default: break;
    }
    skipRegular();
    t.end = pos_;
    if (!number(t)) t.type = Tok::Keyword;
    return t;
  }

  // Reads a token of plain digits at the position, as next() would read it (saturating at
  // INT64_MAX). False, with the position unchanged, when the token there is anything else.
  bool digits(std::int64_t& value) {
    const std::uint8_t* d = v_.data();
    const std::uint64_t n = v_.size();
    std::uint64_t p = pos_;
    // Up to 18 digits cannot pass INT64_MAX; longer numbers saturate.
    const std::uint64_t fast = std::min<std::uint64_t>(n, p + 18);
    std::int64_t ip = 0;
    while (p < fast && IsDigit(d[p])) ip = ip * 10 + (d[p++] - '0');
    while (p < n && IsDigit(d[p])) {
      ip = ip > (INT64_MAX - 9) / 10 ? INT64_MAX : ip * 10 + (d[p] - '0');
      ++p;
    }
    if (p == pos_ || (p < n && IsRegular(d[p]))) return false;
    pos_ = p;
    value = ip;
    return true;
  }

  // After an object number: reads " G R" (a generation of plain digits up to 65535 and the
  // keyword R) and returns 1, or returns 0 with the position unchanged when the tokens there are
  // something else, or -1 (position unchanged) when next() has to decide.
  int reference(std::uint32_t& gen) {
    const std::uint64_t save = pos_;
    skipWhite();
    std::int64_t g = 0;
    if (pos_ >= v_.size() || !IsDigit(v_[pos_])) {
      pos_ = save;
      return -1;
    }
    if (!digits(g)) {
      pos_ = save;
      return -1;
    }
    if (g > 65535) {
      pos_ = save;
      return 0;
    }
    skipWhite();
    const std::uint8_t* d = v_.data();
    const std::uint64_t n = v_.size();
    if (pos_ < n && d[pos_] == 'R' && (pos_ + 1 >= n || !IsRegular(d[pos_ + 1]))) {
      ++pos_;
      gen = static_cast<std::uint32_t>(g);
      return 1;
    }
    pos_ = save;
    return 0;
  }

  bool keywordIs(const Token& t, std::string_view word) const {
    return t.type == Tok::Keyword && t.end - t.start == word.size() && v_.startsWith(t.start, word);
  }

 private:
  bool number(Token& t) {
    std::uint64_t p = t.start;
    bool neg = false;
    if (p < t.end && (v_[p] == '+' || v_[p] == '-')) neg = v_[p++] == '-';
    std::int64_t ip = 0;
    double frac = 0, scale = 1;
    bool digits = false, dot = false;
    for (; p < t.end; ++p) {
      std::uint8_t c = v_[p];
      if (c >= '0' && c <= '9') {
        digits = true;
        if (dot) frac += (c - '0') * (scale /= 10);
        else ip = ip > (INT64_MAX - 9) / 10 ? INT64_MAX : ip * 10 + (c - '0');
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        return false;
      }
    }
    if (!digits) return false;
    if (dot) {
      t.type = Tok::Real;
      t.real = (static_cast<double>(ip) + frac) * (neg ? -1 : 1);
    } else {
      t.type = Tok::Int;
      t.num = neg ? -ip : ip;
    }
    return true;
  }

  Token literalString() {
    Token t;
    t.start = pos_;
    int depth = 0;
    while (pos_ < v_.size()) {
      std::uint8_t c = v_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          t.type = Tok::String;
          t.end = pos_;
          return t;
        }
      }
    }
    t.type = Tok::Error;  // runs past the end
    pos_ = v_.size();
    return t;
  }

  Token hexString() {
    Token t;
    t.start = pos_++;
    while (pos_ < v_.size()) {
      std::uint8_t c = v_[pos_++];
      if (c == '>') {
        t.type = Tok::String;
        t.end = pos_;
        return t;
      }
      if (HexValue(c) < 0 && !IsWhite(c)) break;
    }
    t.type = Tok::Error;
    return t;
  }

  ByteView v_;
  std::uint64_t pos_;
};

std::string DecodeName(const ByteView& v, std::uint64_t start, std::uint64_t end) {
  const char* raw = reinterpret_cast<const char*>(v.data() + start);
  if (!std::memchr(raw, '#', end - start)) return std::string(raw, end - start);
  std::string s;
  s.reserve(end - start);
  for (std::uint64_t p = start; p < end; ++p) {
    std::uint8_t c = v[p];
    if (c == '#' && p + 2 < end + 0 && HexValue(v[p + 1]) >= 0 && HexValue(v[p + 2]) >= 0) {
      s.push_back(static_cast<char>(HexValue(v[p + 1]) * 16 + HexValue(v[p + 2])));
      p += 2;
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

// Dictionary keys the counter reads; the values of all others are passed over unparsed, which
// keeps page dictionaries with large resources cheap.
bool Wanted(std::string_view key) {
  // Sorted by length, so that a key is only compared with the few of its own length.
  static constexpr std::string_view kKeys[] = {
      "N", "W", "ID", "Prev", "Root", "Size", "Type", "Kids", "Index", "First", "Count", "Pages", "Length",
      "Filter", "Colors", "Encrypt", "XRefStm", "Columns", "Predictor", "DecodeParms", "BitsPerComponent"};
  static constexpr struct Range {
    std::uint8_t from[18] = {};
    std::uint8_t to[18] = {};
    constexpr Range() {
      for (std::size_t n = 0; n < 18; ++n) {
        std::uint8_t i = 0;
        while (i < std::size(kKeys) && kKeys[i].size() < n) ++i;
        from[n] = i;
        while (i < std::size(kKeys) && kKeys[i].size() == n) ++i;
        to[n] = i;
      }
    }
  } kRange;
  if (key.size() >= 18) return false;
  for (std::uint8_t i = kRange.from[key.size()]; i < kRange.to[key.size()]; ++i)
    if (kKeys[i][0] == key[0] && std::memcmp(kKeys[i].data(), key.data(), key.size()) == 0) return true;
  return false;
}

// The first position from p on (before n) that holds one of kSkipStops, or n.
std::uint64_t NextSkipStop(const std::uint8_t* d, std::uint64_t p, std::uint64_t n) {
#if defined(__SSE2__)
  // The stops pair up under a mask: ( ) as c & 0xFE == '(', < > as c & 0xFD == '<', [ { as
  // c & 0xDF == '[' and ] } as c & 0xDF == ']'; '%' stands alone.
  const __m128i maskParen = _mm_set1_epi8(static_cast<char>(0xFE)), paren = _mm_set1_epi8('(');
  const __m128i maskAngle = _mm_set1_epi8(static_cast<char>(0xFD)), angle = _mm_set1_epi8('<');
  const __m128i maskCase = _mm_set1_epi8(static_cast<char>(0xDF)), open = _mm_set1_epi8('['),
                close = _mm_set1_epi8(']'), percent = _mm_set1_epi8('%');
  while (n - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
    const __m128i folded = _mm_and_si128(x, maskCase);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(x, maskParen), paren), _mm_cmpeq_epi8(_mm_and_si128(x, maskAngle), angle)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)), _mm_cmpeq_epi8(x, percent)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits) return p + static_cast<unsigned>(__builtin_ctz(bits));
    p += 16;
  }
#endif
  while (p < n && !kSkipStops.c[d[p]]) ++p;
  return p;
}

// Passes over the rest of an array or dictionary whose opening bracket the lexer has just read,
// byte by byte rather than token by token: page objects carry large resource dictionaries that
// the counter never reads. Strings, hex strings and comments are passed whole, so brackets inside
// them do not count. False when it is malformed, nests too deep or runs past the end.
bool SkipNested(Lexer& lx) {
  const ByteView v = lx.view();
  const std::uint8_t* d = v.data();
  const std::uint64_t n = v.size();
  std::uint64_t p = lx.pos();
  int depth = 1;
  while (p < n) {
    // Most bytes are names, numbers and spaces: pass them sixteen at a time where the data allows.
    p = NextSkipStop(d, p, n);
    if (p >= n) break;
    const std::uint8_t c = d[p];
    switch (c) {
      case '[':
        if (++depth > kMaxNesting) return false;
        ++p;
        break;
      case ']':
        --depth;
        ++p;
        break;
      case '<':
        if (p + 1 < n && d[p + 1] == '<') {
          if (++depth > kMaxNesting) return false;
          p += 2;
        } else {
          for (++p; p < n && d[p] != '>'; ++p)
            if (HexValue(d[p]) < 0 && !IsWhite(d[p])) return false;
          if (p >= n) return false;
          ++p;
        }
        break;
      case '>':
        if (p + 1 >= n || d[p + 1] != '>') return false;
        --depth;
        p += 2;
        break;
      case '(': {
        int parens = 0;
        for (;;) {
          if (p >= n) return false;
          const std::uint8_t s = d[p++];
          if (s == '\\') {
            ++p;
          } else if (s == '(') {
            ++parens;
          } else if (s == ')' && --parens == 0) {
            break;
          }
        }
        break;
      }
      case '%':
        while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
        break;
      default:  // ')', '{' and '}' stand in no value
        return false;
    }
    if (depth == 0) {
      lx.seek(p);
      return true;
    }
  }
  return false;
}

// Passes over one value without building it; false when it is malformed or nests too deep.
bool SkipValue(Lexer& lx, const Token& first) {
  switch (first.type) {
    case Tok::ArrayOpen: case Tok::DictOpen: return SkipNested(lx);
    case Tok::ArrayClose: case Tok::DictClose: case Tok::Eof: case Tok::Error: return false;
    case Tok::Int: {
      // "n g R" is one value.
      std::uint32_t gen;
      if (lx.reference(gen) == 1) return true;
      std::uint64_t save = lx.pos();
      Token g = lx.next(), r = lx.next();
      if (g.type != Tok::Int || !lx.keywordIs(r, "R")) lx.seek(save);
      return true;
    }
    default: return true;
  }
}

// Passes over the value that comes next, as SkipValue(lx, lx.next()) would; arrays, dictionaries,
// names and references are recognised from their first bytes, without a token.
bool SkipNextValue(Lexer& lx) {
  lx.skipWhite();
  const ByteView v = lx.view();
  const std::uint64_t p = lx.pos();
  if (p < v.size()) {
    const std::uint8_t c = v[p];
    if (c == '/') {
      lx.seek(p + 1);
      lx.skipRegular();
      return true;
    }
    if (c == '[') {
      lx.seek(p + 1);
      return SkipNested(lx);
    }
    if (c == '<' && v.peek(p + 1) == '<') {
      lx.seek(p + 2);
      return SkipNested(lx);
    }
    std::int64_t value;
    if (IsDigit(c) && lx.digits(value)) {
      Token number;
      number.type = Tok::Int;
      return SkipValue(lx, number);
    }
  }
  return SkipValue(lx, lx.next());
}

// The bytes of a literal string "(...)" or hex string "<...>" that the lexer has checked.
std::string DecodeString(const ByteView& v, std::uint64_t start, std::uint64_t end) {
  std::string s;
  if (end - start < 2) return s;
  const std::uint64_t last = end - 1;  // the closing bracket
  if (v[start] == '<') {
    int high = -1;
    for (std::uint64_t p = start + 1; p < last; ++p) {
      int h = HexValue(v[p]);
      if (h < 0) continue;  // white space
      if (high < 0) {
        high = h;
      } else {
        s.push_back(static_cast<char>(high * 16 + h));
        high = -1;
      }
    }
    if (high >= 0) s.push_back(static_cast<char>(high * 16));  // an odd digit out is followed by 0
    return s;
  }
  for (std::uint64_t p = start + 1; p < last; ++p) {
    std::uint8_t c = v[p];
    if (c == '\\') {
      if (++p >= last) break;
      c = v[p];
      switch (c) {
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case '\r':  // a line break after the backslash continues the string
          if (p + 1 < last && v[p + 1] == '\n') ++p;
          break;
        case '\n': break;
        default:
          if (c >= '0' && c <= '7') {
            int value = c - '0';
            for (int k = 0; k < 2 && p + 1 < last && v[p + 1] >= '0' && v[p + 1] <= '7'; ++k)
              value = value * 8 + (v[++p] - '0');
            s.push_back(static_cast<char>(value & 0xFF));
          } else {
            s.push_back(static_cast<char>(c));  // \( \) \\ and unknown escapes stand for the byte
          }
      }
    } else if (c == '\r') {
      // Any end of line in a string reads as one line feed.
      if (p + 1 < last && v[p + 1] == '\n') ++p;
      s.push_back('\n');
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

// Parses one object starting with token t. Integers followed by "G R" become references. With
// `all`, every key of a dictionary is kept (the encryption dictionary names its own filters).
bool ParseObject(Lexer& lx, const Token& t, Object& out, int depth, bool all = false) {
  if (depth > kMaxNesting) return false;
  const ByteView v = lx.view();
  switch (t.type) {
    case Tok::Int: {
      out.kind = Kind::Int;
      out.num = t.num;
      if (t.num < 0) return true;
      switch (lx.reference(out.gen)) {
        case 1: out.kind = Kind::Ref; return true;
        case 0: return true;
        default: break;
      }
      std::uint64_t save = lx.pos();
      Token g = lx.next();
      if (g.type == Tok::Int && g.num >= 0 && g.num <= 65535) {
        Token r = lx.next();
        if (lx.keywordIs(r, "R")) {
          out.kind = Kind::Ref;
          out.gen = static_cast<std::uint32_t>(g.num);
          return true;
        }
      }
      lx.seek(save);
      return true;
    }
    case Tok::Real: out.kind = Kind::Real; out.real = t.real; return true;
    case Tok::Name: out.kind = Kind::Name; out.name = DecodeName(v, t.start, t.end); return true;
    case Tok::String:
      out.kind = Kind::String;
      out.name = DecodeString(v, t.start, t.end);
      return true;
    case Tok::Keyword:
      if (lx.keywordIs(t, "true") || lx.keywordIs(t, "false")) {
        out.kind = Kind::Bool;
        out.num = lx.keywordIs(t, "true");
        return true;
      }
      if (lx.keywordIs(t, "null")) {
        out.kind = Kind::Null;
        return true;
      }
      return false;
    case Tok::ArrayOpen:
      out.kind = Kind::Array;
      for (;;) {
        Token n = lx.next();
        if (n.type == Tok::ArrayClose) return true;
        out.items.emplace_back();
        if (!ParseObject(lx, n, out.items.back(), depth + 1, all)) return false;
      }
    case Tok::DictOpen:
      out.kind = Kind::Dict;
      for (;;) {
        Token k;
        if (!lx.dictKey(k)) return false;
        if (k.type == Tok::DictClose) return true;
        std::string_view raw(reinterpret_cast<const char*>(v.data() + k.start), k.end - k.start);
        if (!all && !Wanted(raw) && raw.find('#') == std::string_view::npos) {
          if (!SkipNextValue(lx)) return false;
          continue;
        }
        Token n = lx.next();
        std::string key = DecodeName(v, k.start, k.end);
        Object value;
        if (!ParseObject(lx, n, value, depth + 1, all || key == "Encrypt")) return false;
        // A later duplicate key does not replace the first.
        if (!out.get(key)) out.entries.push_back(DictEntry{std::move(key), std::move(value)});
      }
    default: return false;
  }
}

bool Inflate(const std::uint8_t* in, std::uint64_t inLen, StreamBytes& out, std::uint64_t limit) {
  z_stream z{};
  // A plain zlib header (deflate, no preset dictionary) is stepped over and the data inflated raw:
  // the trailing checksum costs more than the rest of the count and tells nothing the counter
  // needs.
  std::uint64_t consumed = 0;
  if (inLen >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && !(in[1] & 0x20) && (in[0] * 256 + in[1]) % 31 == 0) {
    if (inflateInit2(&z, -15) != Z_OK) return false;
    consumed = 2;
  } else if (inflateInit(&z) != Z_OK) {
    return false;
  }
  // The data is inflated straight into `out`, which grows as needed; one byte past the limit is
  // room enough to tell that the data would pass it.
  const std::uint64_t room = SatAdd(limit, 1);
  std::uint64_t size = 0;
  out.resize(static_cast<std::size_t>(
      std::min<std::uint64_t>(room, std::max<std::uint64_t>({16384, SatMul(inLen, 8), out.capacity()}))));
  int rc = Z_OK;
  bool ok = true;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && consumed < inLen) {
      std::uint64_t n = std::min<std::uint64_t>(inLen - consumed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in + consumed);
      z.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    if (size == out.size()) {
      if (size >= room) {  // cannot happen: passing the limit ends the loop below
        ok = false;
        break;
      }
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max<std::uint64_t>(SatMul(size, 2), out.capacity()))));
    }
    const std::uint64_t space = std::min<std::uint64_t>(out.size() - size, 1u << 30);
    z.next_out = out.data() + size;
    z.avail_out = static_cast<uInt>(space);
    // Z_FINISH lets zlib skip keeping a copy of its window when the data fits; it reports a lack
    // of room or of input as Z_BUF_ERROR, and inflate is simply called again.
    rc = inflate(&z, Z_FINISH);
    size += space - z.avail_out;
    if (size > limit) rc = Z_MEM_ERROR;  // more data than the limit allows
    if (rc == Z_BUF_ERROR) {
      if (z.avail_out == 0) continue;  // more room needed
      if (z.avail_in == 0) {
        if (consumed >= inLen) break;  // data ends early
        continue;                      // the next piece of input
      }
    }
    if (rc != Z_OK && rc != Z_STREAM_END) {
      ok = false;
      break;
    }
  }
  inflateEnd(&z);
  out.resize(static_cast<std::size_t>(size));
  return ok;
}

// Undoes the PNG predictors (10 to 15) that writers put on cross-reference streams, in place:
// each row of 1 + row bytes becomes row bytes.
bool UnPredict(StreamBytes& data, std::int64_t predictor, std::int64_t columns,
               std::int64_t colors, std::int64_t bits) {
  if (predictor <= 1) return true;
  if (predictor < 10 || columns < 1 || columns > (1 << 20) || colors < 1 || colors > 32 || bits < 1 || bits > 16)
    return false;
  const std::uint64_t bpp = std::max<std::uint64_t>(1, (colors * bits + 7) / 8);
  const std::uint64_t row = (static_cast<std::uint64_t>(columns) * colors * bits + 7) / 8;
  std::uint64_t rows = data.size() / (row + 1);
  std::uint8_t* out = data.data();
  const std::uint8_t* prev = nullptr;  // the previous decoded row, none above the first
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint8_t filter = data[r * (row + 1)];
    std::uint8_t* cur = out + r * row;
    // Shift the row's bytes down over the filter bytes before it; cur never passes its source.
    std::memmove(cur, data.data() + r * (row + 1) + 1, row);
    // Cross-reference streams use "up" nearly always; it and "none" get loops of their own.
    if (filter == 0) {
      // The row stays as it is.
    } else if (filter == 2) {
      if (prev)
        for (std::uint64_t i = 0; i < row; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
    } else {
      for (std::uint64_t i = 0; i < row; ++i) {
        int left = i >= bpp ? cur[i - bpp] : 0, up = prev ? prev[i] : 0, upLeft = prev && i >= bpp ? prev[i - bpp] : 0;
        int x = cur[i];
        switch (filter) {
          case 1: x += left; break;
          case 3: x += (left + up) / 2; break;
          case 4: {
            int pa = std::abs(up - upLeft), pb = std::abs(left - upLeft), pc = std::abs(left + up - 2 * upLeft);
            x += (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
            break;
          }
          default: return false;
        }
        cur[i] = static_cast<std::uint8_t>(x);
      }
    }
    prev = cur;
  }
  data.resize(rows * row);
  return true;
}

// The standard security handler. Keys are derived for the empty user password only: a file that
// opens without a password can be counted, any other cannot.
using Bytes = std::vector<std::uint8_t>;

// The 32 bytes that pad a password (here: stand in for the empty one).
constexpr std::uint8_t kPasswordPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                           0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                           0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

struct Part {
  const void* data;
  std::size_t size;
};

// OpenSSL's libcrypto, loaded the first time an encrypted file needs it: linking it costs every
// count its start-up (relocations and initialisers), though few files are encrypted. `ok` is false
// when it cannot be loaded; such files then cannot be decrypted.
struct Crypto {
  bool ok = false;
#define TALLWICK_CRYPTO_FUNCTIONS(X)                                                                      \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)     \
  X(EVP_md5) X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free)       \
  X(EVP_CIPHER_CTX_set_padding) X(EVP_aes_128_cbc) X(EVP_aes_256_cbc) X(EVP_CipherInit_ex) X(EVP_CipherUpdate) \
  X(EVP_CipherFinal_ex)
#define TALLWICK_CRYPTO_MEMBER(f) decltype(&::f) f = nullptr;
  TALLWICK_CRYPTO_FUNCTIONS(TALLWICK_CRYPTO_MEMBER)
#undef TALLWICK_CRYPTO_MEMBER
};

#define TALLWICK_STRINGIFY2(x) #x
#define TALLWICK_STRINGIFY(x) TALLWICK_STRINGIFY2(x)

const Crypto& LoadCrypto() {
  static const Crypto crypto = [] {
    Crypto c;
    // The library stays loaded for the life of the process.
    void* lib = dlopen("libcrypto.so." TALLWICK_STRINGIFY(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return c;
    bool all = true;
#define TALLWICK_CRYPTO_LOAD(f)                                    \
  c.f = reinterpret_cast<decltype(&::f)>(dlsym(lib, #f)); \
  all = all && c.f;
    TALLWICK_CRYPTO_FUNCTIONS(TALLWICK_CRYPTO_LOAD)
#undef TALLWICK_CRYPTO_LOAD
    c.ok = all;
    return c;
  }();
  return crypto;
}

enum class Md { Md5, Sha256, Sha384, Sha512 };

// The digest of the parts one after another; empty when the digest is not available.
Bytes Digest(Md which, std::initializer_list<Part> parts) {
  Bytes out;
  const Crypto& c = LoadCrypto();
  if (!c.ok) return out;
  const EVP_MD* md = which == Md::Md5      ? c.EVP_md5()
                     : which == Md::Sha256 ? c.EVP_sha256()
                     : which == Md::Sha384 ? c.EVP_sha384()
                                           : c.EVP_sha512();
  EVP_MD_CTX* ctx = c.EVP_MD_CTX_new();
  if (!ctx) return out;
  bool ok = md && c.EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (const Part& p : parts) ok = ok && c.EVP_DigestUpdate(ctx, p.data, p.size) == 1;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (ok && c.EVP_DigestFinal_ex(ctx, buf, &n) == 1) out.assign(buf, buf + n);
  c.EVP_MD_CTX_free(ctx);
  return out;
}

// RC4 is written out here: OpenSSL 3 keeps it in the legacy provider, which need not be loaded.
void Rc4(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[i % keySize]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0, b = 0;
  for (std::size_t k = 0; k < n; ++k) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    out[k] = in[k] ^ s[static_cast<std::uint8_t>(s[a] + s[b])];
  }
}

// AES in CBC mode without padding over whole blocks (n a multiple of 16); the key is 16 or 32
// bytes. False when OpenSSL refuses.
bool AesCbc(bool encrypt, const std::uint8_t* key, std::size_t keySize, const std::uint8_t* iv,
            const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  if (n % 16) return false;
  const Crypto& c = LoadCrypto();
  if (!c.ok) return false;
  EVP_CIPHER_CTX* ctx = c.EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  const EVP_CIPHER* cipher = keySize == 32 ? c.EVP_aes_256_cbc() : c.EVP_aes_128_cbc();
  bool ok = c.EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            c.EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  // OpenSSL takes an int length: large data goes in pieces of whole blocks.
  std::size_t done = 0;
  while (ok && done < n) {
    const int piece = static_cast<int>(std::min<std::size_t>(n - done, 1u << 30));
    int len = 0;
    ok = c.EVP_CipherUpdate(ctx, out + done, &len, in + done, piece) == 1 && len == piece;
    done += static_cast<std::size_t>(piece);
  }
  int tail = 0;
  ok = ok && c.EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && tail == 0;
  c.EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool SameBytes(const Bytes& a, const std::string& b, std::size_t n) {
  return a.size() >= n && b.size() >= n && std::memcmp(a.data(), b.data(), n) == 0;
}

// The file key of revisions 2 to 4 for the empty user password, checked against /U.
bool LegacyFileKey(std::int64_t revision, std::size_t keySize, const std::string& o, const std::string& u,
                   std::uint32_t permissions, const std::string& id, bool encryptMetadata, Bytes& key) {
  if (o.size() < 32 || u.size() < 32) return false;
  const std::uint8_t p[4] = {static_cast<std::uint8_t>(permissions), static_cast<std::uint8_t>(permissions >> 8),
                             static_cast<std::uint8_t>(permissions >> 16), static_cast<std::uint8_t>(permissions >> 24)};
  const std::uint8_t noMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Bytes h = Digest(Md::Md5, {{kPasswordPad, 32}, {o.data(), 32}, {p, 4}, {id.data(), id.size()},
                               {noMetadata, revision >= 4 && !encryptMetadata ? 4u : 0u}});
  if (h.size() != 16) return false;
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) {
      h = Digest(Md::Md5, {{h.data(), keySize}});
      if (h.size() != 16) return false;
    }
  key.assign(h.begin(), h.begin() + keySize);
  // The empty password is the user password when it reproduces /U.
  if (revision == 2) {
    Bytes check(32);
    Rc4(key.data(), keySize, kPasswordPad, 32, check.data());
    return SameBytes(check, u, 32);
  }
  Bytes check = Digest(Md::Md5, {{kPasswordPad, 32}, {id.data(), id.size()}});
  if (check.size() != 16) return false;
  Bytes roundKey(keySize);
  for (int i = 0; i < 20; ++i) {
    for (std::size_t k = 0; k < keySize; ++k) roundKey[k] = static_cast<std::uint8_t>(key[k] ^ i);
    Rc4(roundKey.data(), keySize, check.data(), 16, check.data());
  }
  return SameBytes(check, u, 16);
}

// The hash of revisions 5 and 6 for the empty password and an 8-byte salt (no owner data, which
// only the owner password uses). Revision 6 stirs it with rounds of AES and SHA-2.
bool PasswordHash(std::int64_t revision, const std::uint8_t* salt, std::uint8_t out[32]) {
  Bytes k = Digest(Md::Sha256, {{salt, 8}});
  if (k.size() != 32) return false;
  if (revision == 6) {
    Bytes e;
    for (int round = 0;; ++round) {
      if (round >= 64 && e.back() <= round - 32) break;
      // 64 copies of password, K and owner data: here just K.
      Bytes k1;
      k1.reserve(64 * k.size());
      for (int i = 0; i < 64; ++i) k1.insert(k1.end(), k.begin(), k.end());
      e.resize(k1.size());
      if (!AesCbc(true, k.data(), 16, k.data() + 16, k1.data(), k1.size(), e.data())) return false;
      // The first 16 bytes of E as a number, modulo 3: 256 leaves 1 modulo 3, so the byte sum does.
      unsigned sum = 0;
      for (int i = 0; i < 16; ++i) sum += e[i];
      const Md md = sum % 3 == 0 ? Md::Sha256 : sum % 3 == 1 ? Md::Sha384 : Md::Sha512;
      k = Digest(md, {{e.data(), e.size()}});
      if (k.size() < 32) return false;
    }
  }
  std::memcpy(out, k.data(), 32);
  return true;
}

// The file key of revisions 5 and 6 for the empty user password: /U holds the hash, a validation
// salt and a key salt; the key salt's hash unwraps /UE.
bool AesFileKey(std::int64_t revision, const std::string& u, const std::string& ue, Bytes& key) {
  if (u.size() < 48 || ue.size() < 32) return false;
  const auto* ub = reinterpret_cast<const std::uint8_t*>(u.data());
  std::uint8_t h[32];
  if (!PasswordHash(revision, ub + 32, h) || std::memcmp(h, ub, 32) != 0) return false;
  if (!PasswordHash(revision, ub + 40, h)) return false;
  const std::uint8_t zeroIv[16] = {};
  key.assign(32, 0);
  return AesCbc(false, h, 32, zeroIv, reinterpret_cast<const std::uint8_t*>(ue.data()), 32, key.data());
}

}  // namespace

const Object* Object::get(std::string_view key) const {
  for (const auto& e : entries)
    if (e.first == key) return &e.second;
  return nullptr;
}

PdfReader::PdfReader(ByteView file) : file_(file) { setBudgets(); }

void PdfReader::setBudgets() {
  // A real file is read about once; these bounds stop a hostile one that points many objects at
  // the same bytes, or expands small streams into huge ones, from running away.
  parseBudget_ = SatAdd(SatMul(file_.size(), 16), 1u << 20);
  // The decoding bound leaves room for object streams read again after the cache let them go.
  decodeBudget_ = std::min<std::uint64_t>(kMaxDecoded, std::max<std::uint64_t>(64u << 20, SatMul(file_.size(), 256)));
}

bool PdfReader::spend(std::uint64_t bytes) {
  if (bytes > parseBudget_) return fail("invalid format");
  parseBudget_ -= bytes;
  return true;
}

bool PdfReader::fail(const char* text) {
  if (error_.empty()) error_ = text;
  return false;
}

std::uint64_t PdfReader::maxObject() const {
  // Object numbers are bounded by the file's size (no writer numbers objects that sparsely), so a
  // hostile section cannot make the table huge.
  return std::min<std::uint64_t>(kMaxObjectNumber, SatAdd(SatMul(file_.size(), 4), 1024));
}

void PdfReader::reserve(std::uint64_t end) {
  end = std::min(end, maxObject() + 1);
  if (end > xref_.size()) xref_.resize(end);
}

void PdfReader::setEntry(std::uint64_t num, Entry e) {
  if (num > maxObject()) return;
  if (num >= xref_.size()) xref_.resize(num + 1);
  if (xref_[num].type == 0xFF) xref_[num] = e;  // the newest section wins
}

bool PdfReader::PageCount(std::uint32_t& pages) {
  if (readCrossReferences() && countTree(pages)) return true;
  // Readers open a file whose cross-reference data is wrong (a "startxref" that points elsewhere,
  // objects that moved) by finding its objects in the file; so does the counter. A password is
  // not found that way: an encrypted file stays unread.
  if (error_ == "encrypted") return false;
  const std::string first = error_;
  if (rebuildCrossReferences() && countTree(pages)) return true;
  if (error_ != "encrypted") error_ = first;
  return false;
}

bool PdfReader::readCrossReferences() {
  // The newest cross-reference section is named by "startxref" near the end.
  std::uint64_t size = file_.size();
  std::uint64_t from = size > 1024 ? size - 1024 : 0;
  std::uint64_t found = UINT64_MAX;
  if (size >= 9) {
    for (std::uint64_t p = size - 9;; --p) {
      if (file_.startsWithNoCase(p, "startxref")) {
        found = p;
        break;
      }
      if (p <= from) break;
    }
  }
  if (found == UINT64_MAX) return fail("invalid format");
  Lexer lx(file_, found + 9);
  Token t = lx.next();
  if (t.type != Tok::Int || t.num < 0) return fail("invalid format");
  if (!readXrefChain(static_cast<std::uint64_t>(t.num))) return false;
  if (!haveRoot_ || root_.kind != Kind::Ref) return fail("invalid format");
  return true;
}

bool PdfReader::countTree(std::uint32_t& pages) {
  Object catalog;
  switch (load(root_.num, root_.gen, catalog)) {
    case Load::Missing: return fail("root object not in xrefs");
    case Load::Failed: return false;
    case Load::Ok: break;
  }
  if (catalog.kind != Kind::Dict) return fail("invalid format");
  const Object* type = catalog.get("Type");
  if (!type || !type->isName("Catalog")) return fail("can't confirm dictionary type");
  const Object* pagesRef = catalog.get("Pages");
  if (!pagesRef || pagesRef->kind != Kind::Ref) return fail("invalid format");

  Object rootPages;
  switch (load(pagesRef->num, pagesRef->gen, rootPages)) {
    case Load::Missing: return fail("page object not in xrefs");
    case Load::Failed: return false;
    case Load::Ok: break;
  }
  if (rootPages.kind != Kind::Dict) return fail("invalid format");
  type = rootPages.get("Type");
  if (!type || !type->isName("Pages")) return fail("can't confirm dictionary type");
  const Object* count = rootPages.get("Count");
  if (!count || count->kind != Kind::Int) return fail("page count not in root page object");
  declared_ = count->num;

  // Walk the tree without recursion; a node met twice is a loop or a shared subtree: broken.
  struct Frame {
    Object node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Per object number: 1 = a node of the tree already entered, 2 = a page already read.
  std::vector<std::uint8_t> marks(xref_.size(), 0);
  marks[static_cast<std::size_t>(pagesRef->num)] = 1;  // load() found it, so it is in range
  stack.push_back({std::move(rootPages), 0});
  std::uint64_t leaves = 0;
  Object node;  // reused for every kid, so that its memory is too
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Object* kids = top.node.get("Kids");
    if (!kids || kids->kind != Kind::Array) return fail("invalid format");
    if (top.next >= kids->items.size()) {
      stack.pop_back();
      continue;
    }
    const Object& kid = kids->items[top.next++];
    if (kid.kind != Kind::Ref) return fail("invalid format");
    if (kid.num >= 0 && static_cast<std::uint64_t>(kid.num) < marks.size() && marks[kid.num] == 2) {
      // The same page listed again prints again; no need to read it twice.
      if (++leaves >= UINT32_MAX) return fail("invalid format");
      continue;
    }
    node.clear();
    switch (load(kid.num, kid.gen, node)) {
      case Load::Missing: return fail("page object not in xrefs");
      case Load::Failed: return false;
      case Load::Ok: break;
    }
    if (node.kind != Kind::Dict) return fail("invalid format");
    const Object* kidType = node.get("Type");
    bool isPages = kidType ? kidType->isName("Pages") : node.get("Kids") != nullptr;
    if (kidType && !isPages && !kidType->isName("Page")) return fail("can't confirm dictionary type");
    // load() succeeded, so kid.num indexes the table.
    std::uint8_t& mark = marks[static_cast<std::size_t>(kid.num)];
    if (isPages) {
      if (mark) return fail("invalid format");
      mark = 1;
      stack.push_back({std::move(node), 0});
    } else {
      if (mark == 1) return fail("invalid format");
      mark = 2;
      if (++leaves >= UINT32_MAX) return fail("invalid format");
    }
  }
  pages = static_cast<std::uint32_t>(leaves);
  if (declared_ != static_cast<std::int64_t>(leaves))
    Debug("Plinq.dll!GetTotalPageCount_PDF: root /Count %lld, %u pages in the page tree\n",
          static_cast<long long>(declared_), pages);
  return true;
}

bool PdfReader::readXrefChain(std::uint64_t offset) {
  std::unordered_set<std::uint64_t> visited;
  for (;;) {
    if (!visited.insert(offset).second) break;  // a /Prev loop ends the chain
    if (offset >= file_.size()) return fail("invalid format");
    Lexer lx(file_, offset);
    lx.skipWhite();
    std::uint64_t at = lx.pos();
    Object trailer;
    if (file_.startsWith(at, "xref")) {
      std::uint64_t pos = at + 4;
      if (!readXrefTable(pos, trailer)) return false;
      // A hybrid file keeps newer objects in a stream named by the table's trailer.
      const Object* stm = trailer.get("XRefStm");
      if (stm && stm->kind == Kind::Int && stm->num >= 0) {
        Object ignored;
        if (!readXrefStream(static_cast<std::uint64_t>(stm->num), ignored)) return false;
      }
    } else {
      if (!readXrefStream(at, trailer)) return false;
    }
    if (!haveRoot_) {
      if (const Object* r = trailer.get("Root")) {
        root_ = *r;
        haveRoot_ = true;
      }
    }
    if (!haveEncrypt_) {
      if (const Object* e = trailer.get("Encrypt")) {
        encrypt_ = *e;
        haveEncrypt_ = true;
      }
    }
    if (!haveId_) {
      const Object* id = trailer.get("ID");
      if (id && id->kind == Kind::Array && !id->items.empty() && id->items[0].kind == Kind::String) {
        fileId_ = id->items[0].name;
        haveId_ = true;
      }
    }
    const Object* prev = trailer.get("Prev");
    if (!prev) break;
    if (prev->kind != Kind::Int || prev->num < 0) return fail("invalid format");
    offset = static_cast<std::uint64_t>(prev->num);
  }
  return true;
}

bool PdfReader::rebuildCrossReferences() {
  error_.clear();
  xref_.clear();
  objectStreams_.clear();
  depth_ = 0;
  setBudgets();
  root_ = Object();
  encrypt_ = Object();
  haveRoot_ = haveEncrypt_ = haveId_ = false;
  fileId_.clear();
  cipher_ = Cipher::Unknown;
  fileKey_.clear();
  declared_ = -1;

  // Every "N G obj" whose number and generation stand on their own; a later one in the file
  // replaces an earlier one of the same number, as an appended update does.
  const std::uint8_t* d = file_.data();
  const std::uint64_t n = file_.size();
  struct Found {
    std::uint64_t num, offset;
    std::uint32_t gen;
  };
  std::vector<Found> found;
  auto digitsBack = [&](std::uint64_t end, std::uint64_t most, std::uint64_t& start) {
    start = end;
    while (start > 0 && end - start <= most && IsDigit(d[start - 1])) --start;
    return start < end && end - start <= most;
  };
  auto whiteBack = [&](std::uint64_t end) {
    while (end > 0 && IsWhite(d[end - 1])) --end;
    return end;
  };
  for (std::uint64_t p = file_.find(0, "obj"); p < n; p = file_.find(p + 3, "obj")) {
    if (p + 3 < n && IsRegular(d[p + 3])) continue;
    std::uint64_t genEnd = whiteBack(p), genStart, numStart;
    if (genEnd == p || !digitsBack(genEnd, 5, genStart)) continue;
    std::uint64_t numEnd = whiteBack(genStart);
    if (numEnd == genStart || !digitsBack(numEnd, 10, numStart)) continue;
    if (numStart > 0 && IsRegular(d[numStart - 1])) continue;
    std::uint64_t num = 0, gen = 0;
    for (std::uint64_t k = numStart; k < numEnd; ++k) num = num * 10 + (d[k] - '0');
    for (std::uint64_t k = genStart; k < genEnd; ++k) gen = gen * 10 + (d[k] - '0');
    if (num > maxObject() || gen > 65535) continue;
    found.push_back({num, numStart, static_cast<std::uint32_t>(gen)});
    if (num >= xref_.size()) xref_.resize(num + 1);
    xref_[num] = Entry{numStart, static_cast<std::uint32_t>(gen), 1};
  }

  // Trailers in file order: the dictionaries after "trailer", and cross-reference streams. The
  // surviving objects are looked at once for those, for object streams and for catalogs.
  std::vector<std::pair<std::uint64_t, Object>> trailers;
  for (std::uint64_t p = file_.find(0, "trailer"); p < n; p = file_.find(p + 7, "trailer")) {
    if ((p > 0 && IsRegular(d[p - 1])) || (p + 7 < n && IsRegular(d[p + 7]))) continue;
    Lexer lx(file_, p + 7);
    Token t = lx.next();
    Object dict;
    if (t.type == Tok::DictOpen && ParseObject(lx, t, dict, 0)) trailers.emplace_back(p, std::move(dict));
  }
  std::vector<std::uint32_t> objectStreams;
  const Found* catalog = nullptr;
  for (const Found& f : found) {
    const Entry& e = xref_[f.num];
    if (e.field2 != f.offset) continue;  // replaced later in the file
    Object dict;
    if (!parseIndirect(file_, f.offset, static_cast<std::int64_t>(f.num), f.gen, dict, nullptr)) {
      error_.clear();  // a broken object is left to fail if it is ever needed
      continue;
    }
    const Object* type = dict.kind == Kind::Dict ? dict.get("Type") : nullptr;
    if (!type) continue;
    if (type->isName("XRef")) trailers.emplace_back(f.offset, std::move(dict));
    else if (type->isName("ObjStm") && f.gen == 0 && f.num <= UINT32_MAX) objectStreams.push_back(static_cast<std::uint32_t>(f.num));
    else if (type->isName("Catalog")) catalog = &f;
  }
  std::sort(trailers.begin(), trailers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = trailers.rbegin(); it != trailers.rend(); ++it) {
    const Object& t = it->second;
    const Object* r = t.get("Root");
    if (!haveRoot_ && r && r->kind == Kind::Ref) {
      root_ = *r;
      haveRoot_ = true;
    }
    if (const Object* e = t.get("Encrypt"); !haveEncrypt_ && e) {
      encrypt_ = *e;
      haveEncrypt_ = true;
    }
    const Object* id = t.get("ID");
    if (!haveId_ && id && id->kind == Kind::Array && !id->items.empty() && id->items[0].kind == Kind::String) {
      fileId_ = id->items[0].name;
      haveId_ = true;
    }
  }
  // Objects kept in object streams, where no object of the same number stands in the file.
  for (std::uint32_t stm : objectStreams) {
    const ObjectStream* os = nullptr;
    if (!objectStream(stm, os)) {
      if (error_ == "encrypted") return false;
      error_.clear();
      continue;
    }
    for (std::size_t i = 0; i < os->index.size(); ++i) {
      const std::uint64_t num = os->index[i].first;
      if (num > maxObject() || num == stm) continue;
      if (num >= xref_.size()) xref_.resize(num + 1);
      if (xref_[num].type == 0xFF) xref_[num] = Entry{stm, static_cast<std::uint32_t>(i), 2};
    }
  }
  // No trailer at all: the catalog is found by its type.
  if (!haveRoot_ && catalog) {
    root_.kind = Kind::Ref;
    root_.num = static_cast<std::int64_t>(catalog->num);
    root_.gen = catalog->gen;
    haveRoot_ = true;
  }
  return haveRoot_ ? true : fail("invalid format");
}

bool PdfReader::readXrefTable(std::uint64_t& pos, Object& trailer) {
  Lexer lx(file_, pos);
  for (;;) {
    Token t = lx.next();
    if (lx.keywordIs(t, "trailer")) break;
    if (t.type != Tok::Int || t.num < 0) return fail("invalid format");
    Token n = lx.next();
    if (n.type != Tok::Int || n.num < 0) return fail("invalid format");
    std::uint64_t first = static_cast<std::uint64_t>(t.num), count = static_cast<std::uint64_t>(n.num);
    // Every entry takes at least six bytes ("0 0 n" and a separator).
    if (count > (file_.size() - lx.pos()) / 6) return fail("unexpected end of file");
    reserve(SatAdd(first, count));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Nearly every writer uses the fixed form "nnnnnnnnnn ggggg n"; read that directly.
      lx.skipWhite();
      std::uint64_t p = lx.pos();
      if (file_.has(p, 19) && file_[p + 10] == ' ' && file_[p + 16] == ' ' &&
          (file_[p + 17] == 'n' || file_[p + 17] == 'f') && !IsRegular(file_[p + 18])) {
        std::uint64_t off = 0, gen = 0;
        bool digits = true;
        for (int k = 0; k < 10; ++k) digits &= IsDigit(file_[p + k]), off = off * 10 + (file_[p + k] - '0');
        for (int k = 11; k < 16; ++k) digits &= IsDigit(file_[p + k]), gen = gen * 10 + (file_[p + k] - '0');
        if (digits) {
          Entry e;
          e.type = file_[p + 17] == 'n' ? 1 : 0;
          e.field2 = off;
          e.field3 = static_cast<std::uint32_t>(gen);
          if (e.type == 1 && gen > 65535) return fail("invalid format");
          setEntry(first + i, e);
          lx.seek(p + 18);
          continue;
        }
      }
      Token off = lx.next(), gen = lx.next(), kind = lx.next();
      if (off.type != Tok::Int || gen.type != Tok::Int || off.num < 0 || gen.num < 0)
        return fail("invalid format");
      Entry e;
      if (lx.keywordIs(kind, "n") && gen.num <= 65535) {
        e.type = 1;
      } else if (lx.keywordIs(kind, "f")) {
        e.type = 0;
      } else {
        return fail("invalid format");
      }
      e.field2 = static_cast<std::uint64_t>(off.num);
      e.field3 = static_cast<std::uint32_t>(std::min<std::int64_t>(gen.num, UINT32_MAX));
      setEntry(SatAdd(first, i), e);
    }
  }
  Token d = lx.next();
  if (d.type != Tok::DictOpen || !ParseObject(lx, d, trailer, 0)) return fail("invalid format");
  pos = lx.pos();
  return true;
}

bool PdfReader::readXrefStream(std::uint64_t offset, Object& trailer) {
  std::uint64_t start = 0;
  if (!parseIndirect(file_, offset, -1, -1, trailer, &start)) return false;
  if (trailer.kind != Kind::Dict || start == 0) return fail("invalid format");
  const Object* w = trailer.get("W");
  if (!w || w->kind != Kind::Array || w->items.size() != 3) return fail("invalid format");
  int widths[3];
  for (int i = 0; i < 3; ++i) {
    const Object& x = w->items[i];
    if (x.kind != Kind::Int || x.num < 0 || x.num > 8) return fail("invalid format");
    widths[i] = static_cast<int>(x.num);
  }
  std::uint64_t entrySize = widths[0] + widths[1] + widths[2];
  if (entrySize == 0) return fail("invalid format");
  StreamBytes data;
  if (!streamData(trailer, start, data)) return false;

  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (const Object* index = trailer.get("Index")) {
    if (index->kind != Kind::Array || index->items.size() % 2) return fail("invalid format");
    for (std::size_t i = 0; i < index->items.size(); i += 2) {
      const Object &a = index->items[i], &b = index->items[i + 1];
      if (a.kind != Kind::Int || b.kind != Kind::Int || a.num < 0 || b.num < 0) return fail("invalid format");
      ranges.emplace_back(a.num, b.num);
    }
  } else {
    const Object* size = trailer.get("Size");
    if (!size || size->kind != Kind::Int || size->num < 0) return fail("invalid format");
    ranges.emplace_back(0, size->num);
  }
  std::uint64_t p = 0;
  for (auto [first, count] : ranges) {
    if (SatMul(static_cast<std::uint64_t>(count), entrySize) > data.size() - p) return fail("unexpected end of file");
    reserve(SatAdd(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(count)));
    const std::uint8_t* q = data.data() + p;  // the checks above keep every entry inside data
    p += static_cast<std::uint64_t>(count) * entrySize;
    const std::uint64_t last = maxObject();
    for (std::int64_t i = 0; i < count; ++i) {
      std::uint64_t f0 = 0, f1 = 0, f2 = 0;
      for (int b = 0; b < widths[0]; ++b) f0 = f0 << 8 | *q++;
      for (int b = 0; b < widths[1]; ++b) f1 = f1 << 8 | *q++;
      for (int b = 0; b < widths[2]; ++b) f2 = f2 << 8 | *q++;
      Entry e;
      std::uint64_t type = widths[0] ? f0 : 1;
      if (type > 2) continue;  // unknown types are treated as null objects
      e.type = static_cast<std::uint8_t>(type);
      e.field2 = f1;
      e.field3 = static_cast<std::uint32_t>(std::min<std::uint64_t>(f2, UINT32_MAX));
      if (type == 1 && e.field3 > 65535) return fail("invalid format");
      // setEntry() with the bound worked out once per section
      const std::uint64_t num = static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(i);
      if (num > last) continue;
      if (num >= xref_.size()) xref_.resize(num + 1);
      if (xref_[num].type == 0xFF) xref_[num] = e;  // the newest section wins
    }
  }
  return true;
}

bool PdfReader::parseIndirect(ByteView view, std::uint64_t offset, std::int64_t num, std::int64_t gen,
                              Object& out, std::uint64_t* streamStart, bool allKeys) {
  if (offset >= view.size()) return fail("obj not at expected offset");
  Lexer lx(view, offset);
  Token a = lx.next(), b = lx.next(), o = lx.next();
  if (a.type != Tok::Int || b.type != Tok::Int || !lx.keywordIs(o, "obj") || (num >= 0 && a.num != num) ||
      (gen >= 0 && b.num != gen))
    return fail("obj not at expected offset");
  Token t = lx.next();
  if (!ParseObject(lx, t, out, 0, allKeys)) return fail("invalid format");
  if (!spend(lx.pos() - offset)) return false;
  if (streamStart) {
    *streamStart = 0;
    Token s = lx.next();
    if (out.kind == Kind::Dict && lx.keywordIs(s, "stream")) {
      std::uint64_t p = s.end;
      if (view.peek(p) == '\r') ++p;
      if (view.peek(p) == '\n') ++p;
      *streamStart = p;
    }
  }
  return true;
}

bool PdfReader::resolveInt(const Object* o, std::int64_t& value) {
  if (!o) return false;
  if (o->kind == Kind::Int) {
    value = o->num;
    return true;
  }
  if (o->kind != Kind::Ref) return false;
  Object target;
  if (load(o->num, o->gen, target) != Load::Ok || target.kind != Kind::Int)
    return false;
  value = target.num;
  return true;
}

bool PdfReader::streamData(const Object& dict, std::uint64_t start, StreamBytes& out,
                           std::int64_t cryptNum, std::uint32_t cryptGen) {
  std::int64_t declared;
  if (!resolveInt(dict.get("Length"), declared) || declared < 0) return fail("invalid format");
  std::uint64_t length = static_cast<std::uint64_t>(declared);
  if (!file_.has(start, length)) return fail("unexpected end of file");
  const std::uint8_t* raw = file_.data() + start;
  if (cryptNum >= 0 && !decrypt(static_cast<std::uint32_t>(cryptNum), cryptGen, raw, length)) return false;

  const Object* filter = dict.get("Filter");
  const Object* parms = dict.get("DecodeParms");
  if (filter && filter->kind == Kind::Array) {
    if (filter->items.size() > 1) return fail("invalid format");
    filter = filter->items.empty() ? nullptr : &filter->items[0];
    if (parms && parms->kind == Kind::Array) parms = parms->items.empty() ? nullptr : &parms->items[0];
  }
  if (!filter || filter->kind == Kind::Null) {
    if (length > decodeBudget_) return fail("invalid format");
    decodeBudget_ -= length;
    out.assign(raw, raw + length);
    return true;
  }
  if (!filter->isName("FlateDecode") && !filter->isName("Fl")) return fail("invalid format");
  if (!Inflate(raw, length, out, decodeBudget_)) return fail("invalid format");
  decodeBudget_ -= out.size();
  parseBudget_ = SatAdd(parseBudget_, SatMul(out.size(), 4));
  if (parms && parms->kind == Kind::Dict) {
    auto param = [&](const char* key, std::int64_t def) {
      const Object* o = parms->get(key);
      return o && o->kind == Kind::Int ? o->num : def;
    };
    if (!UnPredict(out, param("Predictor", 1), param("Columns", 1), param("Colors", 1),
                   param("BitsPerComponent", 8)))
      return fail("invalid format");
  }
  return true;
}

bool PdfReader::objectStream(std::uint32_t num, const ObjectStream*& out) {
  for (auto& cached : objectStreams_) {
    if (cached->number == num) {
      cached->lastUse = ++useClock_;
      out = cached.get();
      return true;
    }
  }
  if (num >= xref_.size() || xref_[num].type != 1) return fail("invalid format");
  Object dict;
  std::uint64_t start = 0;
  if (!parseIndirect(file_, xref_[num].field2, num, xref_[num].field3, dict, &start)) return false;
  if (dict.kind != Kind::Dict || start == 0) return fail("invalid format");
  std::int64_t n = 0, first = 0;
  if (!resolveInt(dict.get("N"), n) || !resolveInt(dict.get("First"), first) || n < 0 || first < 0)
    return fail("invalid format");
  // The stream the cache lets go of lends its memory to the new one.
  std::unique_ptr<ObjectStream> os;
  if (objectStreams_.size() >= kCachedStreams) {
    auto oldest = std::min_element(objectStreams_.begin(), objectStreams_.end(),
                                   [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    os = std::move(*oldest);
    objectStreams_.erase(oldest);
    os->number = 0;
    os->index.clear();
  } else {
    os = std::make_unique<ObjectStream>();
  }
  // An encrypted file encrypts its object streams (never its cross-reference streams).
  if (!streamData(dict, start, os->data, num, xref_[num].field3)) return false;
  ByteView v(os->data.data(), os->data.size());
  if (static_cast<std::uint64_t>(first) > v.size() || static_cast<std::uint64_t>(n) > v.size() / 2)
    return fail("invalid format");
  Lexer lx(v, 0);
  os->index.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1024)));
  for (std::int64_t i = 0; i < n; ++i) {
    Token a = lx.next(), b = lx.next();
    if (a.type != Tok::Int || b.type != Tok::Int || a.num < 0 || b.num < 0 || a.num > UINT32_MAX)
      return fail("invalid format");
    os->index.emplace_back(static_cast<std::uint32_t>(a.num), SatAdd(first, b.num));
  }
  os->number = num;
  os->lastUse = ++useClock_;
  out = os.get();
  objectStreams_.push_back(std::move(os));
  return true;
}

PdfReader::Cipher PdfReader::deriveKey() {
  if (!haveEncrypt_) return Cipher::None;
  // The encryption dictionary is a plain object (never in an object stream) or sits in the trailer.
  Object dict;
  if (encrypt_.kind == Kind::Dict) {
    dict = encrypt_;
  } else if (encrypt_.kind == Kind::Ref) {
    const std::int64_t num = encrypt_.num;
    if (num < 0 || static_cast<std::uint64_t>(num) >= xref_.size() || xref_[num].type != 1 ||
        xref_[num].field3 != encrypt_.gen)
      return Cipher::Unusable;
    if (!parseIndirect(file_, xref_[num].field2, num, encrypt_.gen, dict, nullptr, true)) return Cipher::Unusable;
  }
  if (dict.kind != Kind::Dict) return Cipher::Unusable;
  auto integer = [&](const char* key, std::int64_t def, std::int64_t& value) {
    const Object* o = dict.get(key);
    if (!o) {
      value = def;
      return true;
    }
    value = o->num;
    return o->kind == Kind::Int;
  };
  auto string = [&](const char* key) -> std::string {
    const Object* o = dict.get(key);
    return o && o->kind == Kind::String ? o->name : std::string();
  };
  const Object* filter = dict.get("Filter");
  std::int64_t v = 0, r = 0, p = 0, bits = 40;
  if (!filter || !filter->isName("Standard") || !integer("V", 0, v) || !integer("R", 0, r) ||
      !integer("P", 0, p) || !integer("Length", 40, bits))
    return Cipher::Unusable;
  const Object* encryptMetadata = dict.get("EncryptMetadata");
  const bool metadata = !(encryptMetadata && encryptMetadata->kind == Kind::Bool && encryptMetadata->num == 0);

  // Revisions 4 and up name the stream filter; /Identity (the default) leaves streams as they are.
  std::string method = "V2";
  if (v >= 4) {
    const Object* stmF = dict.get("StmF");
    if (!stmF || stmF->isName("Identity")) return Cipher::None;
    if (stmF->kind != Kind::Name) return Cipher::Unusable;
    const Object* filters = dict.get("CF");
    const Object* cf = filters && filters->kind == Kind::Dict ? filters->get(stmF->name) : nullptr;
    const Object* cfm = cf && cf->kind == Kind::Dict ? cf->get("CFM") : nullptr;
    if (!cfm || cfm->kind != Kind::Name) return Cipher::Unusable;
    method = cfm->name;
  }

  if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
    std::size_t size = 5;
    if (v == 2 && r == 3) {
      if (bits < 40 || bits > 128 || bits % 8) return Cipher::Unusable;
      size = static_cast<std::size_t>(bits / 8);
    }
    return LegacyFileKey(r, size, string("O"), string("U"), static_cast<std::uint32_t>(p), fileId_, true, fileKey_)
               ? Cipher::Rc4
               : Cipher::Unusable;
  }
  if (v == 4 && r == 4 && (method == "V2" || method == "AESV2")) {
    if (!LegacyFileKey(r, 16, string("O"), string("U"), static_cast<std::uint32_t>(p), fileId_, metadata, fileKey_))
      return Cipher::Unusable;
    return method == "V2" ? Cipher::Rc4 : Cipher::Aes128;
  }
  if (v == 5 && (r == 5 || r == 6) && method == "AESV3")
    return AesFileKey(r, string("U"), string("UE"), fileKey_) ? Cipher::Aes256 : Cipher::Unusable;
  return Cipher::Unusable;
}

bool PdfReader::decrypt(std::uint32_t num, std::uint32_t gen, const std::uint8_t*& data, std::uint64_t& size) {
  if (cipher_ == Cipher::Unknown) cipher_ = deriveKey();
  if (cipher_ == Cipher::None) return true;
  if (cipher_ == Cipher::Unusable) return fail("encrypted");
  // Revisions 2 to 4 make a key per object from the file key, the object's number and generation
  // (and a salt for AES); revisions 5 and 6 use the file key itself.
  std::uint8_t objectKey[32];
  std::size_t keySize = 32;
  if (cipher_ == Cipher::Aes256) {
    std::memcpy(objectKey, fileKey_.data(), 32);
  } else {
    const std::uint8_t suffix[9] = {static_cast<std::uint8_t>(num),       static_cast<std::uint8_t>(num >> 8),
                                    static_cast<std::uint8_t>(num >> 16), static_cast<std::uint8_t>(gen),
                                    static_cast<std::uint8_t>(gen >> 8),  's', 'A', 'l', 'T'};
    Bytes h = Digest(Md::Md5, {{fileKey_.data(), fileKey_.size()}, {suffix, cipher_ == Cipher::Aes128 ? 9u : 5u}});
    if (h.size() != 16) return fail("invalid format");
    keySize = std::min<std::size_t>(fileKey_.size() + 5, 16);
    std::memcpy(objectKey, h.data(), keySize);
  }
  if (cipher_ == Cipher::Rc4) {
    plain_.resize(size);
    if (size) Rc4(objectKey, keySize, data, size, plain_.data());
  } else {
    // AES: the first block is the initialisation vector, then whole blocks, the last one padded.
    if (size < 16 || (size - 16) % 16) return fail("invalid format");
    plain_.resize(size - 16);
    if (!AesCbc(false, objectKey, keySize, data, data + 16, size - 16, plain_.data())) return fail("invalid format");
    const std::uint8_t pad = plain_.empty() ? 0 : plain_.back();
    if (pad >= 1 && pad <= 16 && pad <= plain_.size()) plain_.resize(plain_.size() - pad);
  }
  data = plain_.data();
  size = plain_.size();
  return true;
}

PdfReader::Load PdfReader::load(std::int64_t num, std::uint32_t gen, Object& out) {
  if (num < 0 || static_cast<std::uint64_t>(num) >= xref_.size() || xref_[num].type == 0xFF || xref_[num].type == 0) return Load::Missing;
  if (depth_ >= kMaxLoadDepth) {
    fail("invalid format");
    return Load::Failed;
  }
  struct Guard {
    int& d;
    explicit Guard(int& depth) : d(depth) { ++d; }
    ~Guard() { --d; }
  } guard(depth_);
  Entry e = xref_[num];
  if (e.type == 1) {
    if (e.field3 != gen) return Load::Missing;
    return parseIndirect(file_, e.field2, num, gen, out, nullptr) ? Load::Ok : Load::Failed;
  }
  if (gen != 0) return Load::Missing;
  if (e.field2 > UINT32_MAX || e.field2 == static_cast<std::uint64_t>(num)) {
    fail("invalid format");
    return Load::Failed;
  }
  const ObjectStream* os;
  if (!objectStream(static_cast<std::uint32_t>(e.field2), os)) return Load::Failed;
  const std::uint32_t wanted = static_cast<std::uint32_t>(num);
  // The index from the xref is the usual place; look the number up when it is not there.
  std::uint64_t offset = UINT64_MAX;
  if (e.field3 < os->index.size() && os->index[e.field3].first == wanted) {
    offset = os->index[e.field3].second;
  } else {
    for (const auto& [n, off] : os->index)
      if (n == wanted) {
        offset = off;
        break;
      }
  }
  ByteView v(os->data.data(), os->data.size());
  if (offset >= v.size()) {
    fail("obj not at expected offset");
    return Load::Failed;
  }
  Lexer lx(v, offset);
  Token t = lx.next();
  if (!ParseObject(lx, t, out, 0) || !spend(lx.pos() - offset)) {
    fail("invalid format");
    return Load::Failed;
  }
  return Load::Ok;
}

}  // namespace tallwick::pdf
