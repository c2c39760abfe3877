// Throughput of the gapped kernels on long stretches: the bridge and the
// X-drop extensions over 1 kb and 10 kb at 70 % and 90 % identity, with the
// default scores and delta 6 (the value the default rates give).
//
// "cells" counts the nominal band work, layers x band width; on these
// similar pairs the band is not pruned, so it is the work actually done.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "common/assembly_output.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/scoring.h"
#include "hits/bridge_batch.h"
#include "hits/extension.h"

namespace {

constexpr int64_t kDelta = 6;

struct Pair {
  std::vector<int8_t> q, t;
};

// A copy at the given identity: substitutions, plus a one-letter insertion
// taken back by a deletion 20 letters later every 200 letters, so the path
// moves off the main diagonal and back within the band.
Pair make_pair(int64_t n, int64_t identity_pct, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Pair p;
  p.q.resize(static_cast<size_t>(n));
  for (int8_t& c : p.q) c = static_cast<int8_t>(rng() % 4);
  for (int64_t k = 0; k < n; ++k) {
    if (k % 200 == 100) p.t.push_back(static_cast<int8_t>(rng() % 4));
    if (k % 200 == 120) continue;
    int8_t c = p.q[static_cast<size_t>(k)];
    if (static_cast<int64_t>(rng() % 100) >= identity_pct) c = static_cast<int8_t>((c + 1 + rng() % 3) % 4);
    p.t.push_back(c);
  }
  p.t.resize(static_cast<size_t>(n), 0);
  return p;
}

// Two unrelated stretches of 64 k letters, the chance calls' ground.
Pair unrelated_letters(std::mt19937_64& rng) {
  Pair p;
  p.q.resize(1 << 16);
  p.t.resize(1 << 16);
  for (int8_t& c : p.q) c = static_cast<int8_t>(rng() % 4);
  for (int8_t& c : p.t) c = static_cast<int8_t>(rng() % 4);
  return p;
}

// A chain end's full room, rho + delta + 1 with the default rates.
constexpr int64_t kRoom = 142;

// The default scoring with delta 6, and a work buffer.
struct Setup {
  Setup() {
    const Parameters defaults;
    initialise_scorematrix(sc.matrix, defaults.costs);
    sc.gap_open = defaults.gap_open;
    sc.gap_extend = defaults.gap_extend;
    sc.delta = kDelta;
    buffer = assembly_buffer(out);
  }
  Scoring sc;
  AssemblyOutput out;
  int64_t* buffer = nullptr;
};

Setup& setup() {
  static Setup s;
  return s;
}

void report(benchmark::State& state, int64_t layers, int64_t band) {
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(layers * band) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_gap_bridge_score(benchmark::State& state) {
  const Setup& k = setup();
  const int64_t n = state.range(0);
  const Pair p = make_pair(n, state.range(1), 1);
  int64_t score = 0;
  for (auto _ : state) {
    score = gap_bridge_score(k.sc, p.q.data(), 0, n, p.t.data(), 0, n, 1 << 30, k.buffer);
    benchmark::DoNotOptimize(score);
  }
  state.counters["score"] = static_cast<double>(score);
  report(state, n, 2 * (kDelta + 1) + 1);
}

void BM_right_xdrop_extension(benchmark::State& state) {
  const Setup& k = setup();
  const int64_t n = state.range(0);
  const Pair p = make_pair(n, state.range(1), 2);
  int64_t best = 0, qout = 0, tout = 0;
  for (auto _ : state) {
    best = 0, qout = 0, tout = 0;
    right_xdrop_extension(k.sc, p.q.data(), 0, n, p.t.data(), 0, n, 25, &best, &qout, &tout, k.buffer);
    benchmark::DoNotOptimize(best);
  }
  state.counters["score"] = static_cast<double>(best);
  state.counters["reach"] = static_cast<double>(qout);
  report(state, n, 2 * (kDelta + 1) + 1);
}

void BM_left_xdrop_extension(benchmark::State& state) {
  const Setup& k = setup();
  const int64_t n = state.range(0);
  const Pair p = make_pair(n, state.range(1), 3);
  int64_t best = 0, qout = n, tout = n;
  for (auto _ : state) {
    best = 0, qout = n, tout = n;
    left_xdrop_extension(k.sc, p.q.data(), n, n, p.t.data(), n, n, 25, &best, &qout, &tout, k.buffer);
    benchmark::DoNotOptimize(best);
  }
  state.counters["score"] = static_cast<double>(best);
  state.counters["reach"] = static_cast<double>(n - qout);
  report(state, n, 2 * (kDelta + 1) + 1);
}

// What assembly mostly asks: bridges between chance hits of unrelated
// letters, up to rho (135) letters long, diagonals up to 2 delta apart, limit
// a tuple score plus the X-drop. Most such bands prune down and collapse
// after a few dozen layers. One iteration is 4096 different calls. The
// _bytes case runs them as assembly does, with the byte tables (vectorised
// where the processor allows); its checksum must equal the plain case's.
void gap_bridge_chance(benchmark::State& state, const ByteScores* bytes) {
  const Setup& k = setup();
  std::mt19937_64 rng(4);
  const Pair p = unrelated_letters(rng);
  const std::vector<int8_t>& q = p.q;
  const std::vector<int8_t>& t = p.t;
  struct Call {
    int64_t qp, qlen, tp, tlen, limit;
  };
  std::vector<Call> calls(4096);
  for (Call& c : calls) {
    c.qlen = static_cast<int64_t>(rng() % 136);
    c.tlen = std::max<int64_t>(0, c.qlen + static_cast<int64_t>(rng() % 25) - 12);
    c.qp = static_cast<int64_t>(rng() % (q.size() - 200));
    c.tp = static_cast<int64_t>(rng() % (t.size() - 200));
    c.limit = 50 + static_cast<int64_t>(rng() % 50);
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const Call& c : calls)
      sum += gap_bridge_score(k.sc, bytes, q.data(), c.qp, c.qlen, t.data(), c.tp, c.tlen, c.limit, k.buffer);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(calls.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["checksum"] = static_cast<double>(sum / static_cast<int64_t>(state.iterations()));
}

void BM_gap_bridge_chance(benchmark::State& state) { gap_bridge_chance(state, nullptr); }

// The same calls in lanes, as assembly runs a window's first bridges: 64 at
// a time, longest first. Its checksum must equal the plain case's.
void BM_gap_bridge_chance_lanes(benchmark::State& state) {
  const Setup& k = setup();
  ByteScores bytes;
  make_byte_scores(k.sc, &bytes);
  std::mt19937_64 rng(4);
  const Pair p = unrelated_letters(rng);
  std::vector<BridgeTask> calls(4096);
  for (BridgeTask& c : calls) {
    c.qlen = static_cast<int64_t>(rng() % 136);
    c.tlen = std::max<int64_t>(0, c.qlen + static_cast<int64_t>(rng() % 25) - 12);
    c.qp = static_cast<int64_t>(rng() % (p.q.size() - 200));
    c.tp = static_cast<int64_t>(rng() % (p.t.size() - 200));
    c.limit = 50 + static_cast<int64_t>(rng() % 50);
  }
  int64_t sum = 0, laned = 0;
  for (auto _ : state) {
    laned = 0;
    for (size_t w = 0; w < calls.size(); w += 64) {
      BridgeTask window[64];
      int64_t n = 0;
      for (size_t i = w; i < w + 64; ++i) {
        if (batched_bridge(k.sc, bytes, p.q.data(), p.t.data(), calls[i])) window[n++] = calls[i];
        else sum += gap_bridge_score(k.sc, &bytes, p.q.data(), calls[i].qp, calls[i].qlen, p.t.data(), calls[i].tp,
                                     calls[i].tlen, calls[i].limit, k.buffer);
      }
      std::sort(window, window + n, [](const BridgeTask& x, const BridgeTask& y) {
        return std::min(x.qlen, x.tlen) > std::min(y.qlen, y.tlen);
      });
      run_bridges(k.sc, bytes, p.q.data(), p.t.data(), window, n, k.buffer);
      for (int64_t j = 0; j < n; ++j) sum += window[j].result;
      laned += n;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(calls.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["laned"] = static_cast<double>(laned);
  state.counters["checksum"] = static_cast<double>(sum / static_cast<int64_t>(state.iterations()));
}

void BM_gap_bridge_chance_bytes(benchmark::State& state) {
  ByteScores bytes;
  make_byte_scores(setup().sc, &bytes);
  state.counters["vectorised"] = bytes.usable ? 1 : 0;
  gap_bridge_chance(state, &bytes);
}

// The fast extensions as assembly runs them on chance hits: full room
// (rho_delta_1 = 142 letters), unrelated letters, delta 6, X-drop 25, both
// sides. One iteration is 4096 different calls of each.
void fast_extensions_chance(benchmark::State& state, const ByteScores* bytes) {
  const Setup& k = setup();
  std::mt19937_64 rng(5);
  const Pair p = unrelated_letters(rng);
  const std::vector<int8_t>& q = p.q;
  const std::vector<int8_t>& t = p.t;
  std::vector<std::pair<int64_t, int64_t>> at(4096);
  for (auto& a : at) {
    a.first = 200 + static_cast<int64_t>(rng() % (q.size() - 400));
    a.second = 200 + static_cast<int64_t>(rng() % (t.size() - 400));
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const auto& a : at) {
      int64_t best = 0, qout = a.first, tout = a.second;
      left_fast_extension(k.sc, bytes, q.data(), a.first, kRoom, t.data(), a.second, kRoom, 25, &best, &qout, &tout);
      sum += best + qout - tout;
      best = 0, qout = a.first, tout = a.second;
      right_fast_extension(k.sc, bytes, q.data(), a.first, kRoom, t.data(), a.second, kRoom, 25, &best, &qout,
                           &tout);
      sum += best + qout - tout;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["calls/s"] =
      benchmark::Counter(2.0 * static_cast<double>(at.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["checksum"] = static_cast<double>(sum / static_cast<int64_t>(state.iterations()));
}

void BM_fast_extensions_chance(benchmark::State& state) { fast_extensions_chance(state, nullptr); }

void BM_fast_extensions_chance_bytes(benchmark::State& state) {
  ByteScores bytes;
  make_byte_scores(setup().sc, &bytes);
  state.counters["vectorised"] = bytes.usable ? 1 : 0;
  fast_extensions_chance(state, &bytes);
}

// The X-drop extensions as assembly runs them on the chance chains of short
// records: both sides of a chain in a read of 150 letters (the query rooms
// cut short by the read's ends, the text rooms full), unrelated letters,
// delta 6, X-drop 25. One iteration is 4096 different chains.
struct ReadChain {
  int64_t qp, tp, length, left_room, right_room;
};

struct ReadChains {
  Pair letters;
  std::vector<ReadChain> chains;
};

ReadChains read_chains() {
  std::mt19937_64 rng(6);
  ReadChains r{unrelated_letters(rng), std::vector<ReadChain>(4096)};
  constexpr int64_t kRead = 150;
  for (ReadChain& c : r.chains) {
    c.length = 12 + static_cast<int64_t>(rng() % 30);
    c.left_room = std::min<int64_t>(kRoom, static_cast<int64_t>(rng() % (kRead - c.length)));
    c.right_room = std::min<int64_t>(kRoom, kRead - c.length - c.left_room);
    c.qp = 200 + static_cast<int64_t>(rng() % (r.letters.q.size() - 400));
    c.tp = 200 + static_cast<int64_t>(rng() % (r.letters.t.size() - 400));
  }
  return r;
}

void xdrop_extensions_chance(benchmark::State& state, const ByteScores* bytes) {
  const Setup& k = setup();
  const ReadChains r = read_chains();
  const std::vector<int8_t>& q = r.letters.q;
  const std::vector<int8_t>& t = r.letters.t;
  const std::vector<ReadChain>& chains = r.chains;
  int64_t sum = 0;
  for (auto _ : state) {
    for (const ReadChain& c : chains) {
      int64_t best = 0, qout = c.qp, tout = c.tp;
      left_xdrop_extension(k.sc, bytes, q.data(), c.qp, c.left_room, t.data(), c.tp, kRoom, 25, &best, &qout,
                           &tout, k.buffer);
      sum += best + qout - tout;
      const int64_t qe = c.qp + c.length, te = c.tp + c.length;
      best = 0, qout = qe, tout = te;
      right_xdrop_extension(k.sc, bytes, q.data(), qe, c.right_room, t.data(), te, kRoom, 25, &best, &qout,
                            &tout, k.buffer);
      sum += best + qout - tout;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["chains/s"] =
      benchmark::Counter(static_cast<double>(chains.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["checksum"] = static_cast<double>(sum / static_cast<int64_t>(state.iterations()));
}

void BM_xdrop_extensions_chance(benchmark::State& state) { xdrop_extensions_chance(state, nullptr); }

// The same on one 16-bit register, as assembly runs them; same checksum.
void BM_xdrop_extensions_chance_bytes(benchmark::State& state) {
  ByteScores bytes;
  make_byte_scores(setup().sc, &bytes);
  state.counters["vectorised"] = bytes.usable ? 1 : 0;
  xdrop_extensions_chance(state, &bytes);
}

// The same extensions in lanes, as assembly runs the first pass of a
// window of short records' chains (`laned` counts those the lanes took);
// same checksum.
void BM_xdrop_extensions_chance_lanes(benchmark::State& state) {
  const Setup& k = setup();
  ByteScores bytes;
  make_byte_scores(k.sc, &bytes);
  const ReadChains r = read_chains();
  const Pair& p = r.letters;
  std::vector<ExtensionTask> tasks;
  for (const ReadChain& c : r.chains) {
    const int64_t qe = c.qp + c.length, te = c.tp + c.length;
    tasks.push_back(ExtensionTask{c.qp, c.left_room, c.tp, kRoom, -1, 0, c.qp, c.tp, 0});
    tasks.push_back(ExtensionTask{qe, c.right_room, te, kRoom, 1, 0, qe, te, 0});
  }
  // The lanes take all but the empty rooms, which change nothing.
  std::vector<ExtensionTask> laned;
  int64_t unchanged = 0;  // what the empty rooms add to the checksum
  for (const ExtensionTask& t : tasks) {
    if (batched_extension(k.sc, bytes, p.q.data(), p.t.data(), 25, t)) laned.push_back(t);
    else if (t.qroom != 0 && t.troom != 0) state.SkipWithError("a task the lanes do not take");
    else unchanged += t.best + t.qout - t.tout;
  }
  int64_t sum = 0;
  std::vector<ExtensionTask> window;
  for (auto _ : state) {
    window = laned;
    // Windows of 256 lists' worth, as assembly takes them.
    for (size_t from = 0; from < window.size(); from += 512) {
      const size_t n = std::min<size_t>(512, window.size() - from);
      run_extensions(k.sc, bytes, p.q.data(), p.t.data(), 25, window.data() + from, static_cast<int64_t>(n));
    }
    sum += unchanged;
    for (const ExtensionTask& t : window) sum += t.best + t.qout - t.tout;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["chains/s"] =
      benchmark::Counter(static_cast<double>(tasks.size() / 2) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["checksum"] = static_cast<double>(sum / static_cast<int64_t>(state.iterations()));
  state.counters["laned"] = static_cast<double>(laned.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000})
    for (int64_t identity : {70, 90}) b->Args({n, identity});
  b->ArgNames({"len", "id%"});
}

}  // namespace

BENCHMARK(BM_gap_bridge_score)->Apply(sizes);
BENCHMARK(BM_gap_bridge_chance);
BENCHMARK(BM_gap_bridge_chance_bytes);
BENCHMARK(BM_gap_bridge_chance_lanes);
BENCHMARK(BM_fast_extensions_chance);
BENCHMARK(BM_fast_extensions_chance_bytes);
BENCHMARK(BM_xdrop_extensions_chance);
BENCHMARK(BM_xdrop_extensions_chance_bytes);
BENCHMARK(BM_xdrop_extensions_chance_lanes);
BENCHMARK(BM_right_xdrop_extension)->Apply(sizes);
BENCHMARK(BM_left_xdrop_extension)->Apply(sizes);

BENCHMARK_MAIN();
