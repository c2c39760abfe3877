// Window grouping of one strand's MA list at a fixed density (one MA per
// 200 text letters on eight nearby diagonals, so that most MAs get joined to
// a neighbour), for growing list sizes. A pass should cost O(n log n): the
// time per MA should grow no faster than log n.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "common/alignment_records.h"
#include "common/search_setup.h"
#include "control/driver.h"
#include "postprocess/grouping.h"
#include "postprocess/grouping_workspace.h"

namespace {

void build_list(MAList& list, int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  list = MAList{};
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
    if (list.last != nullptr) list.last->next = ma;
    else list.first = ma;
    list.last = ma;
  }
}

void BM_Regroup(benchmark::State& state) {
  // The default options and gap costs, with the grouping's own figures set
  // directly: no files are loaded, only the text size bounds the last pass.
  SearchSetup setup;
  set_default_setup(setup);
  setup.scoring.gap_open = setup.options.gap_open;
  setup.scoring.gap_extend = setup.options.gap_extend;
  setup.scoring.matrix.max_abs_score = 5;
  setup.delta = 6;
  setup.scoring.delta = 6;
  const int64_t n = state.range(0);
  setup.second_file.size = n * 200 + 1000;
  GroupingWorkspace ws;
  MAList list;
  for (auto _ : state) {
    state.PauseTiming();
    build_list(list, n, 42);
    state.ResumeTiming();
    regroup_feature(setup, list, ws);
    state.PauseTiming();
    free_MA_list(list);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.counters["linked_per_run"] =
      benchmark::Counter(static_cast<double>(ws.align_linked) / static_cast<double>(state.iterations()));
  state.counters["per_MA"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

BENCHMARK(BM_Regroup)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
