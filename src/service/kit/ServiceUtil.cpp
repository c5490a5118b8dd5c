/*
 * Reads the host name and reshapes C strings in buffers the caller owns. No buffer size is passed
 * in, so the caller must provide the room; the two trims write at most the input's length plus its
 * terminator.
 */
#include "service/kit/ServiceUtil.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
constexpr std::size_t kMaxComputerName = 259;

bool ReadComputerName(CString* name) {
  char host[kMaxComputerName + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return false;
  CString text(host, strnlen(host, kMaxComputerName));
  // Without a dot, find returns npos and the whole name stays.
  text = text.substr(0, text.find('.'));
  if (text.empty()) return false;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *name = text;
  return true;
}

std::atomic<bool> g_platformAsked{false};
std::atomic<bool> g_platformIsNT{false};
}  // namespace

HRESULT GetComputerNameText(char* buffer, BYTE withBackslashes) {
  CString name;
  if (!buffer || !ReadComputerName(&name)) return kHrFail;
  CString text = withBackslashes ? "\\\\" + name : name;
  memcpy(buffer, text.c_str(), text.size() + 1);  // at most 2 + 259 + 1 bytes
  return 0;
}

CString GetComputerNameString(BYTE withBackslashes) {
  char buffer[262];
  return GetComputerNameText(buffer, withBackslashes) == 0 ? CString(buffer) : CString();
}

int GetFileNamePart(char* text, char* out) {
  if (!text || !*text) return 0;
  std::size_t len = strlen(text);
  // Walks back to the last separator: "a\b.spl" gives "b.spl", and a trailing separator gives an
  // empty text.
  std::size_t start = len;
  while (start > 0 && text[start - 1] != '\\' && text[start - 1] != '/') --start;
  // memmove: the copy may land on its own input.
  memmove(out ? out : text, text + start, len - start + 1);
  return 0;
}

// The first dot counts, not the last: "a.b.spl" becomes "a".
int StripExtension(char* text, char* out) {
  if (!text) return 0;
  std::size_t len = strcspn(text, ".");
  char* target = out ? out : text;
  memmove(target, text, len);
  target[len] = 0;
  return 0;
}

// The old text is freed before the new one is copied, so `text` must not point into it.
int SetOwnedString(char** owner, const char* text) {
  if (!owner) return 0;
  free(*owner);
  *owner = nullptr;
  if (!text) return 1;
  *owner = strdup(text);
  return 0;
}

BOOL IsWindowsNT() {
  if (!g_platformAsked) {
    // Stored before the asked flag, so a thread that sees the flag also sees the answer.
    g_platformIsNT = true;
    g_platformAsked = true;
  }
  return g_platformIsNT ? TRUE : FALSE;
}
