// Throughput of the ESC/P2 and Canon BJ interpreters on large generated jobs shaped like the
// drivers' output: run-length raster bands, 9-pin bit images and text, and BJ raster planes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

using namespace std::string_literals;

namespace {

constexpr std::size_t kTarget = 48u << 20;

testutil::TempDir& Scratch() {
  static testutil::TempDir dir;
  return dir;
}

void Le16(std::string& s, unsigned v) {
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}

// Low word first, so with Le16 all four bytes go out in ascending order of weight.
void Le32(std::string& s, std::uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

// Run-length coded band of `bytes` bytes: literal runs and repeats, as printers get them.
void RleBand(std::string& s, std::mt19937& rng, unsigned bytes) {
  unsigned left = bytes;
  while (left > 0) {
    // A run is 1 to 128 bytes, cut to what is left, so the band decodes to exactly `bytes` bytes.
    unsigned n = std::min<unsigned>(left, 1 + rng() % 128);
    if (rng() % 3 == 0 && n >= 2) {
      // A repeat of n is coded as 257 - n and one data byte: 2 gives 255, 128 gives 129. A run of
      // 1 would give 256, which does not fit a byte, so it goes out as a literal.
      s += char(257 - n);
      s += char(rng());
    } else {
      s += char(n - 1);
      for (unsigned i = 0; i < n; ++i) s += char(rng());
    }
    left -= n;
  }
}

std::string Escp2Raster() {
  std::mt19937 rng(1);
  // The s suffix keeps the zero bytes; a plain literal would end at the first one. The explicit
  // lengths below do the same.
  std::string s = "\x1b@\x1b(G\x01\x00\x01\x1b(U\x05\x00\x10\x10\x08\x40\x0b"s;
  s += std::string("\x1b(C\x04\x00", 5);
  Le32(s, 2165);
  s += std::string("\x1b(S\x08\x00", 5);
  Le32(s, 1487);
  Le32(s, 2165);
  while (s.size() < kTarget) {
    for (int band = 0; band < 400; ++band) {
      s += std::string("\x1b(v\x04\x00", 5);
      Le32(s, 2);
      for (unsigned plane : {0u, 1u, 2u, 4u}) {
        s += "\x1bi";
        s += char(plane);
        s += "\x01\x02";
        // The header announces 180 bytes by 1 row and no coded length, so the band must decode to
        // exactly 180 or a reader loses its place.
        Le16(s, 180);
        Le16(s, 1);
        RleBand(s, rng, 180);
        s += "\r";
      }
    }
    s += "\f";
  }
  return s + "\x1b@";
}

std::string NinePin() {
  std::mt19937 rng(2);
  std::string s = "\x1b@\x1bP";
  while (s.size() < kTarget) {
    for (int line = 0; line < 60; ++line) {
      if (line % 2) {
        s += "Quarterly statement, account 1234-5678, page total 42.00\r\n";
      } else {
        s += "\x1bK";
        Le16(s, 480);
        // Random columns can hold 0x0C or 0x1B, so only the count of 480 sent before them tells
        // data from commands.
        for (int i = 0; i < 480; ++i) s += char(rng());
        s += "\r\x1bJ\x18";
      }
    }
    s += "\f";
  }
  return s;
}

std::string CanonBj() {
  std::mt19937 rng(3);
  std::string s;
  while (s.size() < kTarget) {
    s += std::string("\x1b[K\x02\x00\x00\x0f\x1b(a\x01\x00\x01\x1b(d\x04\x00\x00\xb4\x00\xb4", 22);
    for (int band = 0; band < 400; ++band) {
      for (char plane : {'C', 'M', 'Y', 'K'}) {
        std::string data;
        RleBand(data, rng, 300);
        s += "\x1b(A";
        // The plane letter belongs to the counted data, hence the extra 1. The band is built first
        // because its coded size varies.
        Le16(s, static_cast<unsigned>(data.size() + 1));
        s += plane;
        s += data;
        s += "\r";
      }
      s += std::string("\x1b(e\x02\x00\x00\x01", 7);
    }
    s += "\f\x1b@";
  }
  return s;
}

// Runs before main and writes all three files at once, even when a filter later picks only one
// benchmark.
int Register() {
  struct Job {
    const char* name;
    std::string (*make)();
    HRESULT (*fn)(const char*, PageCountResult*);
  };
  static const Job jobs[] = {
      {"ESCP2/generated-raster-bands", Escp2Raster, GetTotalPageCount_ESCP2},
      {"ESCP2/generated-9pin-text-and-images", NinePin, GetTotalPageCount_ESCP2},
      {"CANON/generated-bj-raster", CanonBj, GetTotalPageCount_CANON},
  };
  for (const auto& job : jobs) {
    // Only the part after the slash names the file; the whole name would point into a subfolder.
    std::string path = Scratch().file(std::string(job.name).substr(std::string(job.name).find('/') + 1));
    std::string data = job.make();
    testutil::WriteFile(path, data);
    auto size = static_cast<std::int64_t>(data.size());
    auto fn = job.fn;
    // Captured by value, since the benchmark runs long after this function's locals are gone.
    benchmark::RegisterBenchmark(job.name, [fn, path, size](benchmark::State& state) {
      for (auto _ : state) {
        PageCountResult r{};
        benchmark::DoNotOptimize(fn(path.c_str(), &r));
      }
      state.SetBytesProcessed(state.iterations() * size);
    })->Unit(benchmark::kMillisecond);
  }
  return 0;
}

const int registered = Register();

}  // namespace
