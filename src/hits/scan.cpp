#include "hits/scan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/processor_clock.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"
#include "common/thread_start.h"
#include "hits/assembly.h"
#include "hits/records.h"
#include "seeds/index.h"
#include "seeds/motif.h"
#include "sequences/progress.h"

// How the scan and its assembly threads share a feature.
//
// At a batch point the scan first joins the previous assembly threads (and
// adds the helpers' results to the feature, in batch order), then itself
// picks the ripe lists (take_ripe_tuple_lists, with p and tl_last as they
// are at that point), detaches them from the chain and clears every
// diagonal slot that points at one of their tuples; only then does it start
// the threads on that private batch, cut into runs of lists (AssemblyHelper
// in scan.h). The first thread reads and writes nothing the scan touches
// until the next join: the detached lists and their tuples, buffer01,
// MAcount, the MA list, align_tested, align_detected, score_threshold
// (atomic), cpu_align (atomic) and the pool's returned lists, which the scan
// takes back only after the next join; the others work on their helper
// records alone. Which lists go, in which order, depends only on p, so the
// MAs are the same from run to run.
//
// Clearing the slots: a ripe tuple ends before p - rho_delta_1, and from p on
// the scan only extends tuples ending at p - 1 or later, so no slot pointing
// into a ripe list can lead to an extension; following one could only append
// to a finished list. With the slot cleared the next hit there starts a new
// list instead, exactly as for a diagonal that never had a tuple.
//
// -c 1 compares ungapped extensions with score_threshold, which the assembly
// raises under -O. Left unsynchronised that read would depend on thread
// timing; the scan reads the threshold at the start of a text chunk and after
// each join, so a raise takes effect at the next batch point.

namespace {

constexpr int64_t kBatch = 16384;
constexpr int64_t kRecordedDiagonals = 65535;  // last_chunk_diag_used entries

constexpr const char* kPosTableError =
    "* Allocation Error :\"last_tuple_pos_with_diag\", function \"errmessage()\"\n";
constexpr const char* kPtrTableError =
    "* Allocation Error :\"last_tuple_ptr_with_diag\", function \"errmessage()\"\n";
constexpr const char* kUsedListError =
    "* Allocation Error :\"last_chunk_diag_used\", function \"\"Assemble\"()\"\n";
constexpr const char* kListcompressError =
    "* Allocation Error :\"listcompress\", function \"CreateKeyList()\"\n";
constexpr const char* kFirstError = "* Allocation Error :\"first\", function \"CreateKeyList()\"\n";

// Narrow tables: a word holds 2 * pos + 1 below 2^31, so pos (a text end)
// stays below 2^30; the index's 32-bit cells hold query ends.
constexpr int64_t kNarrowTextLimit = int64_t{1} << 30;
constexpr int64_t kNarrowQueryLimit = (int64_t{1} << 31) - 1;

constexpr int64_t kNoPosition = -1;
constexpr int64_t kEmptyWord = 2 * kNoPosition;  // no position, no tuple

// Typed access to the tables and the index of one width.
template <class Word>
struct Width;

template <>
struct Width<int32_t> {
  using Index = uint32_t;
  using First = uint32_t;
  static int32_t* words(const DiagonalTables& t) { return t.words32; }
  static uint32_t* tuples(const DiagonalTables& t) { return t.tuples32; }
  static int32_t* groups(const DiagonalTables& t) { return t.groups32; }
  static const uint32_t* first(const ScanSeed& s) { return s.first32; }
  static const int32_t* occ(const ScanSeed& s) { return s.occ32; }
};

template <>
struct Width<int64_t> {
  using Index = uint64_t;
  using First = int64_t;
  static int64_t* words(const DiagonalTables& t) { return t.words64; }
  static uint64_t* tuples(const DiagonalTables& t) { return t.tuples64; }
  static int64_t* groups(const DiagonalTables& t) { return t.groups64; }
  static const int64_t* first(const ScanSeed& s) { return s.first64; }
  static const int64_t* occ(const ScanSeed& s) { return s.occ64; }
};

}  // namespace

// In 64-bit arithmetic, so any chunk length gets a mask.
int64_t diagonal_mask(int64_t query_length) {
  const int64_t need = query_length + g_parameters.rho + g_parameters.delta + 16388;
  int64_t mask = 1;
  while (mask <= need) mask = (mask << 1) | 1;
  return mask;
}

namespace {

template <class Word>
void fill_tables(DiagonalTables* tables, size_t slots) {
  using Index = typename Width<Word>::Index;
  Word* words = Width<Word>::words(*tables);
  Index* tuples = Width<Word>::tuples(*tables);
  Word* groups = Width<Word>::groups(*tables);
  std::fill(words, words + slots, static_cast<Word>(kEmptyWord));
  std::fill(tuples, tuples + slots, Index{0});
  std::fill(groups, groups + (slots >> kGroupShift), static_cast<Word>(kNoPosition));
}

template <class Word>
void allocate_tables_of(DiagonalTables* tables, size_t slots) {
  using Index = typename Width<Word>::Index;
  auto* words = static_cast<Word*>(alloc_table_or_die(checked_bytes(slots, sizeof(Word), kPosTableError), kPosTableError));
  auto* tuples =
      static_cast<Index*>(alloc_table_or_die(checked_bytes(slots, sizeof(Index), kPtrTableError), kPtrTableError));
  // The mask is at least 2^15 - 1, so the slots make whole groups.
  const size_t group_count = slots >> kGroupShift;
  auto* groups =
      static_cast<Word*>(alloc_table_or_die(checked_bytes(group_count, sizeof(Word), kPosTableError), kPosTableError));
  if constexpr (sizeof(Word) == 4) {
    tables->words32 = words;
    tables->tuples32 = tuples;
    tables->groups32 = groups;
  } else {
    tables->words64 = words;
    tables->tuples64 = tuples;
    tables->groups64 = groups;
  }
  fill_tables<Word>(tables, slots);
}

void allocate_tables(DiagonalTables* tables, int64_t mask, bool wide, bool record_used) {
  tables->mask = mask;
  tables->wide = wide;
  const size_t slots = static_cast<size_t>(mask) + 1;
  if (wide) allocate_tables_of<int64_t>(tables, slots);
  else allocate_tables_of<int32_t>(tables, slots);
  if (record_used)
    tables->used = static_cast<int64_t*>(calloc_or_die(kRecordedDiagonals, sizeof(int64_t), kUsedListError));
  tables->used_count = 0;
}

void free_tables(DiagonalTables* tables) {
  std::free(tables->words32);
  std::free(tables->tuples32);
  std::free(tables->groups32);
  std::free(tables->words64);
  std::free(tables->tuples64);
  std::free(tables->groups64);
  std::free(tables->used);
  *tables = DiagonalTables{};
}

// Between text chunks only the recorded diagonals are reset, unless the
// record overflowed.
template <class Word>
void clear_recorded_diagonals_of(DiagonalTables* tables) {
  using Index = typename Width<Word>::Index;
  Word* words = Width<Word>::words(*tables);
  Index* tuples = Width<Word>::tuples(*tables);
  Word* groups = Width<Word>::groups(*tables);
  if (tables->used_count > kRecordedDiagonals - 1) {
    fill_tables<Word>(tables, static_cast<size_t>(tables->mask) + 1);
  } else {
    // Every recorded slot is listed, so afterwards the whole table is empty
    // and each listed slot's group may start again from none.
    for (int64_t k = 0; k < tables->used_count; ++k) {
      const int64_t slot = tables->used[k] & tables->mask;
      words[slot] = static_cast<Word>(kEmptyWord);
      tuples[slot] = 0;
      groups[slot >> kGroupShift] = static_cast<Word>(kNoPosition);
    }
  }
  tables->used_count = 0;
}

void clear_recorded_diagonals(DiagonalTables* tables) {
  if (tables->wide) clear_recorded_diagonals_of<int64_t>(tables);
  else clear_recorded_diagonals_of<int32_t>(tables);
}

// Every position written into a slot also raises its group's bound.
template <class Word>
inline void raise_group(const DiagonalTables& tb, int64_t slot, int64_t end) {
  Word& group = Width<Word>::groups(tb)[slot >> kGroupShift];
  if (group < end) group = static_cast<Word>(end);
}

// The slot of D now records `end`; its tuple flag is kept.
template <class Word>
inline void record_diagonal(ScanState& s, Word* words, int64_t D, int64_t end) {
  DiagonalTables& tb = s.tables;
  Word& word = words[D & tb.mask];
  word = static_cast<Word>(2 * end + (word & 1));
  raise_group<Word>(tb, D & tb.mask, end);
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = D;
}

// The slot of D now records `end` and names the tuple of index `index`.
template <class Word>
inline void record_tuple(ScanState& s, Word* words, int64_t D, int64_t end, uint64_t index) {
  DiagonalTables& tb = s.tables;
  Width<Word>::tuples(tb)[D & tb.mask] = static_cast<typename Width<Word>::Index>(index);
  words[D & tb.mask] = static_cast<Word>(2 * end + 1);
  raise_group<Word>(tb, D & tb.mask, end);
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = D;
}

inline Tuple* new_tuple(ScanState& s, int64_t end, int64_t diag, int64_t size, uint64_t* index) {
  return pool_tuple(&s.pool, end, diag, size, index);
}

inline void append_list(ScanState& s, Tuple* head) {
  TupleList* list = pool_list(&s.pool, head);
  s.f->tl_last->next = list;
  s.f->tl_last = list;
  s.counters.chains_built += 1;
}

// Best ungapped extension of a lone hit (-c 1), M = ScoreMatrix[query][text].
// Returns best forward + best backward score and the segment's text ends.
int64_t ungapped_hit_extension(const ScanState& s, int64_t qe, int64_t te, int64_t* seg_start, int64_t* seg_end) {
  int64_t* const* M = ScoreMatrix;
  const int8_t* q = s.q;
  const int8_t* t = s.t;
  const int64_t X = s.xdrop;

  int64_t best_f = 0, best_end = te;
  if (te < s.n && qe < s.qlen) {
    int64_t sc = 0;
    for (int64_t k = 0;; ++k) {
      sc += M[q[qe + k]][t[te + k]];
      if (sc > best_f) {
        best_f = sc;
        best_end = te + k + 1;
      } else if (sc < -X - best_f) {
        break;
      }
      if (te + k + 1 >= s.n || qe + k + 1 >= s.qlen) break;
    }
  }

  // Backward from the seed's own last letters.
  int64_t best_b = 0, best_start = te;
  if (qe > 0 && te > 0) {
    int64_t sc = 0;
    for (int64_t k = 1;; ++k) {
      sc += M[q[qe - k]][t[te - k]];
      if (sc > best_b) {
        best_b = sc;
        best_start = te - k;
      } else if (sc < -X - best_b) {
        break;
      }
      if (te - k <= 0 || qe - k <= 0) break;
    }
  }
  *seg_start = best_start;
  *seg_end = best_end;
  return best_f + best_b;
}

// Neighbour search of a hit on diagonal D, nearest diagonals first: the
// first candidate c whose recorded end w lies within rho of the placement
// on both sequences (w >= te - rho and D0 + w - c >= qe - rho). Later shifts
// are clamped to the diagonals this placement can reach. Returns c, or -1.
template <class Word>
inline int64_t find_neighbour(const ScanState& s, const Word* words, int64_t p, int64_t te, int64_t qe, int64_t D,
                              int64_t* w_out) {
  const int64_t mask = s.tables.mask;
  const int64_t rho = s.rho;
  const int64_t delta = (s.shift_count - 1) / 2;
  const int64_t* shifts = s.shifts;
  const int64_t count = s.shift_count;

  // Nearly always no shift needs clamping. Then, with c = D + shift and
  // D = D0 + te - qe, the two conditions are w >= te - rho + max(shift, 0),
  // and w >= 0; on words (2w + flag) that is word >= 2 * bound.
  const bool unclamped = s.variant == ScanVariant::kSelfForward ? (D - delta >= 0 && D + delta <= p)
                                                                 : (D - delta >= te && D + delta <= s.qlen + p);
  if (unclamped) {
    const int64_t L = te - rho;
    // Every candidate needs a position of at least max(L, 0): groups that
    // never recorded one hold none.
    const Word* groups = Width<Word>::groups(s.tables);
    int64_t highest = kNoPosition;
    for (int64_t x = (D - delta) & ~((int64_t{1} << kGroupShift) - 1); x <= D + delta; x += int64_t{1} << kGroupShift)
      highest = std::max<int64_t>(highest, groups[(x & mask) >> kGroupShift]);
    if (highest < std::max<int64_t>(L, 0)) return -1;
    const int64_t base = 2 * std::max<int64_t>(L, 0);
    for (int64_t j = 0; j < count; ++j) {
      const int64_t shift = shifts[j];
      const int64_t c = D + shift;
      const int64_t bound = shift > 0 ? 2 * std::max<int64_t>(L + shift, 0) : base;
      const int64_t word = words[c & mask];
      if (word >= bound) {
        *w_out = word >> 1;
        return c;
      }
    }
    return -1;
  }

  for (int64_t j = 0; j < count; ++j) {
    int64_t c = D + shifts[j];
    if (j > 0) {
      if (s.variant == ScanVariant::kSelfForward) {
        c = std::min(c, p);
        if (c <= 0) c = 0;
      } else {
        c = std::min(c, s.qlen + p);
        if (c <= te) c = te;
      }
    }
    const int64_t w = static_cast<int64_t>(words[c & mask]) >> 1;
    if (w >= 0 && w >= te - rho && s.D0 + w - c >= qe - rho) {
      *w_out = w;
      return c;
    }
  }
  return -1;
}

// One seed hit: placement ending at te (starting at p) against the query
// occurrence ending at qe, on diagonal D.
template <class Word>
inline void process_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  using Index = typename Width<Word>::Index;
  DiagonalTables& tb = s.tables;
  const int64_t mask = tb.mask;
  Word* const words = Width<Word>::words(tb);
  Index* const tuples = Width<Word>::tuples(tb);

  int64_t w = -1;
  const int64_t c = find_neighbour<Word>(s, words, p, te, qe, D, &w);

  if (c >= 0) {
    Tuple* T = nullptr;
    if (words[c & mask] & 1) T = pool_tuple_at(&s.pool, tuples[c & mask]);
    if (T == nullptr) {
      uint64_t index = 0;
      T = new_tuple(s, w, c, min_span, &index);
      append_list(s, T);
      tuples[c & mask] = static_cast<Index>(index);
      words[c & mask] = static_cast<Word>(2 * w + 1);
    }
    Tuple* walked = T;
    for (Tuple* X = T; X != nullptr; X = X->next) {
      walked = X;
      if (X->diag != D) continue;
      const int64_t g = te - X->end;
      if (g > span + 1) continue;
      if (g < 0) {
        s.counters.single_hits += 1;  // already covered: only counted
        return;
      }
      X->size += g;
      X->end = te;
      record_diagonal<Word>(s, words, D, te);
      s.counters.single_hits += 1;
      return;
    }
    uint64_t index = 0;
    Tuple* added = new_tuple(s, te, D, span, &index);
    walked->next = added;
    record_tuple<Word>(s, words, D, te, index);
    s.counters.single_hits += 1;
    return;
  }

  if (s.criterion == 1) {
    const int64_t v = static_cast<int64_t>(words[D & mask]) >> 1;
    const int64_t L = s.variant == ScanVariant::kTwoFiles ? te - s.rho : p - s.rho;
    if (!(v >= 0 && v >= L)) {
      int64_t seg_start = 0, seg_end = 0;
      const int64_t score = ungapped_hit_extension(s, qe, te, &seg_start, &seg_end);
      s.counters.single_hit_tests += 1;
      if (score > s.threshold) {
        s.counters.single_hit_exts += 1;
        uint64_t index = 0;
        Tuple* lone = new_tuple(s, seg_end, D, seg_end - seg_start, &index);
        append_list(s, lone);
        record_tuple<Word>(s, words, D, seg_end, index);
        s.counters.single_hits += 1;
        return;
      }
    }
  }

  // No neighbour: the hit only marks its diagonal, and its slot names no tuple.
  Word& word = words[D & mask];
  if (word & 1) tuples[D & mask] = 0;
  word = static_cast<Word>(2 * te);
  raise_group<Word>(tb, D & mask, te);
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = D;
  s.counters.single_hits += 1;
}

void add_counters(ScanState& s) {
  feature* f = s.f;
  f->single_hits += s.counters.single_hits;
  f->single_hit_tests += s.counters.single_hit_tests;
  f->single_hit_exts += s.counters.single_hit_exts;
  f->chains_built += s.counters.chains_built;
  s.counters = ScanCounters{};
}

inline void charge(uint64_t* account, feature* f) {
  const uint64_t now = processor_clock();
  *account += now - f->clock_last;
  f->clock_last = now;
}

inline void charge_align(feature* f) {
  const uint64_t now = processor_clock();
  f->cpu_align.fetch_add(now - f->clock_last);
  f->clock_last = now;
}

// Lists handed to the assembly are freed there: no slot may keep naming a
// tuple of them. A slot names only a tuple created on its own diagonal, and
// diagonals do not change in a list, so checking each handed tuple's own slot
// finds them all.
// Returns the number of tuples handed over.
template <class Word>
int64_t forget_handed_tuples(DiagonalTables* tables, const TuplePool* pool, const TupleList* lists) {
  using Index = typename Width<Word>::Index;
  Word* words = Width<Word>::words(*tables);
  Index* tuples = Width<Word>::tuples(*tables);
  int64_t handed = 0;
  for (const TupleList* l = lists; l != nullptr; l = l->next) {
    for (const Tuple* t = l->head; t != nullptr; t = t->next) {
      ++handed;
      const int64_t slot = t->diag & tables->mask;
      if ((words[slot] & 1) && pool_tuple_at(pool, tuples[slot]) == t) {
        tuples[slot] = 0;
        words[slot] = static_cast<Word>(words[slot] & ~Word{1});
      }
    }
  }
  return handed;
}

// Whether the -O limit could raise the threshold while `candidates` more
// candidates are counted. raise_score_threshold raises it only for a class
// whose top lies above the threshold and whose count passes max_output;
// every extended candidate takes at least one tuple, so a batch of n tuples
// counts at most n. When no class can get there, the threshold stays as it
// is for the whole batch, whatever the order of the lists.
bool limit_may_be_reached(const feature* f, int64_t candidates) {
  const int64_t threshold = f->score_threshold.load();
  for (int64_t cls = 0; cls < 64; ++cls) {
    const int64_t top = static_cast<int64_t>((uint64_t{1} << cls) - 1);
    if (threshold < top && f->MAcount[cls] + candidates > g_parameters.max_output) return true;
  }
  return false;
}

// A part is worth a thread from this many tuples on.
constexpr int64_t kTuplesPerPart = 512;

// The helper takes the strand's search fields for one part of a batch.
void prepare_helper(AssemblyHelper* h, const feature* f) {
  feature* g = &h->f;
  g->query = f->query;
  g->query_length = f->query_length;
  g->reverse = f->reverse;
  g->diagonal_offset = f->diagonal_offset;
  g->text_chunk = f->text_chunk;
  g->query_chunk = f->query_chunk;
  g->score_threshold.store(f->score_threshold.load());
}

// After its thread ended: the helper's MAs follow the strand's, its counts
// and times are added, its returned records go back to the strand's pool.
void merge_helper(AssemblyHelper* h, feature* f, TuplePool* pool) {
  feature* g = &h->f;
  if (g->ma_first != nullptr) {
    if (f->ma_last != nullptr) f->ma_last->next = g->ma_first;
    else f->ma_first = g->ma_first;
    f->ma_last = g->ma_last;
  }
  g->ma_first = g->ma_last = nullptr;
  f->align_tested += g->align_tested;
  f->align_detected += g->align_detected;
  g->align_tested = g->align_detected = 0;
  for (int64_t cls = 0; cls < 64; ++cls) {
    f->MAcount[cls] += g->MAcount[cls];
    g->MAcount[cls] = 0;
  }
  f->cpu_align.fetch_add(g->cpu_align.exchange(0));
  pool_take_returns(pool, &h->returns);
}

template <class Word>
void batch_step(ScanState& s, int64_t p) {
  feature* f = s.f;
  join_assembly(s);
  pool_reclaim(&s.pool);
  s.threshold = f->score_threshold.load();
  TupleList* ripe = take_ripe_tuple_lists(f, p, f->tl_last);
  if (ripe == nullptr) return;  // a thread would have nothing to do
  const int64_t handed = forget_handed_tuples<Word>(&s.tables, &s.pool, ripe);

  int64_t parts = std::min<int64_t>(static_cast<int64_t>(s.helpers.size()) + 1, handed / kTuplesPerPart);
  if (parts > 1 && limit_may_be_reached(f, handed)) parts = 1;
  if (parts < 1) parts = 1;

  // Contiguous runs of lists of about handed / parts tuples each; part 0 is
  // the first run and stays with the strand's feature.
  TupleList* part_first[kMaxAssemblyParts] = {ripe};
  if (parts > 1) {
    int64_t seen = 0;
    int64_t next_part = 1;
    for (TupleList* l = ripe; l != nullptr && next_part < parts;) {
      for (const Tuple* t = l->head; t != nullptr; t = t->next) ++seen;
      TupleList* next = l->next;
      if (seen * parts >= handed * next_part && next != nullptr) {
        part_first[next_part++] = next;
        l->next = nullptr;
      }
      l = next;
    }
    parts = next_part;
    s.split_batches += 1;
  }
  for (int64_t k = 1; k < parts; ++k) {
    AssemblyHelper* h = s.helpers[static_cast<size_t>(k - 1)].get();
    prepare_helper(h, f);
    h->running = true;
    h->f.assembly_thread =
        start_thread_or_die(AlignRipeTupleLists, &h->f, RipeLists{part_first[k], s.q, s.qlen, s.t, s.n});
  }
  f->assembly_thread =
      start_thread_or_die(AlignRipeTupleLists, f, RipeLists{part_first[0], s.q, s.qlen, s.t, s.n});
}

// Key of `seed` at position p of t, or -1 for a placement covering a masked
// letter (next_masked: the first masked letter at or after p).
inline int64_t placement_key(const ScanSeed& seed, const int8_t* t, int64_t p, int64_t next_masked) {
  if (next_masked < p + seed.span) return -1;
  const int8_t* x = t + p;
  uint64_t key = 0;
  const int64_t care = static_cast<int64_t>(seed.offsets.size());
  for (int64_t k = 0; k < care; ++k) {
    const uint32_t b = seed.bits[k];
    key = (key << b) | (static_cast<uint64_t>(code_to_nucleotide[x[seed.offsets[k]]]) & ((1u << b) - 1u));
  }
  return static_cast<int64_t>(key);
}

// Keys are computed kKeysAhead positions before their hits are processed,
// and their index entries fetched then, so that the random reads of the
// index and of the diagonal tables overlap instead of stalling one by one.
constexpr int64_t kKeysAhead = 8;
constexpr int64_t kListAhead = 4;      // positions ahead whose occurrence runs are fetched
constexpr int64_t kSlotsAhead = 2;     // positions ahead whose first diagonal slots are fetched
constexpr int64_t kHitsAhead = 8;      // occurrences ahead whose diagonal slots are fetched

// The walk over one text chunk t[0 .. n): every seed at every position, a
// batch every 16384 positions, the final assembly at the end.
// progress_base/progress_total place the chunk in the progress dots.
template <class Word>
void scan_text_chunk(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total) {
  feature* f = s.f;
  s.t = t;
  s.n = n;
  s.threshold = f->score_threshold.load();

  const int64_t seed_count = static_cast<int64_t>(s.seeds.size());
  const ScanVariant variant = s.variant;
  const int64_t D0 = s.D0;
  const int64_t qlen = s.qlen;
  const int64_t tandem = s.tandem;
  const int64_t mask = s.tables.mask;
  const int64_t delta = (s.shift_count - 1) / 2;
  const Word* const words = Width<Word>::words(s.tables);
  const Word* const groups = Width<Word>::groups(s.tables);

  // What a hit on diagonal `slot` reads: the groups of its neighbourhood
  // (one line of the group table for all but a few) and its own word. Kept
  // inline: a function made only of prefetches counts as free of effects,
  // and calls to it would be dropped.
  auto fetch_slots = [&](int64_t slot) __attribute__((always_inline)) {
    __builtin_prefetch(groups + (((slot - delta) & mask) >> kGroupShift));
    __builtin_prefetch(groups + (((slot + delta) & mask) >> kGroupShift));
    __builtin_prefetch(words + (slot & mask), 1);
  };

  // keys[si * kKeysAhead + (p % kKeysAhead)]: key of seed si at p, -1 none.
  std::vector<int64_t> keys(static_cast<size_t>(seed_count * kKeysAhead), -1);
  int64_t next_masked = -1;  // first masked letter at or after the look-ahead position

  for (int64_t ahead = 0; ahead < n + kKeysAhead; ++ahead) {
    const int64_t p = ahead - kKeysAhead;
    if (p >= 0) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const ScanSeed& seed = s.seeds[si];
        const int64_t key = keys[si * kKeysAhead + (p % kKeysAhead)];
        if (key < 0) continue;
        const int64_t span = seed.span;
        const int64_t te = p + span;
        const auto* first = Width<Word>::first(seed);
        const Word* occ = Width<Word>::occ(seed) + first[key];
        const Word* const occ_end = Width<Word>::occ(seed) + first[key + 1];
        for (; occ < occ_end; ++occ) {
          if (occ + kHitsAhead < occ_end) fetch_slots(D0 + te - occ[kHitsAhead]);
          const int64_t qe = *occ;
          if (variant == ScanVariant::kSelfReverse) {
            if (!(qe < qlen - te)) break;
          } else if (variant == ScanVariant::kSelfForward) {
            if (!(qe < te - tandem)) break;
          }
          process_hit<Word>(s, p, te, qe, D0 + te - qe, span);
        }
      }

      if (p % kBatch == 0) {
        f->text_pos = p;
        display_progress(progress_base + p, progress_total, f);
        charge(&f->cpu_hits, f);
        batch_step<Word>(s, p);
        charge_align(f);
      }
    }

    if (ahead < n) {
      if (next_masked < ahead) {
        next_masked = ahead;
        while (next_masked < n && !seed_mask[t[next_masked]]) ++next_masked;
      }
      for (int64_t si = 0; si < seed_count; ++si) {
        const ScanSeed& seed = s.seeds[si];
        int64_t key = -1;
        if (ahead + seed.span <= n) key = placement_key(seed, t, ahead, next_masked);
        keys[si * kKeysAhead + (ahead % kKeysAhead)] = key;
        if (key >= 0) __builtin_prefetch(Width<Word>::first(seed) + key);
      }
    }

    // The occurrence runs of a nearer position: its index entries have arrived.
    const int64_t near = ahead - kListAhead;
    if (near >= 0 && near < n) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const int64_t key = keys[si * kKeysAhead + (near % kKeysAhead)];
        if (key >= 0) __builtin_prefetch(Width<Word>::occ(s.seeds[si]) + Width<Word>::first(s.seeds[si])[key]);
      }
    }
    // The diagonal slots of the first occurrences of a nearer one still; the
    // loop over occurrences fetches those of the later ones itself.
    const int64_t nearer = ahead - kSlotsAhead;
    if (nearer >= 0 && nearer < n) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const int64_t key = keys[si * kKeysAhead + (nearer % kKeysAhead)];
        if (key < 0) continue;
        const ScanSeed& seed = s.seeds[si];
        const auto* first = Width<Word>::first(seed);
        const Word* occ = Width<Word>::occ(seed) + first[key];
        const Word* const occ_end = std::min<const Word*>(Width<Word>::occ(seed) + first[key + 1], occ + kHitsAhead);
        const int64_t te = nearer + seed.span;
        for (; occ < occ_end; ++occ) fetch_slots(D0 + te - *occ);
      }
    }
  }

  f->text_pos = n;
  display_progress(progress_base + n, progress_total, f);
  charge(&f->cpu_hits, f);
  join_assembly(s);
  add_counters(s);
  AlignAllTupleLists(s.q, qlen, t, n, f);
  pool_reclaim(&s.pool);
  charge_align(f);
}

// The index of one seed in the scan's width: narrow tables are copied into
// 32-bit cells (query ends and run starts both stay below 2^31) and the
// 64-bit ones freed.
void narrow_index(ScanSeed* seed, int64_t weight) {
  const size_t keys = (size_t{1} << weight) + 1;
  const size_t occurrences = static_cast<size_t>(seed->first64[keys - 1]) + 1;  // + the spare cell
  seed->first32 = static_cast<uint32_t*>(
      alloc_table_or_die(checked_bytes(keys, sizeof(uint32_t), kFirstError), kFirstError));
  for (size_t k = 0; k < keys; ++k) seed->first32[k] = static_cast<uint32_t>(seed->first64[k]);
  seed->occ32 = static_cast<int32_t*>(
      alloc_table_or_die(checked_bytes(occurrences, sizeof(int32_t), kListcompressError), kListcompressError));
  for (size_t k = 0; k < occurrences; ++k) seed->occ32[k] = static_cast<int32_t>(seed->occ64[k]);
  std::free(seed->first64);
  std::free(seed->occ64);
  seed->first64 = nullptr;
  seed->occ64 = nullptr;
}

}  // namespace

void scan_text(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total) {
  if (s.tables.wide) scan_text_chunk<int64_t>(s, t, n, progress_base, progress_total);
  else scan_text_chunk<int32_t>(s, t, n, progress_base, progress_total);
}

void join_assembly(ScanState& s) {
  feature* f = s.f;
  if (f->assembly_thread.joinable()) f->assembly_thread.join();
  for (const std::unique_ptr<AssemblyHelper>& h : s.helpers) {
    if (!h->running) continue;
    h->f.assembly_thread.join();
    h->running = false;
    merge_helper(h.get(), f, &s.pool);
  }
}

namespace {
int64_t g_assembly_parts = 0;  // set_assembly_parts; 0: from the processors
}  // namespace

// A quarter of the processors: each strand's scan keeps one, and with two
// chunk workers four strands may run at once.
int64_t assembly_parts() {
  if (g_assembly_parts > 0) return g_assembly_parts;
  const int64_t processors = static_cast<int64_t>(std::thread::hardware_concurrency());
  return std::clamp<int64_t>(processors / 4, 1, 3);
}

void set_assembly_parts(int64_t parts) { g_assembly_parts = std::clamp<int64_t>(parts, 0, kMaxAssemblyParts); }

int64_t slot_position(const ScanState& s, int64_t D) {
  const int64_t slot = D & s.tables.mask;
  const int64_t word = s.tables.wide ? s.tables.words64[slot] : s.tables.words32[slot];
  return word >> 1;
}

Tuple* slot_tuple(const ScanState& s, int64_t D) {
  const int64_t slot = D & s.tables.mask;
  const uint64_t index = s.tables.wide ? s.tables.tuples64[slot] : s.tables.tuples32[slot];
  return index == 0 ? nullptr : pool_tuple_at(&s.pool, index);
}

void set_slot(ScanState& s, int64_t D, int64_t position, Tuple* tuple) {
  const int64_t slot = D & s.tables.mask;
  const uint64_t index = tuple == nullptr ? 0 : pool_index_of(tuple);
  const int64_t word = 2 * position + (tuple != nullptr ? 1 : 0);
  if (s.tables.wide) {
    s.tables.words64[slot] = word;
    s.tables.tuples64[slot] = index;
    raise_group<int64_t>(s.tables, slot, position);
  } else {
    s.tables.words32[slot] = static_cast<int32_t>(word);
    s.tables.tuples32[slot] = static_cast<uint32_t>(index);
    raise_group<int32_t>(s.tables, slot, position);
  }
  DiagonalTables& tb = s.tables;
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = D;
}

void scan_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  if (s.tables.wide) process_hit<int64_t>(s, p, te, qe, D, span);
  else process_hit<int32_t>(s, p, te, qe, D, span);
}

void scan_batch(ScanState& s, int64_t p) {
  if (s.tables.wide) batch_step<int64_t>(s, p);
  else batch_step<int32_t>(s, p);
}

// Set-up common to the three variants: sentinel, offset, clock, one index per
// seed, the diagonal tables, the pool.
void begin_scan(ScanState& s, feature* f, ScanVariant variant, const int8_t* query, int64_t query_length, int64_t D0,
                int64_t longest_text) {
  const Parameters& P = g_parameters;
  s.f = f;
  s.variant = variant;
  s.q = query;
  s.qlen = query_length;
  s.D0 = D0;
  s.rho = P.rho;
  s.xdrop = P.xdrop;
  s.tandem = P.tandem_distance;
  s.criterion = P.hit_criterion;
  s.threshold = f->score_threshold.load();
  s.shifts = gv_delta_shift;
  s.shift_count = 2 * P.delta + 1;

  const bool wide = longest_text >= kNarrowTextLimit || query_length >= kNarrowQueryLimit;
  pool_init(&s.pool, wide ? UINT64_MAX : uint64_t{UINT32_MAX} + 1);
  f->tuple_pool = &s.pool;

  f->tl_first = f->tl_last = CreateTupleList();
  f->diagonal_offset = D0;
  const int64_t mask = diagonal_mask(query_length);
  f->clock_last = processor_clock();

  s.seeds.resize(static_cast<size_t>(motif_count));
  for (int64_t si = 0; si < motif_count; ++si) {
    ScanSeed& seed = s.seeds[si];
    seed.span = motif_span[si];
    const std::string& pattern = gp_motif[si];
    int64_t weight = 0;
    for (int64_t k = 0; k < seed.span; ++k) {
      const uint32_t b = kSeedBits.bits[static_cast<unsigned char>(pattern[k])];
      if (b == 0) continue;
      seed.offsets.push_back(k);
      seed.bits.push_back(b);
      weight += b;
    }
    int64_t first_bytes = 0, occ_bytes = 0;
    CreateKeyList(query, query_length, si, &seed.first64, &first_bytes, &seed.occ64, &occ_bytes, f);
    if (!wide) narrow_index(&seed, weight);
  }

  allocate_tables(&s.tables, mask, wide, variant == ScanVariant::kTwoFiles);
  for (int64_t k = 1; k < assembly_parts(); ++k) {
    auto h = std::make_unique<AssemblyHelper>();
    // Only the first cells of the work buffer are ever touched.
    h->f.buffer01 = static_cast<int64_t*>(calloc_or_die(
        kBuffer01Cells + 1, sizeof(int64_t), "* Allocation Error :\"feature->buffer01\", function \"initialise_aligment()\"\n"));
    h->f.MAcount = static_cast<int64_t*>(
        calloc_or_die(64, sizeof(int64_t), "* Allocation Error :\"f->MAcount\", function \"CreateCountMA()\"\n"));
    pool_init(&h->returns, s.pool.index_limit);
    h->f.tuple_pool = &h->returns;
    s.helpers.push_back(std::move(h));
  }
  charge(&f->cpu_preproc, f);
}

void end_scan(ScanState& s) {
  for (const std::unique_ptr<AssemblyHelper>& h : s.helpers) {
    std::free(h->f.buffer01);
    std::free(h->f.MAcount);
  }
  s.helpers.clear();
  free_tables(&s.tables);
  for (ScanSeed& seed : s.seeds) {
    std::free(seed.first64);
    std::free(seed.occ64);
    std::free(seed.first32);
    std::free(seed.occ32);
  }
  s.seeds.clear();
  // Only the sentinel is left after the final assembly.
  feature* f = s.f;
  std::free(f->tl_first);
  f->tl_first = f->tl_last = nullptr;
  f->tuple_pool = nullptr;
  pool_free(&s.pool);
}

int64_t Assemble(const int8_t* query, int64_t query_length, const int8_t* text, int64_t text_size,
                 int64_t text_chunk_count, char** /*text_chunkname*/, const int64_t* text_chunksize,
                 const int64_t* text_chunkstart, feature* f) {
  int64_t longest = 0;
  for (int64_t k = 0; k < text_chunk_count; ++k) longest = std::max(longest, text_chunksize[k]);
  ScanState s;
  begin_scan(s, f, ScanVariant::kTwoFiles, query, query_length, query_length, longest);
  for (int64_t k = 0; k < text_chunk_count; ++k) {
    f->text_chunk = k;
    clear_recorded_diagonals(&s.tables);
    scan_text(s, text + text_chunkstart[k], text_chunksize[k], text_chunkstart[k], text_size);
  }
  end_scan(s);
  return 0;
}

int64_t AssembleSelfReverse(const int8_t* reverse_letters, const int8_t* forward_letters, int64_t length,
                            feature* f) {
  ScanState s;
  begin_scan(s, f, ScanVariant::kSelfReverse, reverse_letters, length, length, length);
  scan_text(s, forward_letters, length, 0, length);
  end_scan(s);
  return 0;
}

int64_t AssembleSelfForward(const int8_t* letters, int64_t length, feature* f) {
  ScanState s;
  begin_scan(s, f, ScanVariant::kSelfForward, letters, length, 0, length);
  scan_text(s, letters, length, 0, length);
  end_scan(s);
  return 0;
}
