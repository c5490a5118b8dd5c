#pragma once
// Reads a PDF far enough to count its pages: the cross-reference sections (tables and streams,
// following /Prev), object streams, the catalog and the leaves of the page tree. Object streams of
// a file encrypted by the standard security handler are decrypted when an empty user password
// opens it. All state lives in one reader, so any number of readers may run at once.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ByteView.h"

namespace tallwick::pdf {

// Decoded stream data. Growing it leaves the new bytes unset: the decoder writes them at once.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using StreamBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

enum class Kind : std::uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict, Ref };

struct DictEntry;

// One parsed PDF object. A string keeps its bytes in `name`; only the few values the counter
// reads are parsed at all (the file's ID, the encryption dictionary).
struct Object {
  Kind kind = Kind::Null;
  std::int64_t num = 0;   // Int and Bool value, Ref object number
  std::uint32_t gen = 0;  // Ref generation
  double real = 0;
  std::string name;  // Name, or the bytes of a String
  std::vector<Object> items;                           // Array
  std::vector<DictEntry> entries;  // Dict

  // Defined after DictEntry, which must be complete first.
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;

  const Object* get(std::string_view key) const;
  // Back to a fresh Null, keeping the memory it holds.
  void clear();
  bool isName(std::string_view n) const { return kind == Kind::Name && name == n; }
};

// A dictionary's key and value. Its own type, declared ahead of Object: a std::pair naming
// Object inside Object's definition would be instantiated while Object is still incomplete.
struct DictEntry {
  std::string first;
  Object second;
};

inline Object::Object() = default;
inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;

inline void Object::clear() {
  kind = Kind::Null;
  num = 0;
  gen = 0;
  real = 0;
  name.clear();
  items.clear();
  entries.clear();
}

// Where the document's "%PDF-" header starts within the first 64 KiB (after a PJL header, say);
// 0 when it is not found there.
std::uint64_t HeaderOffset(ByteView file);

class PdfReader {
 public:
  explicit PdfReader(ByteView file);

  // Counts the leaves of the page tree. On failure returns false and error() names the reason in
  // the reader's own words ("invalid format", "root object not in xrefs", "encrypted" when an
  // object stream cannot be decrypted without a password, ...).
  bool PageCount(std::uint32_t& pages);
  const std::string& error() const { return error_; }
  // The root /Count of the last successful count, for the note when it differs from the leaves.
  std::int64_t declaredCount() const { return declared_; }

 private:
  struct Entry {
    std::uint64_t field2 = 0;  // offset, or the object stream's number
    std::uint32_t field3 = 0;  // generation, or the index in the object stream
    std::uint8_t type = 0xFF;  // 0xFF unset, 0 free, 1 at an offset, 2 inside an object stream
  };
  struct ObjectStream {
    std::uint32_t number = 0;
    std::uint64_t lastUse = 0;
    StreamBytes data;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> index;  // object number, offset in data
  };
  enum class Load { Ok, Missing, Failed };
  // How object-stream data is encrypted; Unknown until the first object stream is read.
  enum class Cipher : std::uint8_t { Unknown, None, Rc4, Aes128, Aes256, Unusable };

  bool fail(const char* text);
  void setBudgets();
  // The cross-reference sections from "startxref" on, and the trailer's /Root.
  bool readCrossReferences();
  // The table made anew from the objects found in the file, as readers do when the sections are
  // wrong; the newest trailer (or cross-reference stream) gives /Root.
  bool rebuildCrossReferences();
  // Counts the leaves of the page tree under the catalog that /Root names.
  bool countTree(std::uint32_t& pages);
  bool spend(std::uint64_t bytes);
  bool readXrefChain(std::uint64_t offset);
  bool readXrefTable(std::uint64_t& pos, Object& trailer);
  bool readXrefStream(std::uint64_t offset, Object& trailer);
  void setEntry(std::uint64_t num, Entry e);
  void reserve(std::uint64_t end);
  std::uint64_t maxObject() const;
  Load load(std::int64_t num, std::uint32_t gen, Object& out);
  bool parseIndirect(ByteView view, std::uint64_t offset, std::int64_t num, std::int64_t gen, Object& out,
                     std::uint64_t* streamStart, bool allKeys = false);
  // The decoded data of a stream; `cryptNum` >= 0 names the object whose key decrypts it first.
  bool streamData(const Object& dict, std::uint64_t start, StreamBytes& out,
                  std::int64_t cryptNum = -1, std::uint32_t cryptGen = 0);
  Cipher deriveKey();
  bool decrypt(std::uint32_t num, std::uint32_t gen, const std::uint8_t*& data, std::uint64_t& size);
  bool objectStream(std::uint32_t num, const ObjectStream*& out);
  bool resolveInt(const Object* o, std::int64_t& value);

  ByteView file_;
  std::string error_;
  std::vector<Entry> xref_;
  // The object streams decoded last. Writers keep pages in order, so a few suffice, and their
  // memory is reused instead of growing with the file.
  std::vector<std::unique_ptr<ObjectStream>> objectStreams_;
  std::uint64_t useClock_ = 0;
  int depth_ = 0;
  std::uint64_t parseBudget_ = 0;   // bytes of objects still to be parsed in this count
  std::uint64_t decodeBudget_ = 0;  // bytes of streams still to be decoded in this count
  Object root_;
  bool haveRoot_ = false;
  Object encrypt_;            // the trailer's /Encrypt, a reference or a dictionary
  bool haveEncrypt_ = false;
  std::string fileId_;        // first string of the trailer's /ID
  bool haveId_ = false;
  Cipher cipher_ = Cipher::Unknown;
  std::vector<std::uint8_t> fileKey_;
  std::vector<std::uint8_t> plain_;  // decrypted stream data, reused by every stream
  std::int64_t declared_ = -1;
};

}  // namespace tallwick::pdf
