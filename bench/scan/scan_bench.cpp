// Seed hit scan with its assembly: Assemble of one random query chunk against
// one random text chunk under the default seeds and parameters, as a strand
// thread runs it. Run: build-bench/bench/bench_scan (-DSARN_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/feature.h"
#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"
#include "hits/records.h"
#include "hits/scan.h"
#include "seeds/motif.h"

namespace {

// Uniform A, C, G, T letter codes from a fixed generator.
std::vector<int8_t> random_letters(int64_t length, uint64_t state) {
  std::vector<int8_t> letters(static_cast<size_t>(length));
  for (auto& letter : letters) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    letter = static_cast<int8_t>(state & 3);
  }
  return letters;
}

void BM_Assemble(benchmark::State& state) {
  const int64_t query_length = state.range(0) * 1000000;
  const int64_t text_length = state.range(1) * 1000000;
  reset_parameters();
  g_parameters.rho = 135;  // what the driver derives from the default rates
  g_parameters.delta = 6;
  g_parameters.rho_delta_1 = 142;
  reset_seed_mask();
  set_default_motifs();
  reset_deltashift();
  initialise_deltashift();
  initialise_scorematrix();

  std::vector<int8_t> query = random_letters(query_length, 0x9e3779b97f4a7c15ULL);
  std::vector<int8_t> text = random_letters(text_length, 0x2545f4914f6cdd1dULL);
  int64_t query_start = 0, text_start = 0, dots = 0;
  g_first_file.data = query.data();
  g_first_file.size = query_length;
  g_first_file.chunk_count = 1;
  g_first_file.chunksize = &g_first_file.size;
  g_first_file.chunkstart = &query_start;
  g_first_file.dots = &dots;
  g_second_file.data = text.data();
  g_second_file.size = text_length;
  g_second_file.chunk_count = 1;
  g_second_file.chunksize = &g_second_file.size;
  g_second_file.chunkstart = &text_start;

  std::vector<int64_t> buffer(kBuffer01Cells + 1);
  std::vector<int64_t> macount(64);
  uint64_t hits_time = 0, align_time = 0;
  int64_t hits = 0, lists = 0, mas = 0;
  for (auto _ : state) {
    feature f;
    f.buffer01 = buffer.data();
    std::fill(macount.begin(), macount.end(), 0);
    f.MAcount = macount.data();
    // About the threshold of the e-value 10 on such pairs (lambda 0.178, K 0.162).
    f.score_threshold = 140;
    f.query = query.data();
    f.query_length = query_length;
    Assemble(f.query, query_length, text.data(), text_length, 1, nullptr, g_second_file.chunksize,
             g_second_file.chunkstart, &f);
    hits_time += f.cpu_hits;
    align_time += f.cpu_align.load();
    hits = f.single_hits;
    lists = f.chains_built;
    mas = f.align_detected;
    while (f.ma_first != nullptr) {
      MA* next = f.ma_first->next;
      FreeMA(f.ma_first);
      f.ma_first = next;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["scan_cpu_s"] = static_cast<double>(hits_time) / 1e6 / runs;
  state.counters["align_cpu_s"] = static_cast<double>(align_time) / 1e6 / runs;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["lists"] = static_cast<double>(lists);
  state.counters["mas"] = static_cast<double>(mas);
  state.counters["hits_per_s"] =
      benchmark::Counter(static_cast<double>(hits) * runs, benchmark::Counter::kIsRate);
  g_first_file = SeqFile{};
  g_second_file = SeqFile{};
}

BENCHMARK(BM_Assemble)->Args({1, 2})->Args({2, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
