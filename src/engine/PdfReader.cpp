#include "engine/PdfReader.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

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

  void skipWhite() {
    while (pos_ < v_.size()) {
      std::uint8_t c = v_[pos_];
      if (IsWhite(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < v_.size() && v_[pos_] != '\r' && v_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  Token next() {
    skipWhite();
    Token t;
    t.start = pos_;
    if (pos_ >= v_.size()) return t;
    std::uint8_t c = v_[pos_];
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
      case '/': {
        ++pos_;
        t.start = pos_;
        while (pos_ < v_.size() && IsRegular(v_[pos_])) ++pos_;
        t.end = pos_;
        t.type = Tok::Name;
        return t;
      }
      case ')': case '{': case '}':
        t.type = Tok::Error;
        return t;
      default: break;
    }
    while (pos_ < v_.size() && IsRegular(v_[pos_])) ++pos_;
    t.end = pos_;
    if (!number(t)) t.type = Tok::Keyword;
    return t;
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
  static constexpr std::string_view kKeys[] = {
      "Type", "Kids", "Count", "Pages", "Root", "Prev", "XRefStm", "Size", "W", "Index", "Length", "Filter",
      "DecodeParms", "N", "First", "Predictor", "Columns", "Colors", "BitsPerComponent"};
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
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
    const std::uint8_t c = d[p];
    if (kClasses.c[c] != CharClasses::kDelim) {
      ++p;
      continue;
    }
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
      case '/':
        ++p;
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
      std::uint64_t save = lx.pos();
      Token g = lx.next(), r = lx.next();
      if (g.type != Tok::Int || !lx.keywordIs(r, "R")) lx.seek(save);
      return true;
    }
    default: return true;
  }
}

// Parses one object starting with token t. Integers followed by "G R" become references.
bool ParseObject(Lexer& lx, const Token& t, Object& out, int depth) {
  if (depth > kMaxNesting) return false;
  const ByteView v = lx.view();
  switch (t.type) {
    case Tok::Int: {
      out.kind = Kind::Int;
      out.num = t.num;
      if (t.num < 0) return true;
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
    case Tok::String: out.kind = Kind::String; return true;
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
        if (!ParseObject(lx, n, out.items.back(), depth + 1)) return false;
      }
    case Tok::DictOpen:
      out.kind = Kind::Dict;
      for (;;) {
        Token k = lx.next();
        if (k.type == Tok::DictClose) return true;
        if (k.type != Tok::Name) return false;
        Token n = lx.next();
        std::string_view raw(reinterpret_cast<const char*>(v.data() + k.start), k.end - k.start);
        if (raw.find('#') == std::string_view::npos && !Wanted(raw)) {
          if (!SkipValue(lx, n)) return false;
          continue;
        }
        std::string key = DecodeName(v, k.start, k.end);
        Object value;
        if (!ParseObject(lx, n, value, depth + 1)) return false;
        // A later duplicate key does not replace the first.
        if (!out.get(key)) out.entries.emplace_back(std::move(key), std::move(value));
      }
    default: return false;
  }
}

bool Inflate(const std::uint8_t* in, std::uint64_t inLen, std::vector<std::uint8_t>& out, std::uint64_t limit) {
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
  out.clear();
  int rc = Z_OK;
  std::uint8_t buf[16384];
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && consumed < inLen) {
      std::uint64_t n = std::min<std::uint64_t>(inLen - consumed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in + consumed);
      z.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = sizeof buf - z.avail_out;
    if (out.size() + produced > limit) rc = Z_MEM_ERROR;
    else out.insert(out.end(), buf, buf + produced);
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed >= inLen) break;  // data ends early
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return false;
    }
  }
  inflateEnd(&z);
  return true;
}

// Undoes the PNG predictors (10 to 15) that writers put on cross-reference streams, in place:
// each row of 1 + row bytes becomes row bytes.
bool UnPredict(std::vector<std::uint8_t>& data, std::int64_t predictor, std::int64_t columns,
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
    for (std::uint64_t i = 0; i < row; ++i) {
      int left = i >= bpp ? cur[i - bpp] : 0, up = prev ? prev[i] : 0, upLeft = prev && i >= bpp ? prev[i - bpp] : 0;
      int x = cur[i];
      switch (filter) {
        case 0: break;
        case 1: x += left; break;
        case 2: x += up; break;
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
    prev = cur;
  }
  data.resize(rows * row);
  return true;
}

}  // namespace

const Object* Object::get(std::string_view key) const {
  for (const auto& e : entries)
    if (e.first == key) return &e.second;
  return nullptr;
}

PdfReader::PdfReader(ByteView file) : file_(file) {
  // A real file is read about once; these bounds stop a hostile one that points many objects at
  // the same bytes, or expands small streams into huge ones, from running away.
  parseBudget_ = SatAdd(SatMul(file.size(), 16), 1u << 20);
  // The decoding bound leaves room for object streams read again after the cache let them go.
  decodeBudget_ = std::min<std::uint64_t>(kMaxDecoded, std::max<std::uint64_t>(64u << 20, SatMul(file.size(), 256)));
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
    Object node;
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
    const Object* prev = trailer.get("Prev");
    if (!prev) break;
    if (prev->kind != Kind::Int || prev->num < 0) return fail("invalid format");
    offset = static_cast<std::uint64_t>(prev->num);
  }
  return true;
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
  std::vector<std::uint8_t> data;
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
    for (std::int64_t i = 0; i < count; ++i) {
      std::uint64_t f[3];
      for (int k = 0; k < 3; ++k) {
        std::uint64_t x = 0;
        for (int b = 0; b < widths[k]; ++b) x = x << 8 | data[p++];
        f[k] = x;
      }
      Entry e;
      std::uint64_t type = widths[0] ? f[0] : 1;
      if (type > 2) continue;  // unknown types are treated as null objects
      e.type = static_cast<std::uint8_t>(type);
      e.field2 = f[1];
      e.field3 = static_cast<std::uint32_t>(std::min<std::uint64_t>(f[2], UINT32_MAX));
      if (type == 1 && e.field3 > 65535) return fail("invalid format");
      setEntry(static_cast<std::uint64_t>(first) + i, e);
    }
  }
  return true;
}

bool PdfReader::parseIndirect(ByteView view, std::uint64_t offset, std::int64_t num, std::int64_t gen,
                              Object& out, std::uint64_t* streamStart) {
  if (offset >= view.size()) return fail("obj not at expected offset");
  Lexer lx(view, offset);
  Token a = lx.next(), b = lx.next(), o = lx.next();
  if (a.type != Tok::Int || b.type != Tok::Int || !lx.keywordIs(o, "obj") || (num >= 0 && a.num != num) ||
      (gen >= 0 && b.num != gen))
    return fail("obj not at expected offset");
  Token t = lx.next();
  if (!ParseObject(lx, t, out, 0)) return fail("invalid format");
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

bool PdfReader::streamData(const Object& dict, std::uint64_t start, std::vector<std::uint8_t>& out) {
  std::int64_t length;
  if (!resolveInt(dict.get("Length"), length) || length < 0) return fail("invalid format");
  if (!file_.has(start, static_cast<std::uint64_t>(length))) return fail("unexpected end of file");
  const std::uint8_t* raw = file_.data() + start;

  const Object* filter = dict.get("Filter");
  const Object* parms = dict.get("DecodeParms");
  if (filter && filter->kind == Kind::Array) {
    if (filter->items.size() > 1) return fail("invalid format");
    filter = filter->items.empty() ? nullptr : &filter->items[0];
    if (parms && parms->kind == Kind::Array) parms = parms->items.empty() ? nullptr : &parms->items[0];
  }
  if (!filter || filter->kind == Kind::Null) {
    if (static_cast<std::uint64_t>(length) > decodeBudget_) return fail("invalid format");
    decodeBudget_ -= static_cast<std::uint64_t>(length);
    out.assign(raw, raw + length);
    return true;
  }
  if (!filter->isName("FlateDecode") && !filter->isName("Fl")) return fail("invalid format");
  if (!Inflate(raw, static_cast<std::uint64_t>(length), scratch_, decodeBudget_)) return fail("invalid format");
  out.assign(scratch_.begin(), scratch_.end());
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
  auto os = std::make_unique<ObjectStream>();
  if (!streamData(dict, start, os->data)) return false;
  ByteView v(os->data.data(), os->data.size());
  if (static_cast<std::uint64_t>(first) > v.size() || static_cast<std::uint64_t>(n) > v.size() / 2)
    return fail("invalid format");
  Lexer lx(v, 0);
  for (std::int64_t i = 0; i < n; ++i) {
    Token a = lx.next(), b = lx.next();
    if (a.type != Tok::Int || b.type != Tok::Int || a.num < 0 || b.num < 0 || a.num > UINT32_MAX)
      return fail("invalid format");
    os->index.emplace_back(static_cast<std::uint32_t>(a.num), SatAdd(first, b.num));
  }
  os->number = num;
  os->lastUse = ++useClock_;
  if (objectStreams_.size() >= kCachedStreams) {
    auto oldest = std::min_element(objectStreams_.begin(), objectStreams_.end(),
                                   [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    objectStreams_.erase(oldest);
  }
  out = os.get();
  objectStreams_.push_back(std::move(os));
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
