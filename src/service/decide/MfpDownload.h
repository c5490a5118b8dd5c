#pragma once
// The job log a multifunction printer keeps of its own: fetched over a raw TCP connection with PJL
// (the device uploads its log file, an XML document with one Job element per job) and parsed piece
// by piece as it arrives, keeping the copies made at the device that are newer than the last one
// already charged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mfp {

// One copy job made at the device.
struct MfpJobEntry {
  std::string user;
  std::int64_t time = 0;  // seconds since 1970, from the device's local date and time
  std::uint32_t pages = 0;
  std::uint32_t copies = 0;
  std::string paperSize;
  std::uint8_t duplex = 0;  // 0 only when the device says "NO"

  bool operator==(const MfpJobEntry&) const = default;
};

// An element found in a text: where its content starts, how long it is, and the position of the
// end tag's '>' (where the next search goes on).
struct ElementSpan {
  std::size_t contentStart = 0;
  std::size_t contentLength = 0;
  std::size_t end = 0;
};

// The next complete element named `name` (case-sensitive) at or after `from`. Attributes and white
// space inside its tags are allowed, "<name/>" is an empty element, nested elements of the same
// name are counted, comments and CDATA sections are passed over. Nothing when no element of that
// name is complete in the text.
std::optional<ElementSpan> FindElement(std::string_view text, std::string_view name, std::size_t from = 0);

// The content of the first element named `name`, with character references and the five named
// entities decoded and CDATA sections unwrapped; empty when there is none.
std::string ElementText(std::string_view text, std::string_view name);

// Character data as it reads after decoding; an unknown or malformed reference stays as written.
std::string DecodeXmlText(std::string_view text);

// The copier entries of one download, in the order the device lists them.
class CMfpEntryList {
 public:
  // One read takes at most this much; the text kept between reads stays below it, so that the
  // kept text, one read and a terminating NUL fit a 64 KB buffer.
  static constexpr std::size_t kReadSize = 32768;
  static constexpr std::size_t kMaxKept = 32767;
  static constexpr std::chrono::milliseconds kDefaultWait{5000};
  static constexpr std::uint16_t kDefaultPort = 9100;
  static constexpr const char* kLogFile = "0:\\iof\\Kalvex\\Kalvex.xml";

  // Connects to `address` ("host" or "host:port", port 9100 when none is given), asks for the
  // device's job log and keeps the copier entries newer than `lastKnown`. False when no connection
  // could be made; true otherwise, also when the device sent nothing.
  bool Download(const std::string& address, std::int64_t lastKnown);

  // How long a read waits for data before the device counts as finished.
  void SetWait(std::chrono::milliseconds wait) { m_wait = wait; }
  const std::vector<MfpJobEntry>& Entries() const { return m_entries; }

 private:
  // Parses the text kept so far plus one read; true when the read ends the device's answer.
  bool Feed(std::string_view read, std::int64_t lastKnown);
  void TakeJob(std::string_view content, std::int64_t lastKnown);
  void BoundKeptText();

  std::vector<MfpJobEntry> m_entries;
  std::string m_kept;
  std::chrono::milliseconds m_wait = kDefaultWait;
};

}  // namespace mfp
