// Throughput of the host-based record streams and the Lexmark dialects on large generated jobs
// (about 64 MB each, made in a temporary folder the first time a benchmark runs). The jobs have
// the shape real drivers write: many pages, each a handful of small records around its raster.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// 64 MiB, 67,108,864 bytes. The generators that loop test the size before each page or group, so
// their jobs pass this mark by less than one group.
constexpr std::size_t kTarget = 64u << 20;

// Most significant byte first: 4096 is written as 00 00 10 00, while LE32 writes it as 00 10 00
// 00.
void BE32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void LE32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void LE16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Compressed raster stand-in: random bytes.
void Raster(Bytes& b, std::size_t n, std::mt19937& rng) {
  // One draw per byte, keeping the low eight bits. Each generator passes one fixed-seed engine
  // along by reference, so a job is the same on every run but its raster differs from record to
  // record.
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(rng()));
}

// Builds a chunked big-endian job. `magic` must hold at least four bytes, because exactly four are
// copied.
Bytes ZjLike(const char* magic, std::uint32_t signature, std::uint32_t copiesTag) {
  std::mt19937 rng(1);
  Bytes b(magic, magic + 4);
  auto chunk = [&](std::uint32_t type, std::size_t data, std::vector<std::pair<std::uint32_t, std::uint32_t>> items) {
    // The length counts the 16-byte head, 12 bytes per item and the data. The page start with four
    // items gives 16 + 48 = 64; a stripe gives 16 + 2016 = 2032.
    BE32(b, static_cast<std::uint32_t>(16 + 12 * items.size() + data));
    BE32(b, type);
    BE32(b, static_cast<std::uint32_t>(items.size()));
    BE32(b, signature);
    for (auto [t, v] : items) BE32(b, 12), BE32(b, t), BE32(b, v);
    Raster(b, data, rng);
  };
  chunk(0, 0, {{0x00020100, 1}, {0x00010100, 0}});
  while (b.size() < kTarget) {
    chunk(2, 0, {{copiesTag, 1}, {0x00070100, 4}, {0x010E0100, 6816}, {0x010D0100, 4760}});
    for (int i = 0; i < 48; ++i) chunk(5, 2016, {});  // JBIG stripes
    chunk(3, 0, {});
  }
  chunk(1, 0, {});
  return b;
}

Bytes Oakt() {
  std::mt19937 rng(2);
  Bytes b;
  // `length` covers the whole record, including the 12 bytes of magic, length and type, so it must
  // be at least 12 or the subtraction below wraps. A shorter `rest` is filled up with zeros.
  auto rec = [&](std::uint32_t type, std::uint32_t length, Bytes rest = {}) {
    b.insert(b.end(), {'O', 'A', 'K', 'T'});
    LE32(b, length), LE32(b, type);
    Bytes body = rest;
    body.resize(length - 12, 0);
    b.insert(b.end(), body.begin(), body.end());
  };
  rec(15, 32);
  while (b.size() < kTarget) {
    rec(20, 16), rec(42, 32, {1, 0, 0, 0}), rec(43, 32);
    for (int i = 0; i < 26; ++i) {
      Bytes rest(20, 0);
      // After the 12-byte head and 20 zeros, this count lands at offset 32 of the record.
      LE32(rest, 1194);  // data bytes, then padding to 16
      rec(60, 64, rest);
      Raster(b, 1194, rng);
      // Six bytes bring 1194 up to 1200, which is 75 × 16.
      b.insert(b.end(), {'P', 'A', 'D', '_', 'P', 'A'});
    }
    rec(21, 16);
  }
  return b;
}

Bytes Zimf() {
  std::mt19937 rng(3);
  Bytes b{'Z', 'I', 'M', 'F'};
  auto rec = [&](std::uint32_t type, std::size_t data) {
    b.insert(b.end(), {0xCD, 0x9A, 0xA9, 0xDC});
    // The head is 4 magic, 4 length, 8 zero and 4 type bytes, 20 in all, so a record with 8192
    // data bytes states 8212.
    LE32(b, static_cast<std::uint32_t>(20 + data));
    b.resize(b.size() + 8, 0);
    LE32(b, type);
    Raster(b, data, rng);
  };
  while (b.size() < kTarget) {
    rec(13, 64);
    for (int i = 0; i < 16; ++i) rec(20, 8192);
  }
  return b;
}

Bytes Capt() {
  std::mt19937 rng(4);
  Bytes b;
  // `length` includes the 4-byte head and must not be below 4. A 4096 packet is A0 00 00 10
  // followed by 4092 random bytes.
  auto packet = [&](std::uint8_t type, std::uint16_t length) {
    b.push_back(type), b.push_back(0);
    LE16(b, length);
    Raster(b, length - 4, rng);
  };
  packet(1, 12);
  while (b.size() < kTarget) {
    packet(2, 16);
    for (int i = 0; i < 64; ++i) packet(0xA0, 4096);
  }
  return b;
}

Bytes Photo() {
  // Sparse in spirit: only the record heads matter; the rest stays zero.
  constexpr std::size_t kA4 = 10276407;
  Bytes b(kA4 * 6 + 64, 0);
  // The bound keeps the write at offset 63 inside the buffer. The 64 extra bytes leave room for a
  // head at 6 × kA4, so seven heads are written, the last with nothing behind it.
  for (std::size_t at = 0; at + 64 <= b.size(); at += kA4) {
    b[at] = 'I', b[at + 1] = 'N', b[at + 2] = 'F', b[at + 3] = 'O';
    b[at + 50] = 1, b[at + 62] = 1, b[at + 63] = 1;
  }
  return b;
}

// Lexmark record dialect: page records and "A" raster records.
Bytes LexmarkRecords() {
  std::mt19937 rng(5);
  Bytes b(20, 0);
  b[0] = 0xA5, b[19] = 'm';
  while (b.size() < kTarget) {
    for (int i = 0; i < 64; ++i) {
      Bytes h{'A', 0x10};
      h.resize(11, 0);
      // These land at offsets 11 and 12 of the 16-byte head, high byte first.
      h.push_back(0x10), h.push_back(0x00);  // 4096 data bytes
      h.resize(16, 0);
      b.insert(b.end(), h.begin(), h.end());
      Raster(b, 4096, rng);
    }
    Bytes page{'1', 0x18};
    page.resize(16, 0);
    b.insert(b.end(), page.begin(), page.end());
  }
  return b;
}

// Lexmark record dialect at its slowest: raster bytes outside any record, walked byte by byte.
Bytes LexmarkUnframed() {
  std::mt19937 rng(9);
  Bytes b(20, 0);
  // The same 20-byte header as in LexmarkRecords, but random bytes follow it directly.
  b[0] = 0xA5, b[19] = 'm';
  Raster(b, kTarget, rng);
  return b;
}

// Lexmark escape dialect (lxm3200 shape): ESC C data blocks between 8-byte commands.
Bytes LexmarkEscapes() {
  std::mt19937 rng(6);
  Bytes b(20, 0);
  b[0] = 0xA5, b[19] = 0x80;
  while (b.size() < kTarget) {
    for (int i = 0; i < 64; ++i) {
      // The bytes 10 00 in the ESC C command give 4096, which must match the raster appended next.
      b.insert(b.end(), {0x1B, 'B', 0, 0, 0, 0, 0, 0, 0x1B, 'C', 0x00, 0x10, 0x00, 0, 0, 0});
      Raster(b, 4096, rng);
    }
    b.insert(b.end(), {0x1B, '"'});
    b.resize(b.size() + 22, 0);
  }
  return b;
}

// Lexmark block dialect: 32-bit length blocks (lex5700 shape), or blocks walked byte by byte
// (c2050 shape, no usable length) when `walked`.
Bytes LexmarkBlocks(bool walked) {
  std::mt19937 rng(walked ? 7 : 8);
  Bytes b{0x1B, '*', 0x80};
  while (b.size() < kTarget) {
    for (int i = 0; i < 16; ++i) {
      // The block's full size: 3 introducer bytes, 4 length bytes, 19 filler bytes and 4096 of
      // raster, 4122 in all.
      std::uint32_t n = 4096 + 26;
      b.insert(b.end(), {0x1B, '*', 4});
      if (walked) {
        // Read as a 32-bit length, these four bytes would be 268,435,457, more than the whole job
        // holds.
        b.push_back(0x10), b.push_back(0x00), b.push_back(0), b.push_back(1);
      } else {
        BE32(b, n);
      }
      b.resize(b.size() + 19, 1);
      Raster(b, 4096, rng);
    }
    b.insert(b.end(), {0x1B, '*', 7, 'e'});
  }
  return b;
}

testutil::TempDir& Scratch() {
  static testutil::TempDir dir;
  return dir;
}

void Register(const char* entry, const char* shape, HRESULT (*fn)(const char*, PageCountResult*),
              std::function<Bytes()> make) {
  std::string name = std::string(entry) + "/generated_" + shape;
  benchmark::RegisterBenchmark(name.c_str(), [fn, make, name](benchmark::State& state) {
    // Shared by all benchmarks registered here, hence the key by name. The library may call this
    // function several times while it settles the iteration count, and the job is then built only
    // once.
    static std::map<std::string, std::pair<std::string, std::int64_t>> files;
    auto it = files.find(name);
    if (it == files.end()) {
      Bytes data = make();
      std::string file = name;
      // Keeps the file directly in the folder: "Lexmark/generated_records" becomes
      // "Lexmark_generated_records".
      for (char& c : file)
        if (c == '/') c = '_';
      std::string path = Scratch().file(file);
      testutil::WriteFile(path, data);
      it = files.emplace(name, std::make_pair(path, static_cast<std::int64_t>(data.size()))).first;
    }
    const auto& [path, size] = it->second;
    // Timing covers this loop only, so building and writing the job above does not count.
    for (auto _ : state) {
      PageCountResult r{};
      benchmark::DoNotOptimize(fn(path.c_str(), &r));
      benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * size);
  })->Unit(benchmark::kMillisecond);
}

int RegisterAll() {
  Register("ZJSTREAM", "jbig_pages", GetTotalPageCount_ZJSTREAM, [] { return ZjLike("JZJZ", 0x5A5A, 0x00040100); });
  Register("TALLYSTREAM", "jbig_pages", GetTotalPageCount_TALLYSTREAM,
           [] { return ZjLike("\xA5SLX", 0xA5A5, 0x01010100); });
  Register("OAKT", "jbig_pages", GetTotalPageCount_OAKT, Oakt);
  Register("ZIMF", "pages", GetTotalPageCount_ZIMF, Zimf);
  Register("CanonCAPT", "pages", GetTotalPageCount_CanonCAPT, Capt);
  Register("FijiPhoto", "a4_prints", GetTotalPageCount_FijiPhoto, Photo);
  Register("Lexmark", "records", GetTotalPageCount_Lexmark, LexmarkRecords);
  Register("Lexmark", "unframed_bytes", GetTotalPageCount_Lexmark, LexmarkUnframed);
  Register("Lexmark", "escapes", GetTotalPageCount_Lexmark, LexmarkEscapes);
  Register("Lexmark", "blocks", GetTotalPageCount_Lexmark, [] { return LexmarkBlocks(false); });
  Register("Lexmark", "walked_blocks", GetTotalPageCount_Lexmark, [] { return LexmarkBlocks(true); });
  return 0;
}

// Initializing this constant runs RegisterAll before main, so the benchmarks are known by the time
// the library selects and runs them.
const int registered = RegisterAll();

}  // namespace
