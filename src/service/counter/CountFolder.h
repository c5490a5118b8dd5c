#pragma once
// Where one count happens and who does it. A user's document is parsed by CUPS's own unprivileged
// user, never by root: the service opens the spool files and hands the descriptors over. Each
// count gets a folder of its own, made fresh and removed afterwards (finished, failed or killed):
//
//   <TMPDIR or /tmp>/haldcount.<pid>.XXXXXX   root's, 0711 (<pid>: the service's): the counting
//                                             user can neither rename nor remove it
//     work/                                   the counting user's, 0700: its working folder
//       driver.ppd                            the queue's PPD, written before the folder is handed over
//       tmp/                                  the counting programs' /tmp (CountingChild.h)
//
// Root never opens a path inside "work" once it is handed over: the folder's size is measured and
// the folder removed through descriptors, following no link the counting user may have planted.
// The folders a service left when it was killed go at the first count of the next one.
#include <cstdint>
#include <string>

namespace counter {

// What one count may use. Memory: the counter's own data (the spool file it maps to read does not
// count) and each filter's address space. The size of any one file they write. The whole folder:
// everything kept in it at once. A compressed document
// inflates to at most kInflateRatio times its size (but always kInflateFloor), and never to more
// than kInflateLimit.
constexpr std::uint64_t kMemoryLimit = 2ull << 30;
constexpr std::uint64_t kFileLimit = 2ull << 30;
constexpr std::uint64_t kFolderLimit = 2ull << 30;
constexpr std::uint64_t kInflateLimit = 1ull << 30;
constexpr std::uint64_t kInflateRatio = 100;
constexpr std::uint64_t kInflateFloor = 16ull << 20;

// The most a compressed document of `compressed` bytes may inflate to.
std::uint64_t InflateLimit(std::uint64_t compressed);

// The user that counts documents: CUPS's "lp", which CUPS's own filters read the same documents
// as, else "nobody". False when neither exists.
bool CountingUser(unsigned& uid, unsigned& gid);
// Sets the soft and the hard limit of `resource` (setrlimit) to `value`.
void Limit(int resource, std::uint64_t value);

// Becomes the counting user for good (groups, real, effective and saved ids) and gains no
// privilege by running other programs. Only raw system calls: safe between fork and exec.
// False when a step failed; the process must not go on then.
bool BecomeCountingUser(unsigned uid, unsigned gid);

class CountFolder {
 public:
  // Makes the folder; ok() tells whether that worked.
  CountFolder();
  ~CountFolder();
  CountFolder(const CountFolder&) = delete;
  CountFolder& operator=(const CountFolder&) = delete;

  bool ok() const { return work_ >= 0; }
  // Writes a file into the work folder; only before HandOver.
  bool Put(const std::string& name, const std::string& text);
  // Gives the work folder and its tmp folder to the counting user (as root; otherwise they stay
  // the caller's). False when that failed.
  bool HandOver();

  // Descriptors of the work folder and of its tmp folder, for the counting child.
  int work() const { return work_; }
  int tmp() const { return tmp_; }
  // The tmp folder's path, for a child that cannot have it as its /tmp.
  std::string TmpPath() const { return path_ + "/work/tmp"; }
  // Bytes the work folder holds (allocated blocks, every file however deep); more than `cap`
  // when it holds more entries than a count makes.
  std::uint64_t Usage(std::uint64_t cap) const;

 private:
  std::string path_;
  int top_ = -1, work_ = -1, tmp_ = -1;
};

}  // namespace counter
