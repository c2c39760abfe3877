// Seed hit scan with its assembly: Assemble of one random query chunk against
// one random text chunk under the default seeds and parameters, as a strand
// thread runs it (the chunk's seed index built first). Run:
// build-bench/bench/bench_scan (-DSARN_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/alignment_records.h"
#include "common/assembly_output.h"
#include "common/processor_clock.h"
#include "common/search_setup.h"
#include "common/strand_clocks.h"
#include "common/strand_scan.h"
#include "control/driver.h"
#include "hits/batch.h"
#include "hits/diagonal_tables.h"
#include "hits/scan.h"
#include "seeds/index.h"

namespace {

template <class T>
T* allocate(int64_t count) {
  return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// One chunk of uniform A, C, G, T letter codes from a fixed generator, in
// arrays the set-up frees.
void random_file(SeqFile& file, int64_t length, uint64_t state) {
  file.data = allocate<int8_t>(length + 1);
  for (int64_t k = 0; k < length; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    file.data[k] = static_cast<int8_t>(state & 3);
  }
  file.size = length;
  file.chunk_count = 1;
  file.chunksize = allocate<int64_t>(1);
  file.chunksize[0] = length;
  file.chunkstart = allocate<int64_t>(1);
  file.dots = allocate<int64_t>(1);  // no progress dots
}

void BM_Assemble(benchmark::State& state) {
  const int64_t query_length = state.range(0) * 1000000;
  const int64_t text_length = state.range(1) * 1000000;
  SearchSetup setup;
  set_default_setup(setup);
  derive_parameters(setup);  // rho 135, delta 6 from the default rates
  setup.options.file_count = 2;
  random_file(setup.first_file, query_length, 0x9e3779b97f4a7c15ULL);
  random_file(setup.second_file, text_length, 0x2545f4914f6cdd1dULL);
  const bool wide = wide_scan(longest_text_chunk(setup, query_length), query_length);

  uint64_t hits_time = 0, align_time = 0;
  int64_t hits = 0, lists = 0, mas = 0;
  for (auto _ : state) {
    StrandScan scan;
    scan.query = setup.first_file.data;
    scan.query_length = query_length;
    AssemblyOutput out;
    // About the threshold of the e-value 10 on such pairs (lambda 0.178, K 0.162).
    out.score_threshold = 140;
    StrandClocks clocks;
    clocks.clock_last = processor_clock();
    ChunkIndex index;
    build_chunk_index(setup.seeds, setup.options.trim, scan.query, query_length, wide, &index, &scan.keys_removed);
    Assemble(setup, index, ScanRecords{scan, out, clocks, default_assembly_parts()});
    hits_time += clocks.cpu_hits;
    align_time += clocks.cpu_align;
    hits = scan.single_hits;
    lists = scan.chains_built;
    mas = out.align_detected;
    free_MA_list(out.mas);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["scan_cpu_s"] = static_cast<double>(hits_time) / 1e6 / runs;
  state.counters["align_cpu_s"] = static_cast<double>(align_time) / 1e6 / runs;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["lists"] = static_cast<double>(lists);
  state.counters["mas"] = static_cast<double>(mas);
  state.counters["hits_per_s"] =
      benchmark::Counter(static_cast<double>(hits) * runs, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Assemble)->Args({1, 2})->Args({2, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
