#include "service/counter/SpoolType.h"

#include "service/counter/Gunzip.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace counter {
namespace {

constexpr std::size_t kWindow = 64 * 1024;

bool StartsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct LanguageName {
  const char* pjl;  // as PJL or EJL names it, upper case
  const char* entry;
  const char* name;
};

// Languages a job names in its "ENTER LANGUAGE" line.
const LanguageName kEnterLanguage[] = {
    {"PCLXL", "PCLXL", "PCL XL"},       {"PCL", "PCL", "PCL 5"},          {"POSTSCRIPT", "POSTSCRIPT", "PostScript"},
    {"PDF", "PDF", "PDF"},              {"HPGL2", "HPGL", "HP-GL/2"},      {"HPGL", "HPGL", "HP-GL/2"},
    {"ESC/PAGE", "ESC_PAGE", "ESC/Page"}, {"ESCPAGE", "ESC_PAGE", "ESC/Page"}, {"ESCPAGECOLOR", "ESC_PAGE", "ESC/Page"},
    {"ESC/P", "ESCP2", "ESC/P2"},       {"ESCPR", "ESCP2", "ESC/P2"},      {"QPDL", "QPDL", "QPDL"},
    {"SPL", "QPDL", "QPDL"},            {"HIPERC", "HIPERC", "HIPERC"},    {"RPCS", "RPCS", "RPCS"},
    {"ZJS", "ZJSTREAM", "ZjStream"},    {"LIDIL", "LIDIL", "LIDIL"},       {"HBP", "HBP", "HBP"},
    {"RASTER", "", ""},
};

// The value of an "ENTER LANGUAGE" line in the PJL/EJL header lines, upper case; empty when none.
std::string EnterLanguage(std::string_view header) {
  std::string upper = Upper(header);
  for (std::size_t at = upper.find("ENTER LANGUAGE"); at != std::string::npos;
       at = upper.find("ENTER LANGUAGE", at + 1)) {
    std::size_t p = at + 14;
    while (p < upper.size() && (upper[p] == ' ' || upper[p] == '\t')) ++p;
    if (p >= upper.size() || upper[p] != '=') continue;
    ++p;
    while (p < upper.size() && (upper[p] == ' ' || upper[p] == '\t')) ++p;
    std::size_t e = p;
    while (e < upper.size() && !std::isspace(static_cast<unsigned char>(upper[e])) && upper[e] != ';' &&
           upper[e] != '\0')
      ++e;
    return upper.substr(p, e - p);
  }
  return {};
}

// Skips a UEL and the PJL or EJL lines after it; returns where the data proper starts.
std::size_t SkipJobHeader(std::string_view s) {
  std::size_t p = 0;
  for (;;) {
    while (p < s.size() && (s[p] == 0 || s[p] == '\r' || s[p] == '\n' || s[p] == ' ')) ++p;
    std::string_view rest = s.substr(p);
    if (StartsWith(rest, "\x1B%-12345X")) {
      p += 9;
    } else if (StartsWith(rest, "\x1B\x01@EJL")) {
      p += 2;
    } else if (StartsWith(rest, "@PJL") || StartsWith(rest, "@EJL")) {
      // A header line ends at its line feed; some drivers end the last one with NUL or go
      // straight on with an escape sequence.
      std::size_t end = s.find_first_of(std::string_view("\n\0\x1B", 3), p);
      if (end == std::string_view::npos) return s.size();
      p = s[end] == '\x1B' ? end : end + 1;
    } else {
      return p;
    }
  }
}

std::size_t Be16(std::string_view d, std::size_t at) {
  return at + 1 < d.size() ? (static_cast<unsigned char>(d[at]) << 8 | static_cast<unsigned char>(d[at + 1])) : 0;
}

// Host-based inkjet streams made of "$" packets: PPA packets carry their length at +2 and are
// followed 4 bytes after it; LIDIL packets carry it at +1 and end in a "$" of their own. The
// chain of the first packets tells which one a stream is.
bool PacketChain(std::string_view d, bool lidil) {
  std::size_t p = 0;
  for (int packets = 0; packets < 3; ++packets) {
    if (p >= d.size()) return packets > 0;
    if (d[p] != '$') return false;
    std::size_t len = lidil ? Be16(d, p + 1) : Be16(d, p + 2);
    if (lidil) {
      if (len < 10 || (p + len - 1 < d.size() && d[p + len - 1] != '$')) return false;
      std::size_t data = (p + 4 < d.size() && (d[p + 4] == 7 || d[p + 5] == 4)) ? Be16(d, p + 8) : 0;
      p += len + data;
    } else {
      if (p + 1 >= d.size() || (d[p + 1] != 0 && d[p + 1] != 1)) return false;
      p += len + 4;
    }
  }
  return true;
}

std::size_t Le16(std::string_view d, std::size_t at) {
  return at + 1 < d.size() ? (static_cast<unsigned char>(d[at + 1]) << 8 | static_cast<unsigned char>(d[at])) : 0;
}

// HBP: "@G" blocks with a 24-bit length; the first one must end where the next block or a page
// end ("@F") starts, so text that happens to begin with "@G" stays unknown.
bool HbpBlocks(std::string_view d) {
  if (!StartsWith(d, "@G") || d.size() < 5) return false;
  std::size_t next = 5 + (Be16(d, 2) << 8 | static_cast<unsigned char>(d[4]));
  return next + 1 < d.size() && d[next] == '@' && (d[next + 1] == 'G' || d[next + 1] == 'F');
}

// TCPL opens like PCL with ESC "E", but a copy count follows it, and then commands PCL does not
// have (ESC "T", "P", "U" or "B").
bool TcplStart(std::string_view d) {
  if (!StartsWith(d, "\x1B" "E")) return false;
  std::size_t p = 2;
  while (p < d.size() && std::isdigit(static_cast<unsigned char>(d[p]))) ++p;
  if (p == 2 || p + 2 >= d.size() || d[p + 1] != '\x1B') return false;
  return std::string_view("BPTU").find(d[p + 2]) != std::string_view::npos;
}

// Panasonic: ESC, a 16-bit argument size (below 256 here), a command letter; the first command
// must be followed by a second one at the place its size gives.
bool PanasonicCommands(std::string_view d) {
  std::size_t p = 0;
  for (int commands = 0; commands < 2; ++commands) {
    if (p + 3 >= d.size() || d[p] != '\x1B' || d[p + 2] != 0) return false;
    std::size_t size = static_cast<unsigned char>(d[p + 1]);
    if (size == 0 || !std::isalpha(static_cast<unsigned char>(d[p + 3]))) return false;
    p += 3 + size;
  }
  return true;
}

// Canon CAPT: packets of type, 0, LE16 length of the whole packet; a job opens with its job
// packet (type 1, copies at +8). Three packets in a row, or a chain that ends with the data.
bool CaptPackets(std::string_view d) {
  if (d.size() < 12 || d[0] != 1 || d[1] != 0 || Le16(d, 2) < 10) return false;
  std::size_t p = 0;
  for (int packets = 0; packets < 3; ++packets) {
    if (p == d.size()) return packets >= 2;
    if (p + 4 > d.size() || d[p + 1] != 0 || Le16(d, p + 2) < 4) return false;
    p += Le16(d, p + 2);
  }
  return true;
}

// Photo printer: "INFO" records whose size index (+62, +63) names a row of the record-size table.
bool PhotoRecord(std::string_view d) {
  if (d.size() < 64 || !StartsWith(d, "INFO")) return false;
  constexpr std::uint64_t kRows = 1ull << 3 | 0xFFull << 14 | 0xFull << 30 | 1ull << 35 | 1ull << 37 | 1ull << 39;
  unsigned row = static_cast<unsigned char>(d[63]) + 2u * static_cast<unsigned char>(d[62]);
  return row < 64 && (kRows >> row & 1) != 0;
}

SpoolType FromData(std::string_view d) {
  auto has = [&](std::string_view p) { return StartsWith(d, p); };
  if (has("%!") || has("\x04%!")) return {"POSTSCRIPT", "PostScript"};
  if (has("%PDF-")) return {"PDF", "PDF"};
  // A PCL XL stream header: binding character, blank, "HP-PCL XL".
  if (d.size() > 11 && (d[0] == ')' || d[0] == '(' || d[0] == '\'') && d.substr(1, 10) == " HP-PCL XL") return {"PCLXL", "PCL XL"};
  if (has("JZJZ")) return {"ZJSTREAM", "ZjStream"};
  if (has("\x1B%-98765X")) return {"OKI", "OKI host stream"};
  if (has("$")) {
    if (PacketChain(d, true)) return {"LIDIL", "LIDIL"};
    if (PacketChain(d, false)) return {"PPA", "HP PPA"};
  }
  if (has("OAKT")) return {"OAKT", "OAKT"};
  if (has("ZIMF\xCD\x9A\xA9\xDC")) return {"ZIMF", "ZIMF"};
  if (has("IPDL")) return {"IPDL", "IPDL"};
  if (has("BRJB")) return {"BrotherNCM", "Brother host stream"};
  if (has("\xD4\xEF\xF2")) return {"PrintronixGL", "Printronix graphics"};
  if (PhotoRecord(d)) return {"FijiPhoto", "photo printer stream"};
  if (HbpBlocks(d)) return {"HBP", "HBP"};
  if (CaptPackets(d)) return {"CanonCAPT", "Canon CAPT"};
  if (has("\xA5SLX") || has("\xA5SL2")) return {"TALLYSTREAM", "Tally stream"};
  // Lexmark inkjets: an A5 block, or their own escape commands (ESC * 80/81, ESC * m NUL).
  if (has(std::string_view("\xA5\0", 2)) || has("\x1B*\x80") || has("\x1B*\x81") ||
      has(std::string_view("\x1B*m\0", 4)))
    return {"Lexmark", "Lexmark"};
  if (has("\x1B[K\x02\x00")) return {"CANON", "Canon BJ"};
  if (has("\x1B[sop")) return {"CanonUFR", "Canon UFR"};
  if (PanasonicCommands(d)) return {"PANASONIC", "Panasonic host stream"};
  if (TcplStart(d)) return {"TCPL", "TCPL"};
  // Newer Canon inkjets wrap their BJ data in IVEC job commands (XML).
  if (has("<?xml") && d.substr(0, 4096).find("canon.com/ns/cmd") != std::string_view::npos) return {"CANON", "Canon BJ"};
  if (has("\x1B@") || has("\x1B(R")) return {"ESCP2", "ESC/P2"};
  if (has("\x1D")) return {"ESC_PAGE", "ESC/Page"};
  if (has("IN;") || has("IN ") || has("BP;") || has("BP\"") || has("\x1B%0B") || has("\x1B%-1B") ||
      has("\x1B.("))
    return {"HPGL", "HP-GL/2"};
  // Epson lasers switch from their ESC/P start-up into ESC/Page with ESC z.
  if (has("\x1B") && d.substr(0, 64).find(std::string_view("\x1Bz\0\0", 4)) != std::string_view::npos)
    return {"ESC_PAGE", "ESC/Page"};
  if (has("\x1B")) return {"PCL", "PCL 5"};
  return {};
}

// Plain text that a text-to-printer filter sprinkled with PCL escapes ejects its pages with
// ESC & l 0 h 1 and sends neither raster data nor NUL bytes; the PCL scanner, which looks for a
// driver's page structure, finds no pages in it.
bool IsTextWithPclEjects(std::string_view d) {
  static constexpr std::string_view kEject("\x1B&l0h1", 6);
  if (d.find(kEject) == std::string_view::npos) return false;
  return d.find('\0') == std::string_view::npos && d.find("\x1B*b") == std::string_view::npos &&
         d.find("\x1B*r") == std::string_view::npos;
}

// Kyocera printers take PRESCRIBE commands ahead of the job: "!R!" up to "EXIT;", in either
// case. Returns where the data after such blocks starts, or 0 when the data does not open so.
std::size_t SkipPrescribe(std::string_view d) {
  std::size_t p = 0;
  for (;;) {
    if (d.size() - p < 3 || d[p] != '!' || (d[p + 1] != 'R' && d[p + 1] != 'r') || d[p + 2] != '!') return p;
    const std::string upper = Upper(d.substr(p));
    const std::size_t exit = upper.find("EXIT;");
    if (exit == std::string::npos) return p;
    p += exit + 5;
    while (p < d.size() && (d[p] == '\r' || d[p] == '\n' || d[p] == ' ' || d[p] == '\t')) ++p;
  }
}

}  // namespace

SpoolType DetectSpoolType(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), std::min(size, kWindow));
  std::string_view text = all;
  while (!text.empty() && text.front() == 0) text.remove_prefix(1);

  // Only the job header names the language: a document may quote such a line in its body.
  std::size_t start = SkipJobHeader(text);
  std::string lang = EnterLanguage(text.substr(0, start));
  if (!lang.empty()) {
    for (const auto& l : kEnterLanguage)
      if (lang == l.pjl && *l.entry) return {l.entry, l.name};
  }
  SpoolType t = FromData(text.substr(start));
  if (t.entry.empty()) {
    // PCL after PRESCRIBE blocks, with no PJL header: the PCL scanner passes over the blocks.
    if (std::size_t after = SkipPrescribe(text.substr(start)); after > 0) {
      const SpoolType rest = FromData(text.substr(start + after));
      if (rest.entry == "PCL") t = rest;
    }
  }
  if ((t.entry.empty() || t.entry == "PCL") && IsTextWithPclEjects(text.substr(start)))
    return {"UnixTextPCL", "text with PCL escapes"};
  if (!t.entry.empty()) return t;
  // A job header alone (PJL with nothing known after it) is most likely PCL.
  if (start > 0 && StartsWith(text, "\x1B%-12345X")) return {"PCL", "PCL 5"};
  return {};
}

SpoolType DetectSpoolTypeOfFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string buf(kWindow, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  const auto* data = reinterpret_cast<const std::uint8_t*>(buf.data());
  if (!IsGzip(data, got)) return DetectSpoolType(data, got);
  // Kept compressed as the client sent it: recognised by what it inflates to, which the counter
  // program inflates again to count.
  const std::string start = GunzipStart(data, got, kWindow);
  SpoolType type = DetectSpoolType(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
  if (!type.name.empty()) type.name += " (gzip)";
  return type;
}

}  // namespace counter
