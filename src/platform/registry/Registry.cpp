/*
 * Keeps keys and typed values in one text file per hive, behind calls in the Windows style that
 * return Win32 error numbers. A handle is a number standing for a hive and a path; outside a batch
 * no tree stays in memory, so a call that needs one resolves the handle, loads the hive and walks
 * to the key again. Reads go through ReadTree and changes through ChangeTree, which choose between
 * the locked file and the calling thread's batch. Changes are self-contained closures because a
 * batch runs them twice: on its own tree, and on the file at commit.
 */
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Counted in bytes and applied to each name of a path, not to the path as a whole.
constexpr std::size_t kMaxKeyNameLen = 255;
constexpr std::size_t kMaxValueNameLen = 16383;
// First line of a hive file. Parse skips it when it matches and otherwise treats the first line as
// an ordinary record, so a file without it still loads.
constexpr const char* kFileMagic = "HALDREG1";

// These values key the batch's std::map, so their order here is the order in which CommitBatch
// writes the hives.
enum class Hive { Machine, User, Users };

struct Value {
  std::string name;
  DWORD type = kRegNone;
  std::vector<std::uint8_t> data;
};

// Children are held by pointer, so a Node* stays good while its siblings are added or removed.
// Values are held directly, so a Value* is lost once the vector grows or an element is erased.
// lastWrite is on the scale of FileTimeNow.
struct Node {
  std::string name;
  std::string className;
  std::uint64_t lastWrite = 0;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<Value> values;
};

using Path = std::vector<std::string>;

// What a handle names. The first `rootDepth` names are the predefined root's own place in its hive
// (HKEY_CLASSES_ROOT is SOFTWARE\Classes of the machine hive): they exist implicitly. Any deeper
// key that has gone makes the handle stale.
struct OpenKey {
  Hive hive;
  Path path;
  std::size_t rootDepth = 0;
};

// Folds case one byte at a time with the current C locale, so names of different byte length are
// never equal.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool LessName(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Counts 100 ns steps since 1601, the FILETIME scale; the constant is the distance from 1601 to
// 1970. One second after the Unix epoch gives 10000000 + 116444736000000000 = 116444736010000000.
std::uint64_t FileTimeNow() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return static_cast<std::uint64_t>(ns / 100) + 116444736000000000ull;
}

// ---- handles --------------------------------------------------------------------------------

std::mutex g_handleMutex;
std::map<HKEY, OpenKey> g_handles;
// Moves forward in steps of 4 (0x100, 0x104, 0x108) and closing a handle does not give its number
// back, so a closed handle is rejected by Resolve instead of naming a newer key. Guarded by
// g_handleMutex, like the table.
HKEY g_nextHandle = 0x100;

// In each entry rootDepth equals the number of names in the path, which makes the whole path
// implicit. Change the two together, or Walk will report an unwritten root as a deleted key.
std::optional<OpenKey> PredefinedRoot(HKEY key) {
  switch (key) {
    case kHKeyLocalMachine: return OpenKey{Hive::Machine, {}, 0};
    case kHKeyClassesRoot: return OpenKey{Hive::Machine, {"SOFTWARE", "Classes"}, 2};
    case kHKeyCurrentUser: return OpenKey{Hive::User, {}, 0};
    case kHKeyUsers: return OpenKey{Hive::Users, {}, 0};
    case kHKeyCurrentConfig:
      return OpenKey{Hive::Machine, {"SYSTEM", "CurrentControlSet", "Hardware Profiles", "Current"}, 4};
    default: return std::nullopt;
  }
}

bool IsUnsupportedRoot(HKEY key) { return key == kHKeyPerformanceData || key == kHKeyDynData; }

// Hands out a copy made under the mutex, so the caller can work on it unlocked while another
// thread closes the handle.
DWORD Resolve(HKEY key, OpenKey* out) {
  if (auto root = PredefinedRoot(key)) {
    *out = *root;
    return kErrorSuccess;
  }
  if (IsUnsupportedRoot(key)) return kErrorNotSupported;
  std::lock_guard lock(g_handleMutex);
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return kErrorInvalidHandle;
  *out = it->second;
  return kErrorSuccess;
}

HKEY NewHandle(OpenKey key) {
  std::lock_guard lock(g_handleMutex);
  HKEY h = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(h, std::move(key));
  return h;
}

// Splits "A\B\C" into its names. A trailing backslash is allowed; an empty name elsewhere or a name
// longer than the registry allows is a bad argument.
DWORD SplitPath(std::string_view text, Path* out) {
  out->clear();
  // Takes off one backslash only: "A\B\" gives A and B, while "A\\" still ends in an empty name
  // and is refused. Both "" and "\" give an empty path, which means the handle's own key.
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return kErrorSuccess;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\\', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // On failure *out may already hold the names before the bad one, so callers must not use it.
    if (part.empty() || part.size() > kMaxKeyNameLen) return kErrorInvalidParameter;
    out->emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return kErrorSuccess;
}

// ---- hive files -----------------------------------------------------------------------------

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// The folder functions read the environment on each call, so a changed variable takes effect with
// the next operation.
std::string HiveFile(Hive hive) {
  switch (hive) {
    case Hive::Machine: return RegistryMachineFolder() + "/machine.reg";
    case Hive::Users: return RegistryMachineFolder() + "/users.reg";
    case Hive::User: return RegistryUserFolder() + "/user.reg";
  }
  return {};
}

// Returns an errno value, 0 for success. "/a/b" makes "/a" and then "/a/b"; searching from pos + 1
// steps over the leading slash.
int MakeFolders(const std::string& folder, mode_t mode) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    // An existing entry of any kind passes here; if it is not a folder, a later open inside it
    // fails.
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Tab and newline separate fields and records in the file, so they must not appear in a name: a
// tab becomes "%09". The percent sign is escaped too ("%25"), or Unescape could not tell it from
// an escape. Backslashes stay as they are, since they separate the names of a key path.
std::string Escape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == '%' || c == 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the sign: "%41" becomes "A", while "%4" at the end or
    // "%zz" is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Keeps empty fields, so a key line with no class name still has four. The views point into the
// caller's text and must not outlive it.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

Node* FindChild(Node& node, std::string_view name) {
  for (auto& c : node.children)
    if (SameName(c->name, name)) return c.get();
  return nullptr;
}

// Does not look for an existing child of that name; callers try FindChild first, which keeps names
// unique within a key.
Node* AddChild(Node& node, std::string_view name) {
  node.children.push_back(std::make_unique<Node>());
  node.children.back()->name = std::string(name);
  return node.children.back().get();
}

Value* FindValue(Node& node, std::string_view name) {
  for (auto& v : node.values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// Parses a hive file. Lines that do not parse are skipped, so one damaged line costs that line only.
void Parse(const std::string& text, Node* root) {
  // Value lines belong to the last key line read, so this pointer carries the state from line to
  // line.
  Node* current = root;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (first) {
      first = false;
      if (line == kFileMagic) continue;
    }
    auto f = SplitTabs(line);
    if (f.size() == 4 && f[0] == "K") {
      Path path;
      if (SplitPath(Unescape(f[1]), &path) != kErrorSuccess) {
        // Without a current key, the values that follow a bad path are dropped instead of landing
        // on the key before it.
        current = nullptr;
        continue;
      }
      Node* n = root;
      for (const auto& part : path) {
        // Missing parents are made on the way, so a key survives even when its parent's own line
        // was lost. A repeated key line reaches the same node and replaces its class and time.
        Node* c = FindChild(*n, part);
        n = c ? c : AddChild(*n, part);
      }
      n->className = Unescape(f[2]);
      n->lastWrite = std::strtoull(std::string(f[3]).c_str(), nullptr, 10);
      current = n;
    } else if (f.size() == 4 && f[0] == "V" && current) {
      std::string_view hex = f[3];
      // Each byte takes two hex digits, so an odd count means that the data is damaged.
      if (hex.size() % 2 != 0) continue;
      Value v;
      v.name = Unescape(f[1]);
      v.type = static_cast<DWORD>(std::strtoul(std::string(f[2]).c_str(), nullptr, 10));
      v.data.reserve(hex.size() / 2);
      bool ok = true;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
          ok = false;
          break;
        }
        v.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      // The value is added once all its digits have parsed, and the first of two values with the
      // same name wins.
      if (!ok || FindValue(*current, v.name)) continue;
      current->values.push_back(std::move(v));
    }
  }
}

// Writes a key, then its values, then its subkeys, because Parse attaches values to the latest key
// line. A value "Port" of type 4 with bytes 01 00 becomes the fields V, Port, 4 and 0100. The root
// itself is written with an empty path.
void Serialise(const Node& node, const std::string& path, std::string* out) {
  static const char hex[] = "0123456789ABCDEF";
  *out += "K\t" + Escape(path) + "\t" + Escape(node.className) + "\t" + std::to_string(node.lastWrite) + "\n";
  for (const auto& v : node.values) {
    *out += "V\t" + Escape(v.name) + "\t" + std::to_string(v.type) + "\t";
    for (std::uint8_t b : v.data) {
      *out += hex[b >> 4];
      *out += hex[b & 15];
    }
    *out += "\n";
  }
  for (const auto& c : node.children) Serialise(*c, path.empty() ? c->name : path + "\\" + c->name, out);
}

DWORD ReadHive(const std::string& file, Node* root) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A hive that was never written reads as an empty tree, not as an error.
  if (fd < 0) return errno == ENOENT ? kErrorSuccess : Win32FromErrno(errno);
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      close(fd);
      return Win32FromErrno(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  Parse(text, root);
  return kErrorSuccess;
}

DWORD WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a full disk; going round again could loop forever.
    if (n <= 0) return Win32FromErrno(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

// Replaces the hive file atomically: a reader sees the old file or the new one, never a mixture,
// and a crash leaves one of the two whole.
DWORD WriteHive(const std::string& file, const Node& root, mode_t mode) {
  std::string text = std::string(kFileMagic) + "\n";
  Serialise(root, "", &text);
  // The temporary file lies beside the hive file, since rename is atomic only within one file
  // system. Two threads of a process would use the same name, so the caller must hold the hive's
  // exclusive lock.
  std::string tmp = file + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Win32FromErrno(errno);
  DWORD err = WriteAll(fd, text);
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (err == kErrorSuccess && fsync(fd) != 0) err = Win32FromErrno(errno);
  close(fd);
  if (err == kErrorSuccess && rename(tmp.c_str(), file.c_str()) != 0) err = Win32FromErrno(errno);
  if (err != kErrorSuccess) {
    unlink(tmp.c_str());
    return err;
  }
  std::string folder = file.substr(0, file.find_last_of('/'));
  // Syncing the folder makes the rename itself last through a crash. A failure here is not
  // reported, because the new file is already in place.
  if (int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return kErrorSuccess;
}

// Runs `fn` on the hive's tree under the hive's lock: shared for reading, exclusive for writing.
// `fn` returns an error number and sets *changed when the tree must be written back.
template <typename Fn>
DWORD WithHive(Hive hive, bool write, Fn fn) {
  // `fn` must not start another operation on the same hive: each call opens the lock file anew,
  // and flock would make a writer wait for itself.
  std::string file = HiveFile(hive);
  std::string folder = file.substr(0, file.find_last_of('/'));
  // The user's hive is private to its owner; the machine's hives can be read by other users, less
  // whatever the umask takes away.
  mode_t mode = hive == Hive::User ? 0600 : 0644;
  if (write) {
    if (int err = MakeFolders(folder, hive == Hive::User ? 0700 : 0755)) return Win32FromErrno(err);
  }
  // The lock lives in a file of its own because WriteHive replaces the hive file. A lock on the
  // hive file would stay with the old inode and not hold back someone who opens the new one.
  int lockFd = open((file + ".lock").c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, mode);
  if (lockFd < 0 && write) return Win32FromErrno(errno);
  // A reader without a lock file (none written yet, or a folder it may not write) reads directly:
  // hive files are only ever replaced whole.
  if (lockFd >= 0) {
    while (flock(lockFd, write ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        int err = errno;
        close(lockFd);
        return Win32FromErrno(err);
      }
    }
  }
  Node root;
  // Read after the lock is taken, so a writer starts from the latest contents. If the read fails,
  // `fn` is not run and nothing is written, so an unreadable hive is not replaced by an empty one.
  DWORD err = ReadHive(file, &root);
  bool changed = false;
  if (err == kErrorSuccess) err = fn(root, &changed);
  // When `fn` fails the tree is thrown away, so half-made changes never reach the file.
  if (err == kErrorSuccess && write && changed) err = WriteHive(file, root, mode);
  if (lockFd >= 0) close(lockFd);  // releases the lock
  return err;
}

// ---- batches -----------------------------------------------------------------------------------

// A change to a hive's tree, holding copies of everything it needs, so that a batch can make it
// again on the file as it is when the batch ends. It sets *changed when the tree changed.
using Change = std::function<DWORD(Node&, bool*)>;

struct BatchHive {
  Node tree;                     // the file as first read in the batch, with the batch's changes
  std::vector<Change> changes;   // in order
};

// `depth` counts the open RegBatch objects of this thread; the trees are kept until it falls back
// to 0.
struct Batch {
  int depth = 0;
  std::map<Hive, BatchHive> hives;
};

// One batch per thread: other threads do not see its pending changes, and a RegBatch must end on
// the thread that began it, or the wrong depth is lowered.
thread_local Batch t_batch;

// The batch's tree of a hive, read from its file the first time.
DWORD BatchTree(Hive hive, BatchHive** out) {
  auto it = t_batch.hives.find(hive);
  if (it == t_batch.hives.end()) {
    BatchHive loaded;
    // The shared lock is held only while loading, so others may write the hive during the batch.
    // That is why CommitBatch repeats the changes on the file and does not save this tree. After a
    // failed load nothing is kept, and the next call tries again.
    if (DWORD err = WithHive(hive, false, [&](Node& root, bool*) -> DWORD {
          loaded.tree = std::move(root);
          return kErrorSuccess;
        }))
      return err;
    it = t_batch.hives.emplace(hive, std::move(loaded)).first;
  }
  *out = &it->second;
  return kErrorSuccess;
}

// Runs a reading `fn` on the hive: the batch's tree inside a batch, else the file.
template <typename Fn>
DWORD ReadTree(Hive hive, Fn fn) {
  if (!t_batch.depth) return WithHive(hive, false, fn);
  BatchHive* b = nullptr;
  if (DWORD err = BatchTree(hive, &b)) return err;
  // Reads walk the tree without creating anything, so there is no change to record.
  bool unused = false;
  return fn(b->tree, &unused);
}

// Makes a change: inside a batch on the batch's tree (kept to be made again at the end), else on
// the file at once.
DWORD ChangeTree(Hive hive, Change change) {
  if (!t_batch.depth) return WithHive(hive, true, change);
  BatchHive* b = nullptr;
  if (DWORD err = BatchTree(hive, &b)) return err;
  bool changed = false;
  const DWORD err = change(b->tree, &changed);
  // Changes that failed or altered nothing are not kept; a batch of such calls does not write the
  // file at all.
  if (err == kErrorSuccess && changed) b->changes.push_back(std::move(change));
  return err;
}

// The end of the outermost batch: each changed hive written once.
DWORD CommitBatch() {
  std::map<Hive, BatchHive> hives;
  // The trees are taken out first, so the thread's next batch starts from the files again,
  // whatever happens below.
  hives.swap(t_batch.hives);
  DWORD first = kErrorSuccess;
  for (auto& [hive, b] : hives) {
    // A hive that was just read needs neither the exclusive lock nor a new file.
    if (b.changes.empty()) continue;
    const DWORD err = WithHive(hive, true, [&](Node& root, bool* changed) -> DWORD {
      for (Change& change : b.changes) {
        bool did = false;
        // A change that no longer applies (its key went meanwhile) is left out.
        if (change(root, &did) == kErrorSuccess && did) *changed = true;
      }
      return kErrorSuccess;
    });
    // The remaining hives are still written after a failure, and the first error is returned.
    // Hives are committed one by one, so one may be saved while another is not.
    if (err != kErrorSuccess && first == kErrorSuccess) first = err;
  }
  return first;
}

// Walks to the key at `path`. A missing name within the root's own place is made when `create` is
// set and otherwise reads as an empty key (null, error 0); a missing name below `staleFrom` means the
// handle's key was deleted (1018); a missing name from there on is absent (2), or made with `create`.
// On success the names in `path` take their stored spelling.
Node* Walk(Node& root, Path& path, std::size_t rootDepth, std::size_t staleFrom, bool create, DWORD* err,
           bool* changed = nullptr) {
  // Take HKEY_CLASSES_ROOT, whose rootDepth is 2, and the path SOFTWARE, Classes, App. When
  // reading, a missing Classes (index 1) gives null with error 0. A missing App (index 2) gives 2
  // if staleFrom is 2, as when opening it from the root, and 1018 if staleFrom is 3, as when using
  // a handle to App.
  Node* n = &root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    Node* c = FindChild(*n, path[i]);
    if (!c) {
      if (!create) {
        *err = i < rootDepth ? kErrorSuccess : i < staleFrom ? kErrorKeyDeleted : kErrorFileNotFound;
        return nullptr;
      }
      // Creating must not bring back a key that the handle named and that was deleted since.
      if (i >= rootDepth && i < staleFrom) {
        *err = kErrorKeyDeleted;
        return nullptr;
      }
      std::uint64_t now = FileTimeNow();
      // Gaining a subkey counts as a write to the parent, so both carry the same time.
      n->lastWrite = now;
      c = AddChild(*n, path[i]);
      c->lastWrite = now;
      if (changed) *changed = true;
    }
    path[i] = c->name;
    n = c;
  }
  *err = kErrorSuccess;
  return n;
}

// The key a handle names, for reading (null and error 0 for an implicit root not yet written) or
// for writing (made when it is an implicit root).
Node* KeyNode(Node& root, OpenKey& key, bool create, DWORD* err, bool* changed = nullptr) {
  // Passing the whole path length as staleFrom means that `create` can make the names of an
  // implicit root, but never a key deleted under its handle.
  return Walk(root, key.path, key.rootDepth, key.path.size(), create, err, changed);
}

// A null `out` asks for the size alone. For a 10-byte value and a *size of 4, *size becomes 10,
// the result is kErrorMoreData and the buffer is left untouched; the caller can then retry with
// enough room.
DWORD CopyOut(const std::vector<std::uint8_t>& data, std::uint8_t* out, DWORD* size) {
  DWORD need = static_cast<DWORD>(data.size());
  if (!out) {
    if (size) *size = need;
    return kErrorSuccess;
  }
  if (!size) return kErrorInvalidParameter;
  if (*size < need) {
    *size = need;
    return kErrorMoreData;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (need) std::memcpy(out, data.data(), need);
  *size = need;
  return kErrorSuccess;
}

std::string LocalHostName() {
  char buf[256] = {};
  // The last byte is left out of the call and stays zero, so a name that was cut short still ends
  // properly.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

std::string RegistryMachineFolder() {
  const char* dir = std::getenv("HALD_REGISTRY_MACHINE_DIR");
  // A variable that is set but empty counts as not set.
  return dir && *dir ? dir : "/var/lib/haldsvc/registry";
}

std::string RegistryUserFolder() {
  const char* dir = std::getenv("HALD_REGISTRY_USER_DIR");
  return dir && *dir ? dir : HomeFolder() + "/.config/haldsvc/registry";
}

DWORD RegOpenKey(HKEY parent, std::string_view subKey, HKEY* result) {
  if (!result) return kErrorInvalidParameter;
  OpenKey key;
  if (DWORD err = Resolve(parent, &key)) return err;
  Path rel;
  if (DWORD err = SplitPath(subKey, &rel)) return err;
  // Names before `base` come from the parent handle and are reported as deleted when missing;
  // names from `base` on were asked for here and are reported as not found.
  std::size_t base = key.path.size();
  key.path.insert(key.path.end(), rel.begin(), rel.end());
  DWORD err = ReadTree(key.hive, [&](Node& root, bool*) -> DWORD {
    DWORD walkErr;
    // Rewrites key.path to the stored spelling, and the new handle keeps that.
    Node* n = Walk(root, key.path, key.rootDepth, base, false, &walkErr);
    // An implicit root that is not yet written gives null with error 0. That is a success when the
    // root itself is opened, but nothing can exist below it, so a named subkey is not found.
    if (!n && walkErr == kErrorSuccess && !rel.empty()) return kErrorFileNotFound;
    return walkErr;
  });
  if (err) return err;
  *result = NewHandle(std::move(key));
  return kErrorSuccess;
}

DWORD RegCreateKey(HKEY parent, std::string_view subKey, std::string_view className, HKEY* result,
                   DWORD* disposition) {
  if (!result) return kErrorInvalidParameter;
  OpenKey key;
  if (DWORD err = Resolve(parent, &key)) return err;
  Path rel;
  if (DWORD err = SplitPath(subKey, &rel)) return err;
  std::size_t base = key.path.size();
  key.path.insert(key.path.end(), rel.begin(), rel.end());
  // What the first run found: whether it made the key, and the names as stored.
  struct Found {
    DWORD how = kRegOpenedExistingKey;
    Path path;
  };
  // Shared, not captured by reference: in a batch the closure runs again at commit, when this
  // call's locals are long gone.
  auto found = std::make_shared<Found>();
  const bool relEmpty = rel.empty();
  DWORD err = ChangeTree(key.hive, [key, base, relEmpty, cls = std::string(className), found](
                                       Node& root, bool* changed) -> DWORD {
    DWORD walkErr;
    Path probe = key.path;
    // Has to be settled before the creating walk below, after which the key exists either way. An
    // unwritten implicit root opened by an empty name counts as existing.
    bool existed = Walk(root, probe, key.rootDepth, base, false, &walkErr) != nullptr ||
                   (walkErr == kErrorSuccess && relEmpty);
    Path path = key.path;
    Node* n = Walk(root, path, key.rootDepth, base, true, &walkErr, changed);
    if (!n) return walkErr;
    if (!existed) {
      // The class goes to a new last key; parents made on the way get none, and an existing key
      // keeps its own.
      n->className = cls;
      found->how = kRegCreatedNewKey;
    }
    found->path = std::move(path);
    return kErrorSuccess;
  });
  if (err) return err;
  if (disposition) *disposition = found->how;
  // Taken from the walk, so the handle has the names as stored and not as the caller typed them.
  key.path = found->path;
  *result = NewHandle(std::move(key));
  return kErrorSuccess;
}

DWORD RegCloseKey(HKEY key) {
  // Predefined roots are not in the table, so closing them succeeds and does nothing.
  if (PredefinedRoot(key) || IsUnsupportedRoot(key)) return kErrorSuccess;
  std::lock_guard lock(g_handleMutex);
  return g_handles.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

DWORD RegDeleteKey(HKEY parent, std::string_view subKey) {
  OpenKey key;
  if (DWORD err = Resolve(parent, &key)) return err;
  Path rel;
  if (DWORD err = SplitPath(subKey, &rel)) return err;
  // An empty name would mean the handle's own key, which cannot be deleted this way.
  if (rel.empty()) return kErrorInvalidParameter;
  std::size_t base = key.path.size();
  key.path.insert(key.path.end(), rel.begin(), rel.end());
  return ChangeTree(key.hive, [key, base](Node& root, bool* changed) -> DWORD {
    Path parentPath(key.path.begin(), key.path.end() - 1);
    DWORD walkErr;
    Node* p = Walk(root, parentPath, key.rootDepth, base, false, &walkErr);
    // Null with error 0 is an implicit root not yet written, which has no subkeys to delete.
    if (!p) return walkErr ? walkErr : kErrorFileNotFound;
    auto it = std::find_if(p->children.begin(), p->children.end(),
                           [&](const auto& c) { return SameName(c->name, key.path.back()); });
    if (it == p->children.end()) return kErrorFileNotFound;
    // A key with subkeys is refused, so a tree has to be deleted from the leaves up. Values do not
    // hinder it and go with the key.
    if (!(*it)->children.empty()) return kErrorAccessDenied;
    // Handles to the key stay in the table. Since they name a path, their next use gives 1018,
    // unless a key of that name has been created again.
    p->children.erase(it);
    p->lastWrite = FileTimeNow();
    *changed = true;
    return kErrorSuccess;
  });
}

DWORD RegSetValue(HKEY hkey, std::string_view name, DWORD type, const std::uint8_t* data, DWORD size) {
  if (!data && size) return kErrorInvalidParameter;
  if (name.size() > kMaxValueNameLen) return kErrorInvalidParameter;
  OpenKey key;
  if (DWORD err = Resolve(hkey, &key)) return err;
  // The caller's bytes are copied because the closure may run again at commit, after the buffer is
  // gone. It is mutable because the walk rewrites key.path.
  return ChangeTree(key.hive, [key, name = std::string(name), type, bytes = std::vector<std::uint8_t>(data, data + size)](
                                   Node& root, bool* changed) mutable -> DWORD {
    DWORD err;
    Node* n = KeyNode(root, key, true, &err, changed);
    if (!n) return err;
    Value* v = FindValue(*n, name);
    if (!v) {
      // A new value goes to the end; an existing one keeps its place and its stored spelling. The
      // pointer is taken after the push, which may move the vector's elements.
      n->values.push_back(Value{name, type, {}});
      v = &n->values.back();
    }
    v->type = type;
    // Copied, not moved: in a batch the second run needs the bytes again.
    v->data = bytes;
    n->lastWrite = FileTimeNow();
    *changed = true;
    return kErrorSuccess;
  });
}

DWORD RegQueryValue(HKEY hkey, std::string_view name, DWORD* type, std::uint8_t* data, DWORD* size) {
  if (data && !size) return kErrorInvalidParameter;
  OpenKey key;
  if (DWORD err = Resolve(hkey, &key)) return err;
  return ReadTree(key.hive, [&](Node& root, bool*) -> DWORD {
    DWORD err;
    Node* n = KeyNode(root, key, false, &err);
    if (!n) return err ? err : kErrorFileNotFound;
    Value* v = FindValue(*n, name);
    if (!v) return kErrorFileNotFound;
    // Set before the copy, so the caller learns the type even when the buffer is too small.
    if (type) *type = v->type;
    return CopyOut(v->data, data, size);
  });
}

DWORD RegDeleteValue(HKEY hkey, std::string_view name) {
  OpenKey key;
  if (DWORD err = Resolve(hkey, &key)) return err;
  return ChangeTree(key.hive, [key, name = std::string(name)](Node& root, bool* changed) mutable -> DWORD {
    DWORD err;
    // Looks without creating, so a failed delete does not write an implicit root into the hive.
    Node* n = KeyNode(root, key, false, &err);
    if (!n) return err ? err : kErrorFileNotFound;
    auto it = std::find_if(n->values.begin(), n->values.end(), [&](const Value& v) { return SameName(v.name, name); });
    if (it == n->values.end()) return kErrorFileNotFound;
    n->values.erase(it);
    n->lastWrite = FileTimeNow();
    *changed = true;
    return kErrorSuccess;
  });
}

DWORD RegEnumKey(HKEY hkey, DWORD index, std::string* name, std::string* className, std::uint64_t* lastWriteTime) {
  OpenKey key;
  if (DWORD err = Resolve(hkey, &key)) return err;
  return ReadTree(key.hive, [&](Node& root, bool*) -> DWORD {
    DWORD err;
    Node* n = KeyNode(root, key, false, &err);
    if (!n) return err ? err : kErrorNoMoreItems;
    std::vector<const Node*> sorted;
    for (const auto& c : n->children) sorted.push_back(c.get());
    // Sorted afresh on each call, so an index holds only while the subkeys stay the same. With A,
    // B and C, deleting A at index 0 puts C at index 1, so a loop that goes on to 1 misses B; keep
    // asking for index 0 when deleting.
    std::sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) { return LessName(a->name, b->name); });
    if (index >= sorted.size()) return kErrorNoMoreItems;
    if (name) *name = sorted[index]->name;
    if (className) *className = sorted[index]->className;
    if (lastWriteTime) *lastWriteTime = sorted[index]->lastWrite;
    return kErrorSuccess;
  });
}

DWORD RegEnumValue(HKEY hkey, DWORD index, std::string* name, DWORD* type, std::uint8_t* data, DWORD* size) {
  if (data && !size) return kErrorInvalidParameter;
  OpenKey key;
  if (DWORD err = Resolve(hkey, &key)) return err;
  return ReadTree(key.hive, [&](Node& root, bool*) -> DWORD {
    DWORD err;
    Node* n = KeyNode(root, key, false, &err);
    if (!n) return err ? err : kErrorNoMoreItems;
    // Values are numbered in stored order, not sorted. Deleting one moves those behind it down by
    // one.
    if (index >= n->values.size()) return kErrorNoMoreItems;
    const Value& v = n->values[index];
    // Name and type are filled in even when the data does not fit and kErrorMoreData is returned.
    if (name) *name = v.name;
    if (type) *type = v.type;
    return CopyOut(v.data, data, size);
  });
}

DWORD RegQueryInfoKey(HKEY hkey, RegKeyInfo* info) {
  if (!info) return kErrorInvalidParameter;
  OpenKey key;
  if (DWORD err = Resolve(hkey, &key)) return err;
  return ReadTree(key.hive, [&](Node& root, bool*) -> DWORD {
    DWORD err;
    Node* n = KeyNode(root, key, false, &err);
    *info = RegKeyInfo{};
    // An unwritten implicit root ends here with error 0 and the cleared info, so it looks like an
    // empty key.
    if (!n) return err;
    info->className = n->className;
    info->subKeys = static_cast<DWORD>(n->children.size());
    for (const auto& c : n->children) {
      // Lengths are in bytes without a terminator, so callers that need one must add room for it.
      info->maxSubKeyLen = std::max<DWORD>(info->maxSubKeyLen, static_cast<DWORD>(c->name.size()));
      info->maxClassLen = std::max<DWORD>(info->maxClassLen, static_cast<DWORD>(c->className.size()));
    }
    info->values = static_cast<DWORD>(n->values.size());
    for (const auto& v : n->values) {
      info->maxValueNameLen = std::max<DWORD>(info->maxValueNameLen, static_cast<DWORD>(v.name.size()));
      info->maxValueLen = std::max<DWORD>(info->maxValueLen, static_cast<DWORD>(v.data.size()));
    }
    info->lastWriteTime = n->lastWrite;
    return kErrorSuccess;
  });
}

// Checks the handle and no more: outside a batch a change is synced to disk before its call
// returns, and inside one it waits for the commit.
DWORD RegFlushKey(HKEY hkey) {
  OpenKey key;
  return Resolve(hkey, &key);
}

RegBatch::RegBatch() { ++t_batch.depth; }

// Any error is lost here; call Commit first where the outcome matters.
RegBatch::~RegBatch() { Commit(); }

DWORD RegBatch::Commit() {
  // Makes a second call harmless, such as the destructor's after an explicit Commit; otherwise the
  // depth would drop twice and end an outer batch early.
  if (!m_open) return kErrorSuccess;
  m_open = false;
  // An inner batch reports success without writing anything; errors from the files reach whoever
  // ends the outermost one.
  if (--t_batch.depth > 0) return kErrorSuccess;
  return CommitBatch();
}

DWORD RegConnectRegistry(const char* computer, HKEY root, HKEY* result) {
  if (!result) return kErrorInvalidParameter;
  if (computer && *computer) {
    std::string_view name(computer);
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    std::string host = LocalHostName();
    // For a host name "ws1.site" this is "ws1", so both forms are accepted, with or without
    // leading backslashes. Without a dot the two are the same.
    std::string shortHost = host.substr(0, host.find('.'));
    if (!SameName(name, host) && !SameName(name, shortHost) && name != "." && !SameName(name, "localhost"))
      return kErrorNotSupported;
  }
  if (IsUnsupportedRoot(root)) return kErrorNotSupported;
  if (!PredefinedRoot(root)) return kErrorInvalidHandle;
  // Gives a new handle with a number of its own, to be closed like any other.
  return RegOpenKey(root, "", result);
}

// These calls refuse without looking at their arguments, so even a bad handle gives
// kErrorNotSupported.
DWORD RegLoadKey(HKEY, std::string_view, std::string_view) { return kErrorNotSupported; }
DWORD RegUnLoadKey(HKEY, std::string_view) { return kErrorNotSupported; }
DWORD RegReplaceKey(HKEY, std::string_view, std::string_view, std::string_view) { return kErrorNotSupported; }
DWORD RegRestoreKey(HKEY, std::string_view, DWORD) { return kErrorNotSupported; }
DWORD RegSaveKey(HKEY, std::string_view) { return kErrorNotSupported; }
DWORD RegGetKeySecurity(HKEY) { return kErrorNotSupported; }
DWORD RegSetKeySecurity(HKEY) { return kErrorNotSupported; }
DWORD RegNotifyChangeKeyValue(HKEY) { return kErrorNotSupported; }

}  // namespace platform
