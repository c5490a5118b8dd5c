/*
 * Walks one escape sequence, keeping the position on the last byte consumed. The constructor reads
 * the fixed head and settles the kind; each Next() then yields one number with its command.
 * Between two calls the caller may move past data with SkipData() or MoveTo(), and the following
 * Next() looks at the byte after that new position to decide whether the sequence goes on.
 */
#include "engine/PclEscape.h"

#include "engine/Frame.h"

namespace tallwick::pcl {

EscapeReader::EscapeReader(const ByteView& view, std::uint64_t esc) : view_(view), pos_(esc) {
  if (!view_.inside(esc + 1)) {
    kind_ = Kind::CutOff;
    cutOff_ = done_ = true;
    return;
  }
  std::uint8_t c1 = view_[esc + 1];
  if (c1 == kEsc) {
    // The position stays on the first ESC, so the main loop resumes at the second.
    kind_ = Kind::DoubleEscape;
    done_ = true;
    return;
  }
  pos_ = esc + 1;
  if (c1 != '&' && c1 != '*' && c1 != '(' && c1 != ')' && c1 != '%') {
    Debug("Plinq.dll!GetTotalPageCount_PCL: Lonely ESC!\n");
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

bool EscapeReader::Next(EscapeParameter& p) {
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
  std::uint32_t v = 0;
  while (q < size && d[q] >= 0x2D && d[q] <= 0x39) {
    if (d[q] >= '0') {
      std::uint32_t digit = d[q] - '0';
      // Tested before multiplying: 429496729 followed by 5 still fits as 4294967295, followed by 6
      // it saturates.
      v = v > (UINT32_MAX - digit) / 10 ? UINT32_MAX : v * 10 + digit;
    }
    ++q;
  }
  if (q >= size) {
    pos_ = size - 1;
    cutOff_ = done_ = true;
    return false;
  }
  std::uint8_t c = d[q];
  p.value = v;
  p.command = c;
  p.at = q;
  p.combined = c >= 'a' && c <= 'z' && q + 1 < size && d[q + 1] != kEsc;
  pos_ = q;
  lowerCase_ = c >= 'a' && c <= 'z';
  done_ = !lowerCase_;
  return true;
}

bool EscapeReader::SkipData(std::uint64_t n) {
  // The target is the last data byte: a command at 10 with 5 bytes ends at 15, which needs a size
  // of at least 16.
  std::uint64_t target = SatAdd(pos_, n);
  if (target >= view_.size()) {
    pos_ = view_.size() - 1;
    cutOff_ = done_ = true;
    return false;
  }
  pos_ = target;
  return true;
}

void EscapeReader::MoveTo(std::uint64_t pos) {
  if (pos <= pos_) return;
  if (pos >= view_.size()) {
    pos_ = view_.size() - 1;
    cutOff_ = done_ = true;
    return;
  }
  pos_ = pos;
}

}  // namespace tallwick::pcl
