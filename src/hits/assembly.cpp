#include "hits/assembly.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/processor_clock.h"
#include "common/text_index.h"
#include "hits/bridge_batch.h"
#include "hits/entropy.h"
#include "hits/extension.h"
#include "hits/records.h"

namespace {

// One list's walk: the set-up, the letters, the offset in force and the
// output it writes.
struct ListWalk {
  const SearchSetup& setup;
  const AssemblyJob& job;
  TupleList* list;
  const int8_t* Q;
  int64_t qlen;
  const int8_t* T;
  int64_t tlen;
  AssemblyOutput& out;
  int64_t D0;
};

inline int64_t qstart(const ListWalk& w, const Tuple* t) { return tuple_qstart(t, w.D0); }
inline int64_t qend(const ListWalk& w, const Tuple* t) { return tuple_qend(t, w.D0); }

inline int64_t tuple_score(const ListWalk& w, const Tuple* t) {
  return segment_score(w.setup.scoring.matrix, w.Q, qstart(w, t), w.T, tuple_tstart(t), t->size);
}

inline int64_t query_gap(const ListWalk& w, const Tuple* a, const Tuple* b) { return qstart(w, b) - qend(w, a); }
inline int64_t text_gap(const Tuple* a, const Tuple* b) { return tuple_tstart(b) - tuple_tend(a); }

// Overlaps (negative gaps) count as within reach.
inline bool within_reach(const ListWalk& w, const Tuple* a, const Tuple* b) {
  const int64_t rho = w.setup.rho;
  return query_gap(w, a, b) <= rho && text_gap(a, b) <= rho;
}

// Score of the stretch from the end of a to the start of b. Overlapping
// tuples get an estimate instead of a DP: the overlap at the best possible
// cost per letter, plus one gap run covering the diagonal change.
int64_t bridge(const ListWalk& w, const Tuple* a, const Tuple* b, int64_t limit) {
  const int64_t qg = query_gap(w, a, b);
  const int64_t tg = text_gap(a, b);
  if (qg < 0 || tg < 0) {
    const int64_t dd = a->diag - b->diag;
    const Scoring& sc = w.setup.scoring;
    return std::min(tg, qg) * sc.matrix.max_abs_score + sc.gap_open + (dd < 0 ? -dd : dd) * sc.gap_extend;
  }
  return gap_bridge_score(w.setup.scoring, w.job.byte_scores, w.Q, qend(w, a), qg, w.T, tuple_tend(a), tg, limit,
                          assembly_buffer(w.out));
}

// a (earlier) and b (later) are about to become neighbours in a chain: both
// give up their overlap, leaving an unaligned stretch between them.
void resolve_overlaps(const ListWalk& w, Tuple* a, Tuple* b) {
  if (qend(w, b) < qstart(w, a) || tuple_tend(b) < tuple_tstart(a)) {
    std::fputs("* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n", stderr);
    PrintTuple(a);
    PrintTuple(b);
    std::fflush(nullptr);
    return;
  }
  if (qstart(w, b) < qend(w, a) || tuple_tstart(b) < tuple_tend(a)) {
    const int64_t ov = std::max(qend(w, a) - qstart(w, b), tuple_tend(a) - tuple_tstart(b));
    b->size = std::max<int64_t>(b->size - ov, 0);
    if (a->size - ov < 0) {
      a->end -= a->size;
      a->size = 0;
    } else {
      a->size -= ov;
      a->end -= ov;
    }
  }
}

// The ends of a run first .. last and the rooms its extensions have.
struct RunRooms {
  int64_t q_first, t_first, q_last, t_last;
  int64_t left_qroom, left_troom, right_qroom, right_troom;
  bool left_fast, right_fast;  // the side takes the fast extension first
};

RunRooms run_rooms(const SearchSetup& setup, const AssemblyJob& job, const Tuple* first, const Tuple* last) {
  const int64_t W = setup.rho_delta_1, delta = setup.delta, D0 = job.origin.diagonal_offset;
  RunRooms k;
  k.q_first = tuple_qstart(first, D0), k.t_first = tuple_tstart(first);
  k.q_last = tuple_qend(last, D0), k.t_last = tuple_tend(last);
  k.left_qroom = std::min(k.q_first, W);
  k.left_troom = std::min(k.t_first, W);
  k.right_qroom = std::min(W, std::max<int64_t>(job.query_length - k.q_last, 0));
  k.right_troom = std::min(W, std::max<int64_t>(job.text_length - k.t_last, 0));
  // A fast walk on shift s reads text letters up to delta behind its start:
  // after the chain's start on the left, before its end on the right. Next
  // to a chunk edge a short chain (a wide band, short seeds) would read
  // outside the chunk, so the X-drop extension, held by its rooms, takes
  // that side.
  k.left_fast = k.left_qroom == W && k.left_troom == W && k.t_first + delta <= job.text_length;
  k.right_fast = k.right_qroom == W && k.right_troom == W && k.t_last >= delta;
  return k;
}

// A first-pass X-drop extension run ahead, in lanes (`ran` false: not run),
// with the arguments it ran with: a call with the same ones has its result.
// Plain, as the window it lies in is (most of it unused).
struct SideAhead {
  bool ran;
  int64_t qp, qroom, tp, troom;
  int64_t best, qout, tout;
};

struct ExtensionsAhead {
  SideAhead left, right;
};

// The X-drop extension of one side, from the window's when it ran with the
// same arguments.
void xdrop_side(const ListWalk& w, const SideAhead* ahead, int dir, int64_t qp, int64_t qroom, int64_t tp,
                int64_t troom, int64_t* best, int64_t* qout, int64_t* tout) {
  if (ahead != nullptr && ahead->ran && ahead->qp == qp && ahead->qroom == qroom && ahead->tp == tp &&
      ahead->troom == troom) {
    *best = ahead->best, *qout = ahead->qout, *tout = ahead->tout;
    return;
  }
  const Scoring& sc = w.setup.scoring;
  const int64_t X = w.setup.options.xdrop;
  if (dir < 0)
    left_xdrop_extension(sc, w.job.byte_scores, w.Q, qp, qroom, w.T, tp, troom, X, best, qout, tout,
                         assembly_buffer(w.out));
  else
    right_xdrop_extension(sc, w.job.byte_scores, w.Q, qp, qroom, w.T, tp, troom, X, best, qout, tout,
                          assembly_buffer(w.out));
}

// Extension of the run first .. last (score S; `before` precedes it, null at
// the head): fast ungapped extensions where a side has full room, X-drop
// elsewhere (from `ahead` when it holds them); a candidate over the
// threshold whose two segments pass the entropy filter is extended again by
// X-drop on its fast sides and becomes an MA, anything else is freed.
void extend_run(const ListWalk& w, Tuple* before, Tuple* first, Tuple* last, int64_t S,
                const ExtensionsAhead* ahead = nullptr) {
  const Parameters& P = w.setup.options;
  const Scoring& sc = w.setup.scoring;
  AssemblyOutput& out = w.out;
  int64_t* const buffer = assembly_buffer(out);
  const int64_t W = w.setup.rho_delta_1;

  const RunRooms k = run_rooms(w.setup, w.job, first, last);
  const int64_t q_first = k.q_first, t_first = k.t_first, q_last = k.q_last, t_last = k.t_last;
  const bool left_fast = k.left_fast, right_fast = k.right_fast;

  int64_t left_best = 0, qleft = q_first, tleft = t_first;
  if (left_fast)
    left_fast_extension(sc, w.job.byte_scores, w.Q, q_first, k.left_qroom, w.T, t_first, k.left_troom, P.xdrop,
                        &left_best, &qleft, &tleft);
  else
    xdrop_side(w, ahead != nullptr ? &ahead->left : nullptr, -1, q_first, k.left_qroom, t_first, k.left_troom,
               &left_best, &qleft, &tleft);

  int64_t right_best = 0, qright = q_last, tright = t_last;
  if (right_fast)
    right_fast_extension(sc, w.job.byte_scores, w.Q, q_last, k.right_qroom, w.T, t_last, k.right_troom, P.xdrop,
                         &right_best, &qright, &tright);
  else
    xdrop_side(w, ahead != nullptr ? &ahead->right : nullptr, +1, q_last, k.right_qroom, t_last, k.right_troom,
               &right_best, &qright, &tright);

  const int64_t total = S + left_best + right_best;
  raise_score_threshold(P.max_output, out, total);

  if (total > out.score_threshold) {
    // The measured stretch takes the letter after each segment too; Entropy
    // cuts it at the end of the whole letter array.
    const double query_entropy = Entropy(w.Q, qleft, qright - qleft + 1, 3, w.job.query_available);
    if (query_entropy > P.min_entropy) {
      const double text_entropy = Entropy(w.T, tleft, tright - tleft + 1, 3, w.job.text_available);
      if (text_entropy > P.min_entropy) {
        if (left_fast) {
          left_best = 0;
          qleft = q_first;
          tleft = t_first;
          left_xdrop_extension(sc, w.job.byte_scores, w.Q, q_first, W, w.T, t_first, W, P.xdrop, &left_best, &qleft,
                               &tleft, buffer);
        }
        if (right_fast) {
          right_best = 0;
          qright = q_last;
          tright = t_last;
          right_xdrop_extension(sc, w.job.byte_scores, w.Q, q_last, W, w.T, t_last, W, P.xdrop, &right_best,
                                &qright, &tright, buffer);
        }
        CreateMA(qleft, tleft, qright, tright, w.list, before, first, last, S + left_best + right_best,
                 w.job.origin, out);
        return;
      }
    }
  }
  DeleteTuples(w.list, before, first, last, returns_for(w.job.origin, out));
}

}  // namespace

void raise_score_threshold(int64_t max_output, AssemblyOutput& out, int64_t score) {
  int64_t cls = 0;
  if (score > 0) cls = 64 - __builtin_clzll(static_cast<unsigned long long>(score));
  const int64_t top = static_cast<int64_t>((uint64_t{1} << cls) - 1);  // cls <= 63
  out.MAcount[cls] += 1;
  if (out.MAcount[cls] > max_output && out.score_threshold < top) {
    out.score_threshold = top;
    if (out.quiet) return;
    std::fputs("\n* Warning : \"-O limit reached => increasing score threshold\" \n", stderr);
    std::fprintf(stderr, "the score threshold is now = %ld\n", static_cast<long>(top));
  }
}

namespace {

constexpr int64_t kUnknownBridge = INT64_MIN;

// A walk's first bridge (head to its successor) run ahead, with the
// successor's score it was limited by; kUnknownBridge when not run.
struct FirstBridge {
  int64_t bridge;
  int64_t score;
};
constexpr FirstBridge kNoFirstBridge{kUnknownBridge, 0};

// The decision walk over one list. The current chain is first .. prev and
// always starts at the list's head (everything before it has gone into an MA
// or been freed); cur is prev's successor.
void align_list(const SearchSetup& setup, const AssemblyJob& job, TupleList* list, AssemblyOutput& out,
                FirstBridge first_bridge, const ExtensionsAhead* ahead = nullptr) {
  const ListWalk w{setup, job, list, job.query, job.query_length, job.text, job.text_length, out,
                   job.origin.diagonal_offset};
  const int64_t rho = setup.rho;
  const int64_t xdrop = setup.options.xdrop;
  TupleReturns* const returns = returns_for(job.origin, out);

  Tuple* first = list->head;
  if (first == nullptr) return;
  Tuple* prev = first;
  Tuple* pp = nullptr;
  int64_t S = tuple_score(w, first);
  int64_t S_prev = 0;
  Tuple* cur = first->next;

  while (cur != nullptr) {
    const bool known = first_bridge.bridge != kUnknownBridge;
    const int64_t c = known ? first_bridge.score : tuple_score(w, cur);
    const int64_t a = known ? first_bridge.bridge : bridge(w, prev, cur, c + xdrop);
    first_bridge.bridge = kUnknownBridge;
    const int64_t linked = S + a + c;
    const int64_t best_alone = std::max(S, c);

    if (best_alone < linked) {
      // Look ahead: a later tuple may be a better partner for prev than cur.
      bool jumped = false;
      Tuple* N = cur->next;
      if (N != nullptr && within_reach(w, prev, N)) {
        Tuple* lastbefore = cur;
        for (;;) {
          const int64_t n_score = tuple_score(w, N);
          if (n_score > c) {
            const int64_t b1 = bridge(w, prev, N, n_score + xdrop);
            if (n_score + b1 > 0) {
              const int64_t b2 = bridge(w, cur, N, n_score + xdrop);
              if (a + c + b2 < b1) {
                resolve_overlaps(w, prev, N);
                DeleteTuples(list, prev, cur, lastbefore, returns);
                cur = N;
                jumped = true;
                break;
              }
            }
          }
          if (N->next == nullptr) break;
          Tuple* after = N->next;
          if (query_gap(w, prev, after) > rho) break;
          lastbefore = N;
          N = after;
          if (text_gap(prev, N) > rho) break;
        }
      }
      if (jumped) continue;

      resolve_overlaps(w, prev, cur);
      S_prev = S;
      pp = prev;
      S = linked;
      prev = cur;
      cur = cur->next;
      continue;
    }

    // Linking does not help. Replace prev by cur?
    if (pp != nullptr && within_reach(w, pp, cur)) {
      const int64_t I = S_prev + c + bridge(w, pp, cur, c + xdrop);
      if (I >= best_alone) {
        resolve_overlaps(w, pp, cur);
        DeleteTuples(list, pp, prev, prev, returns);
        S = I;
        prev = cur;
        cur = cur->next;
        continue;
      }
    }

    // Skip cur and link its successor?
    Tuple* N = cur->next;
    if (N != nullptr && within_reach(w, prev, N)) {
      const int64_t g = tuple_score(w, N);
      const int64_t v = bridge(w, prev, N, c + xdrop) + g + S;
      if (v >= std::max(g, S)) {
        resolve_overlaps(w, prev, N);
        DeleteTuples(list, prev, cur, cur, returns);
        S_prev = S;
        pp = prev;
        S = v;
        prev = N;
        cur = N->next;
        continue;
      }
    }

    // cur cannot join the chain.
    if (c < S) {
      if (out.score_threshold < c) extend_run(w, prev, cur, cur, c);
      else DeleteTuples(list, prev, cur, cur, returns);
    } else {
      if (out.score_threshold < S) extend_run(w, nullptr, first, prev, S);
      else DeleteTuples(list, nullptr, first, prev, returns);
      first = prev = cur;
      S = c;
      pp = nullptr;
      S_prev = 0;
    }
    cur = N;
  }

  // The final chain is extended whatever its score.
  extend_run(w, nullptr, first, prev, S, ahead);
}

// A prefetch the compiler keeps: g++ deletes a walk along a list whose only
// effect is __builtin_prefetch (it may assume the walk ends, and the
// prefetch has no effect it must keep).
inline void fetch_line(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// The first bridges of the lists ahead, run in lanes before their walks:
// nearly every chance list is two tuples, whose walk is that one bridge and
// the extensions. Lists are taken in order, as the walks take them.
constexpr int64_t kWindowLists = 256;
constexpr int64_t kFewestLanes = 3;  // fewer bridges of a window run one by one
// Fewer extensions run one by one: a lane's layers cost several one-register
// layers, and an extension ends after a few dozen.
constexpr int64_t kFewestExtensionLanes = 2 * kBridgeLanes;

struct FirstBridges {
  const TupleList* lists[kWindowLists];
  FirstBridge value[kWindowLists];
  ExtensionsAhead ahead[kWindowLists];
  int64_t count = 0;
  int64_t at = 0;
};

// The final run of a list's walk where its first tuples and first bridge
// tell it: a lone tuple; two tuples linked by their bridge; or the one of
// two that the walk keeps as its chain when they do not link. False for
// longer lists and for two tuples whose bridge was not run ahead.
bool final_run(const SearchSetup& setup, const AssemblyJob& job, const TupleList* l, FirstBridge bridge,
               const Tuple** first, const Tuple** last) {
  const Tuple* a = l->head;
  if (a == nullptr) return false;
  const Tuple* b = a->next;
  if (b == nullptr) {
    *first = *last = a;
    return true;
  }
  if (b->next != nullptr || bridge.bridge == kUnknownBridge) return false;
  // As the walk decides: the bridge was run only between tuples that do
  // not overlap, so linking them trims nothing.
  const int64_t S = segment_score(setup.scoring.matrix, job.query, tuple_qstart(a, job.origin.diagonal_offset),
                                  job.text, tuple_tstart(a), a->size);
  const int64_t c = bridge.score;
  if (std::max(S, c) < S + bridge.bridge + c) {
    *first = a, *last = b;
  } else {
    *first = *last = c < S ? a : b;
  }
  return true;
}

// The first-pass X-drop extensions of the window's final runs, in lanes.
void run_final_extensions(const SearchSetup& setup, const AssemblyJob& job, FirstBridges& window) {
  const Scoring& sc = setup.scoring;
  const int64_t X = setup.options.xdrop;
  for (int64_t i = 0; i < window.count; ++i) window.ahead[i].left.ran = window.ahead[i].right.ran = false;
  // Too few to fill the lanes: each walk runs its own. Between long chunks
  // nearly every run has full room on both sides.
  if (job.byte_scores == nullptr || window.count < kFewestExtensionLanes / 2 ||
      std::min(job.query_length, job.text_length) > kJoinQueryLength)
    return;
  ExtensionTask tasks[2 * kWindowLists];
  int64_t n = 0;
  for (int64_t i = 0; i < window.count; ++i) {
    const Tuple *first = nullptr, *last = nullptr;
    if (!final_run(setup, job, window.lists[i], window.value[i], &first, &last)) continue;
    const RunRooms k = run_rooms(setup, job, first, last);
    if (!k.left_fast)
      tasks[n++] = {k.q_first, k.left_qroom, k.t_first, k.left_troom, -1, 0, k.q_first, k.t_first, 2 * i};
    if (!k.right_fast)
      tasks[n++] = {k.q_last, k.right_qroom, k.t_last, k.right_troom, +1, 0, k.q_last, k.t_last, 2 * i + 1};
  }
  if (n < kFewestExtensionLanes) return;
  // Their letters lie anywhere in the chunks (the text's far from the
  // caches): asked for all at once before the lanes' test reads them.
  for (int64_t k = 0; k < n; ++k) {
    const ExtensionTask& t = tasks[k];
    const int64_t qspan = std::min<int64_t>(t.qroom, 192), tspan = std::min<int64_t>(t.troom, 192);
    const int8_t* q = t.dir > 0 ? job.query + t.qp : job.query + t.qp - qspan;
    const int8_t* x = t.dir > 0 ? job.text + t.tp : job.text + t.tp - tspan;
    for (int64_t j = 0; j < qspan; j += 64) fetch_line(q + j);
    for (int64_t j = 0; j < tspan; j += 64) fetch_line(x + j);
  }
  int64_t taken = 0;
  for (int64_t k = 0; k < n; ++k)
    if (batched_extension(sc, *job.byte_scores, job.query, job.text, X, tasks[k])) tasks[taken++] = tasks[k];
  n = taken;
  if (n < kFewestExtensionLanes) return;
  run_extensions(sc, *job.byte_scores, job.query, job.text, X, tasks, n);
  for (int64_t k = 0; k < n; ++k) {
    const ExtensionTask& t = tasks[k];
    SideAhead& side = t.tag % 2 == 0 ? window.ahead[t.tag / 2].left : window.ahead[t.tag / 2].right;
    side = SideAhead{true, t.qp, t.qroom, t.tp, t.troom, t.best, t.qout, t.tout};
  }
}

void run_bridges_ahead(const SearchSetup& setup, const AssemblyJob& job, TupleList* from, FirstBridges& window,
                       int64_t* buffer) {
  const Scoring& sc = setup.scoring;
  const int64_t D0 = job.origin.diagonal_offset;
  BridgeTask tasks[kWindowLists];
  int64_t n = 0;
  window.count = 0;
  window.at = 0;
  // The window's bridges, their letters asked for at once (the query's lie
  // anywhere in the chunk) ...
  const Tuple* seconds[kWindowLists];
  for (const TupleList* l = from; l != nullptr && window.count < kWindowLists; l = l->next) {
    const int64_t i = window.count++;
    window.lists[i] = l;
    window.value[i] = kNoFirstBridge;
    const Tuple* a = l->head;
    const Tuple* b = a != nullptr ? a->next : nullptr;
    if (b == nullptr || job.byte_scores == nullptr) continue;
    BridgeTask& t = tasks[n];
    t.qp = tuple_qend(a, D0);
    t.qlen = tuple_qstart(b, D0) - t.qp;
    t.tp = tuple_tend(a);
    t.tlen = tuple_tstart(b) - t.tp;
    if (t.qlen < 0 || t.tlen < 0) continue;  // overlapping tuples are estimated, not bridged
    for (int64_t k = 0; k <= t.qlen + b->size; k += 64) fetch_line(job.query + t.qp + k);
    for (int64_t k = 0; k <= t.tlen + b->size; k += 64) fetch_line(job.text + t.tp + k);
    t.result = 0;
    t.tag = i;
    seconds[n++] = b;
  }
  if (n < kFewestLanes) return;  // short chunks' few lists: their walks bridge them
  // ... then read: the limit is the second tuple's score plus the X-drop.
  int64_t taken = 0;
  for (int64_t k = 0; k < n; ++k) {
    BridgeTask& t = tasks[k];
    const Tuple* b = seconds[k];
    t.limit = segment_score(sc.matrix, job.query, tuple_qstart(b, D0), job.text, tuple_tstart(b), b->size) +
              setup.options.xdrop;
    if (batched_bridge(sc, *job.byte_scores, job.query, job.text, t)) tasks[taken++] = t;
  }
  n = taken;
  if (n < kFewestLanes) return;
  run_bridges(sc, *job.byte_scores, job.query, job.text, tasks, n, buffer);
  for (int64_t k = 0; k < n; ++k) window.value[tasks[k].tag] = {tasks[k].result, tasks[k].limit - setup.options.xdrop};
}

// The window's first bridges, then its final runs' first-pass X-drop
// extensions (short records: next to a record's ends no side has full room).
void run_first_bridges(const SearchSetup& setup, const AssemblyJob& job, TupleList* from, FirstBridges& window,
                       int64_t* buffer) {
  run_bridges_ahead(setup, job, from, window, buffer);
  run_final_extensions(setup, job, window);
}

// The walk of one list with its first bridge from the window, run anew for
// the lists from this one on when the window does not hold it.
void align_in_window(const SearchSetup& setup, const AssemblyJob& job, TupleList* list, AssemblyOutput& out,
                     FirstBridges& window) {
  if (window.at == window.count || window.lists[window.at] != list)
    run_first_bridges(setup, job, list, window, assembly_buffer(out));
  align_list(setup, job, list, out, window.value[window.at], &window.ahead[window.at]);
  ++window.at;
}

}  // namespace

void AlignTupleList(const SearchSetup& setup, const AssemblyJob& job, TupleList* list, AssemblyOutput& out) {
  align_list(setup, job, list, out, kNoFirstBridge);
}

namespace {

// The letters of a list's tuples are read at random places of the query:
// asked for a list ahead, they arrive while the list before is assembled.
void fetch_letters(const AssemblyJob& job, const TupleList* list) {
  for (const Tuple* t = list->head; t != nullptr; t = t->next) {
    if (t->next != nullptr) fetch_line(t->next);
    fetch_line(job.query + tuple_qstart(t, job.origin.diagonal_offset));
    fetch_line(job.text + tuple_tstart(t));
  }
}

// Before `current` is assembled: the letters of the list after it, the
// first tuple of the one after that, the record of the third, so that each
// stage finds what the one before asked for in the cache.
void fetch_ahead(const AssemblyJob& job, const TupleList* current) {
  const TupleList* one = current->next;
  if (one == nullptr) return;
  fetch_letters(job, one);
  const TupleList* two = one->next;
  if (two == nullptr) return;
  if (two->head != nullptr) fetch_line(two->head);
  if (two->next != nullptr) fetch_line(two->next);
}

}  // namespace

void AlignTupleLists(const SearchSetup& setup, const AssemblyJob& job, TupleList* lists, AssemblyOutput& out) {
  TupleList* l = lists;
  TupleList* last = nullptr;  // a detached chain has no last-list holder to keep
  FirstBridges window;
  while (l != nullptr) {
    fetch_ahead(job, l);
    out.align_tested += 1;
    align_in_window(setup, job, l, out, window);
    DeleteTupleList(&l, nullptr, &last, returns_for(job.origin, out));
  }
}

void AlignAllTupleLists(const SearchSetup& setup, const AssemblyJob& job, ListChain& chain, AssemblyOutput& out) {
  TupleList* before = nullptr;
  TupleList* l = chain.first;
  FirstBridges window;
  while (l != nullptr) {
    if (l->head == nullptr) {
      before = l;
      l = l->next;
      continue;
    }
    out.align_tested += 1;
    align_in_window(setup, job, l, out, window);
    DeleteTupleList(&l, before, &chain.last, returns_for(job.origin, out));
  }
}

TupleList* take_ripe_tuple_lists(ListChain& chain, int64_t text_pos, int64_t rho_delta_1, TupleList* last) {
  const int64_t limit = text_pos - rho_delta_1;
  TupleList* taken_first = nullptr;
  TupleList* taken_last = nullptr;
  TupleList* before = nullptr;
  TupleList* l = chain.first;
  int64_t unripe = 0;
  while (l != nullptr && l != last) {
    if (l->head == nullptr) {
      before = l;
      l = l->next;
      continue;
    }
    bool ripe = true;
    for (const Tuple* t = l->head; t != nullptr; t = t->next) {
      if (t->end >= limit) {
        ripe = false;
        break;
      }
    }
    if (!ripe) {
      if (++unripe == 5) break;
      before = l;
      l = l->next;
      continue;
    }
    // `before` exists: the sentinel (head null) comes first. It is never
    // `last`, so chain.last stays where the scan keeps appending.
    TupleList* next = l->next;
    before->next = next;
    l->next = nullptr;
    if (taken_last != nullptr) taken_last->next = l;
    else taken_first = l;
    taken_last = l;
    l = next;
  }
  return taken_first;
}

void AlignRipeTupleLists(const SearchSetup* setup, AssemblyJob job, TupleList* lists, AssemblyOutput* out) {
  const uint64_t started = processor_clock();
  AlignTupleLists(*setup, job, lists, *out);
  out->cpu_align += processor_clock() - started;
}
