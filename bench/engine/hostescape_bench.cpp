// Throughput of the host-based escape-coded stream scanners on large spool files: the real
// driver fixtures (PPA, OKI, LIDIL) repeated, and generated jobs shaped like the others' streams.
// Each file (about 48 MB) is made once, on first use, in a temporary folder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "engine/EntryPoints.h"
#include "support/TestUtil.h"

namespace {

constexpr std::size_t kTarget = 48u << 20;

testutil::TempDir& Scratch() {
  static testutil::TempDir dir;
  return dir;
}

// Raster-like bytes (xorshift), reproducible from run to run.
struct Noise {
  // The state must not be zero: xorshift would then yield zeros forever.
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::string operator()(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      // The last step copies only what is left: 4001 bytes take 501 steps, the last of one byte.
      std::memcpy(&out[i], &s, std::min<std::size_t>(8, n - i));
    }
    return out;
  }
};

// Only the low 16 bits survive, so v must stay below 65536: 4000 becomes 0F A0 here and A0 0F in
// Le16.
std::string Be16(std::size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string Le16(std::size_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Appends whole copies, so the job ends on a complete fixture. The fixture must not be empty, or
// the loop would not end.
std::string RepeatFixture(const char* file) {
  auto one = testutil::LoadFixture(testutil::SourcePath(std::string("engine/fixtures/") + file));
  std::string job;
  while (job.size() < kTarget) job.append(reinterpret_cast<const char*>(one.data()), one.size());
  return job;
}

// One page = `blocks` blocks made by `block`, then the page end.
std::string Generate(const std::string& start, const std::function<std::string(Noise&)>& block,
                     const std::string& pageEnd, int blocksPerPage) {
  // One generator runs through the whole job, so blocks differ from each other, yet each call
  // starts from the same seed and yields the same job.
  Noise noise;
  std::string job = start;
  // Size is checked only between pages, so the last page is always complete: 200 blocks of 4000
  // unframed bytes make about 800,000 per page, and 63 pages pass the target.
  while (job.size() < kTarget) {
    for (int i = 0; i < blocksPerPage; ++i) job += block(noise);
    job += pageEnd;
  }
  return job;
}

std::string MakeJob(const std::string& entry) {
  if (entry == "PPA") return RepeatFixture("PPA/hp820_color_2p.prn.gz");
  if (entry == "OKI") return RepeatFixture("OKI/oki4w_letter600_3p.prn.gz");
  if (entry == "LIDIL") return RepeatFixture("LIDIL/dj3320_letter_gray_2p.prn.gz");
  // The length in the block header must equal the noise that follows, which may itself contain the
  // page-end bytes.
  if (entry == "HBP")
    return Generate("", [](Noise& n) { return "@G" + std::string("\0", 1) + Be16(4000) + n(4000); }, "@F", 200);
  if (entry == "BrotherNCM") {
    std::string page = std::string("\x1b\x7c\x01\x00\x06R", 6) + std::string(22, ' ');
    return Generate(std::string(16, '\0'), [](Noise& n) {
                      std::string block("G");
                      block += Le16(4000);
                      block += '\0';
                      return block + n(4000);
                    },
                    page, 200);
  }
  if (entry == "CanonUFR")
    return Generate("", [](Noise& n) { return "\x1b+4007 " + n(4001); }, "\x1b[sop" + std::string(150, ' '), 200);
  // The start literal is split after \x1b because E and 1 are hex digits and would be read as part
  // of the escape.
  if (entry == "TCPL")
    return Generate("\x1b" "E1\r", [](Noise& n) { return "\x1bPRG0;4800;6600;8;4000;" + n(4000); }, "\x1bU", 200);
  // The rest carry their raster data unframed, so the scanner reads every byte of it.
  if (entry == "PANASONIC")
    return Generate("", [](Noise& n) { return n(4000); }, std::string("\x1b\x01\x00p", 4), 200);
  // Split for the same reason before the A; the length 4 keeps the closing zero byte.
  if (entry == "IPDL") return Generate(std::string(60, ' '), [](Noise& n) { return n(4000); }, std::string("\x0f" "AU\0", 4), 200);
  if (entry == "PrintronixGL")
    return Generate("", [](Noise& n) { return n(4000); }, "\xD4\xEF\xF2" + std::string(13, ' ') + "\x91\x9b\xA7", 200);
  // An entry without a recipe yields an empty job, so a name added in Register needs a branch here
  // too.
  return {};
}

// The library may call a benchmark function several times while it settles the iteration count;
// the map lets later calls reuse the file.
std::string JobFile(const std::string& entry) {
  static std::map<std::string, std::string> made;
  auto it = made.find(entry);
  if (it != made.end()) return it->second;
  std::string path = Scratch().file(entry + ".prn");
  testutil::WriteFile(path, MakeJob(entry));
  return made[entry] = path;
}

int Register() {
  for (const char* name : {"HBP", "TCPL", "PPA", "OKI", "PANASONIC", "IPDL", "CanonUFR", "LIDIL", "BrotherNCM",
                           "PrintronixGL"}) {
    for (const auto& ep : enginetest::kEntryPoints) {
      // Compared through std::string so that the text is matched, not the pointers. A name not in
      // the table registers nothing.
      if (std::string(ep.name) != name) continue;
      auto fn = ep.fn;
      std::string entry = name;
      benchmark::RegisterBenchmark((entry + "/large").c_str(), [fn, entry](benchmark::State& state) {
        // Fetched before the timed loop, so making the file does not count towards the throughput.
        std::string path = JobFile(entry);
        auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        // Kept outside the loop so the page count of the last call can be reported afterwards.
        PageCountResult r{};
        for (auto _ : state) benchmark::DoNotOptimize(fn(path.c_str(), &r));
        state.SetBytesProcessed(state.iterations() * size);
        state.counters["pages"] = r.pages;
      })->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

// Its initializer exists to run Register before main, so the benchmarks are known when the library
// starts them.
const int registered = Register();

}  // namespace
