#pragma once
// Reader of one PCL escape sequence: ESC, the parameter character, the group character and one or
// more value/command pairs (a combined sequence such as ESC * b 2 m 120 W). The PCL scanner and the
// HP-GL/2 scanner both walk their escapes with it and act on the pairs themselves.
//
// Positions follow the scanners' main loop: position() is the last byte the reader has consumed,
// and the main loop resumes one byte after it.
#include <cstdint>

#include "engine/ByteView.h"

namespace tallwick::pcl {

constexpr std::uint8_t kEsc = 0x1B;

// One value/command pair of a sequence.
struct EscapeParameter {
  std::uint32_t value = 0;  // the digits before the command; '-', '.' and '/' are stepped over; saturates
  std::uint8_t command = 0;  // the command character as it stands (ESC & l 2 a: 'a')
  std::uint64_t at = 0;      // position of the command character
  // A lower-case command that is not followed by ESC: another pair of the same group follows.
  // For a command with data the check is made again after the data (see Next()).
  bool combined = false;
};

// Sends the debug text of a lonely ESC (kept out of line: it is the rare path).
void ReportLonelyEscape();

// Inline, as the scanners call it for every row of raster data.
class EscapeReader {
 public:
  enum class Kind {
    Sequence,      // a sequence follows: call Next() for its pairs
    DoubleEscape,  // ESC ESC: nothing read, the second ESC starts the next sequence
    Lonely,        // ESC with a parameter character PCL sequences do not use; it is consumed
    CutOff,        // the file ends inside the sequence
  };

  // Starts at `esc`, the position of an ESC byte inside `view`. A lonely ESC sends the debug text
  // "Plinq.dll!GetTotalPageCount_PCL: Lonely ESC!\n" (both scanners use that text).
  EscapeReader(const ByteView& view, std::uint64_t esc);

  Kind kind() const { return kind_; }
  // '&', '*', '(', ')' or '%' for a sequence.
  std::uint8_t parameterChar() const { return c1_; }
  // The group character after the parameter character; 0 after '%', which has none.
  std::uint8_t group() const { return group_; }

  // Reads the next value/command pair and moves the position onto its command character. Returns
  // false when the sequence is over or the file ends before a command character (cutOff()). After
  // a lower-case command the sequence goes on unless the byte after the current position (after
  // any data the caller skipped) is ESC: drivers combine data commands (ESC * b 2 m 66 w <data>
  // 66 w <data> ... 0 M), and data that begins with an ESC byte must not end the sequence.
  bool Next(EscapeParameter& p);

  // Steps over `n` bytes of data that follow the current command character. Returns false, and
  // marks the reader cut off, when the data would reach past the end of the file.
  bool SkipData(std::uint64_t n);

  // Moves the position forward to `pos` (a scanner's own walk over data after a command); a
  // position at or past the end marks the reader cut off.
  void MoveTo(std::uint64_t pos);

  // Ends the sequence early, e.g. after a command whose data is not a further pair.
  void Finish() { done_ = true; }

  std::uint64_t position() const { return pos_; }
  // True when the file ended inside the sequence or its data: the scan has nothing more to read.
  bool cutOff() const { return cutOff_; }

 private:
  const ByteView view_;  // a copy: two words, and no aliasing with the position
  std::uint64_t pos_;
  Kind kind_ = Kind::Sequence;
  std::uint8_t c1_ = 0;
  std::uint8_t group_ = 0;
  bool done_ = false;
  bool lowerCase_ = false;  // the last command was lower case: check for a further pair
  bool cutOff_ = false;
};

inline EscapeReader::EscapeReader(const ByteView& view, std::uint64_t esc) : view_(view), pos_(esc) {
  if (!view_.inside(esc + 1)) {
    kind_ = Kind::CutOff;
    cutOff_ = done_ = true;
    return;
  }
  std::uint8_t c1 = view_[esc + 1];
  if (c1 == kEsc) {
    kind_ = Kind::DoubleEscape;
    done_ = true;
    return;
  }
  pos_ = esc + 1;
  if (c1 != '&' && c1 != '*' && c1 != '(' && c1 != ')' && c1 != '%') {
    ReportLonelyEscape();
    kind_ = Kind::Lonely;
    done_ = true;
    return;
  }
  c1_ = c1;
  if (!view_.inside(esc + 2)) {
    kind_ = Kind::CutOff;
    cutOff_ = done_ = true;
    return;
  }
  // '%' has no group character; the byte after it is stepped over like a group all the same
  // (ESC % - 1 2 3 4 5 X, ESC % 0 B).
  pos_ = esc + 2;
  group_ = c1 == '%' ? 0 : view_[esc + 2];
}

inline bool EscapeReader::Next(EscapeParameter& p) {
  if (done_) return false;
  const std::uint64_t size = view_.size();
  const std::uint8_t* d = view_.data();
  if (lowerCase_) {
    // The pair before ended in a lower-case command: go on unless an ESC comes next.
    lowerCase_ = false;
    if (pos_ + 1 >= size || d[pos_ + 1] == kEsc) {
      done_ = true;
      return false;
    }
  }
  std::uint64_t q = pos_ + 1;
  std::uint64_t v = 0;
  while (q < size && d[q] >= 0x2D && d[q] <= 0x39) {
    if (d[q] >= '0') {
      v = v * 10 + (d[q] - '0');
      if (v > UINT32_MAX) v = UINT32_MAX;
    }
    ++q;
  }
  if (q >= size) {
    pos_ = size - 1;
    cutOff_ = done_ = true;
    return false;
  }
  std::uint8_t c = d[q];
  p.value = static_cast<std::uint32_t>(v);
  p.command = c;
  p.at = q;
  p.combined = c >= 'a' && c <= 'z' && q + 1 < size && d[q + 1] != kEsc;
  pos_ = q;
  lowerCase_ = c >= 'a' && c <= 'z';
  done_ = !lowerCase_;
  return true;
}

inline bool EscapeReader::SkipData(std::uint64_t n) {
  std::uint64_t target = SatAdd(pos_, n);
  if (target >= view_.size()) {
    pos_ = view_.size() - 1;
    cutOff_ = done_ = true;
    return false;
  }
  pos_ = target;
  return true;
}

inline void EscapeReader::MoveTo(std::uint64_t pos) {
  if (pos <= pos_) return;
  if (pos >= view_.size()) {
    pos_ = view_.size() - 1;
    cutOff_ = done_ = true;
    return;
  }
  pos_ = pos;
}

}  // namespace tallwick::pcl
