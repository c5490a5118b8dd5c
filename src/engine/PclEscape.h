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
  const ByteView& view_;
  std::uint64_t pos_;
  Kind kind_ = Kind::Sequence;
  std::uint8_t c1_ = 0;
  std::uint8_t group_ = 0;
  bool done_ = false;
  bool lowerCase_ = false;  // the last command was lower case: check for a further pair
  bool cutOff_ = false;
};

}  // namespace tallwick::pcl
