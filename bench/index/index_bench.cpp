// Seed index build time and peak memory on random chunks under the default
// seeds. Run: build/bench/bench_index  (configure with -DSARN_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/seed_table.h"
#include "seeds/index.h"
#include "seeds/motif.h"

namespace {

// Uniform A, C, G, T letter codes, the same for every run.
std::vector<int8_t> random_chunk(int64_t length) {
  std::vector<int8_t> chunk(static_cast<size_t>(length));
  // Xorshift needs a non-zero start, since a zero state would stay zero; the fixed value makes
  // runs comparable.
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (auto& letter : chunk) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The low two bits give a code from 0 to 3.
    letter = static_cast<int8_t>(state & 3);
  }
  return chunk;
}

// Peak resident set since the last reset, in bytes (Linux VmHWM).
int64_t peak_rss() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // strtoll skips the blanks after the colon and stops at the unit, so the number is in kB; the
    // return scales it to bytes.
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtoll(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kb * 1024;
}

// Resident set at this moment, in bytes, or -1 if the status file cannot be opened; it is the
// baseline that the peak is measured against.
int64_t current_rss() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtoll(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kb * 1024;
}

// If the file cannot be opened nothing is reset, and VmHWM keeps the highest value reached earlier
// in the process.
void reset_peak_rss() {
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return;
  std::fputs("5", clear);  // resets VmHWM to the current resident set
  std::fclose(clear);
}

void BM_CreateKeyList(benchmark::State& state) {
  // The first argument is in millions of letters: 5 gives a chunk of 5,000,000.
  const int64_t length = state.range(0) * 1000000;
  const int64_t seed = state.range(1);
  SeedTable seeds;
  set_default_motifs(seeds);
  const double trim = Parameters{}.trim;
  std::vector<int8_t> chunk = random_chunk(length);
  int64_t keys_removed = 0;

  int64_t index_bytes = 0;
  int64_t peak_above_chunk = 0;
  for (auto _ : state) {
    // The order matters: reset the peak, take the baseline, build, then read the peak. The chunk
    // is already filled and resident, so the difference leaves it out but includes the build's
    // temporary memory.
    reset_peak_rss();
    const int64_t before = current_rss();
    int64_t *first = nullptr, *listcompress = nullptr;
    int64_t first_bytes = 0, listcompress_bytes = 0;
    CreateKeyList(seeds, trim, chunk.data(), length, seed, &first, &first_bytes, &listcompress, &listcompress_bytes,
                  &keys_removed);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(listcompress);
    const int64_t peak = peak_rss() - before;
    // Keeps the largest rise over the iterations.
    if (peak > peak_above_chunk) peak_above_chunk = peak;
    index_bytes = first_bytes + listcompress_bytes;
    // The caller owns both arrays; without these frees each iteration would raise the next
    // baseline.
    std::free(first);
    std::free(listcompress);
  }
  state.counters["index_MB"] = static_cast<double>(index_bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_above_chunk) / 1e6;
  // The library multiplies by the iteration count before dividing by time: 5,000,000 letters in 10
  // ms per iteration would show 500 million per second.
  state.counters["letters_per_s"] =
      benchmark::Counter(static_cast<double>(length), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(seeds.gp_motif[seed]);
}

// Wall-clock time drives both the reported time and the letter rate.
BENCHMARK(BM_CreateKeyList)
    ->ArgNames({"Mb", "seed"})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
