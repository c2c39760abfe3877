// Window grouping of one strand's MA list at a fixed density (one MA per
// 200 text letters on eight nearby diagonals, so that most MAs get joined to
// a neighbour), for growing list sizes. A pass should cost O(n log n): the
// time per MA should grow no faster than log n.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "common/feature.h"
#include "common/parameters.h"
#include "common/seq_file.h"
#include "hits/records.h"
#include "postprocess/grouping.h"

namespace {

void build_list(feature* f, int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  f->ma_first = f->ma_last = nullptr;
  for (int64_t k = 0; k < n; ++k) {
    int64_t t = k * 200 + static_cast<int64_t>(rng() % 50);
    int64_t diag = 1000 + static_cast<int64_t>(rng() % 8) * 3;
    int64_t q = t - diag + 2000;
    MA* ma = static_cast<MA*>(std::calloc(1, sizeof(MA)));
    ma->left1 = q;
    ma->left2 = t;
    Tuple** tail = &ma->tuples;
    int64_t letters = 0;
    for (int p = 0; p < 3; ++p) {
      int64_t size = 20 + static_cast<int64_t>(rng() % 40);
      *tail = CreateTuple(t + size, t - q, size);
      tail = &(*tail)->next;
      letters += size;
      q += size + 2;
      t += size + 2;
    }
    ma->right1 = q;
    ma->right2 = t;
    ma->score = 5 * letters - 48;
    if (f->ma_last != nullptr) f->ma_last->next = ma;
    else f->ma_first = ma;
    f->ma_last = ma;
  }
}

void free_list(feature* f) {
  while (f->ma_first != nullptr) {
    MA* next = f->ma_first->next;
    FreeMA(f->ma_first);
    f->ma_first = next;
  }
  f->ma_last = nullptr;
}

void BM_Regroup(benchmark::State& state) {
  reset_parameters();
  g_parameters.max_abs_score = 5;
  g_parameters.delta = 6;
  const int64_t n = state.range(0);
  g_second_file.size = n * 200 + 1000;
  feature f;
  for (auto _ : state) {
    state.PauseTiming();
    build_list(&f, n, 42);
    state.ResumeTiming();
    regroup_feature(&f);
    state.PauseTiming();
    free_list(&f);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.counters["linked_per_run"] =
      benchmark::Counter(static_cast<double>(f.align_linked) / static_cast<double>(state.iterations()));
  state.counters["per_MA"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

BENCHMARK(BM_Regroup)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
