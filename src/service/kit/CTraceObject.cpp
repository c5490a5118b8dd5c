/*
 * Builds trace lines from labels, texts, numbers and bit patterns. The Dump overloads for plain
 * values turn their argument into text and hand it to Print, which assembles the line, cuts it to
 * length and discards it. The on/off flag and the nesting depth are shared by the whole process:
 * each live object adds two to the depth, whatever thread it is on.
 */
#include "service/kit/CTraceObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {
std::atomic<bool> g_traceOn{true};
std::atomic<int> g_nestingDepth{0};
// Limits the text before the newline is added, so a finished line has at most 511 characters.
constexpr std::size_t kMaxTraceText = 510;

// The clamp keeps a negative depth from turning into a huge unsigned length.
CString Indentation() { return CString(static_cast<std::size_t>(std::max(0, g_nestingDepth.load())), ' '); }
}  // namespace

void SetTraceOff() { g_traceOn = false; }
bool CTraceObject::IsTraceOn() { return g_traceOn; }
int CTraceObject::GetNestingDepth() { return g_nestingDepth; }

CTraceObject::CTraceObject(const char* name) : m_name(name ? name : "") {
  g_nestingDepth += 2;
  if (g_traceOn) (void)Indentation();
}

CTraceObject::~CTraceObject() {
  if (g_traceOn) (void)Indentation();
  g_nestingDepth -= 2;
  m_name.clear();
}

void CTraceObject::Print(const char* text) {
  if (!g_traceOn) return;
  CString indent = Indentation();
  CString line = m_name + " : " + (text ? text : "");
  if (line.size() > kMaxTraceText) line.resize(kMaxTraceText);
  line += '\n';
  // Trace lines have no destination in this system.
  (void)indent;
  (void)line;
}

// The sign is taken off first so that the "0." test also works for negative values: 0.5 gives
// ".5000000", -0.25 gives "-.2500000", and 12 stays "12.0000000".
CString FormatTraceDouble(double value) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.7f", std::fabs(value));
  CString digits = buf;
  if (digits.rfind("0.", 0) == 0) digits.erase(0, 1);
  return (value < 0 ? "-" : "") + digits;
}

void CTraceObject::DumpFrame(const char* label) {
  CString l = label ? label : "";
  Print((l + " dump:").c_str());
  Print(("End of " + l + " dump.").c_str());
}

void CTraceObject::Dump(const char* label, const void* pointer) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", pointer);
  Print((CString(label ? label : "") + buf).c_str());
}

void CTraceObject::Dump(const char*, const CObject&) {}

void CTraceObject::Dump(const char* label, const char* text) {
  Print((CString(label ? label : "") + (text ? text : "")).c_str());
}

void CTraceObject::Dump(const char* label, double value) {
  Print((CString(label ? label : "") + FormatTraceDouble(value)).c_str());
}

void CTraceObject::Dump(const char* label, unsigned long value) {
  Print((CString(label ? label : "") + std::to_string(value)).c_str());
}

void CTraceObject::Dump(const char* label, long value) {
  Print((CString(label ? label : "") + std::to_string(value)).c_str());
}

void CTraceObject::Dump(const char* label, unsigned int value) { Dump(label, static_cast<unsigned long>(value)); }

void CTraceObject::Dump(const char* label, int value) {
  Print((CString(label ? label : "") + std::to_string(value)).c_str());
}

// Writes the highest bit first, with a space after bits 24, 16 and 8: the value 5 gives "00000000
// 00000000 00000000 00000101".
void CTraceObject::DumpBits(const char* label, DWORD value) {
  CString bits;
  for (int bit = 31; bit >= 0; --bit) {
    bits += (value >> bit) & 1 ? '1' : '0';
    if (bit == 24 || bit == 16 || bit == 8) bits += ' ';
  }
  Print((CString(label ? label : "") + bits).c_str());
}
