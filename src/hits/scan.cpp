#include "hits/scan.h"

#include <algorithm>
#include <cstdlib>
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

// How the scan and its assembly thread share a feature.
//
// At a batch point the scan first joins the previous assembly thread, then
// itself picks the ripe lists (take_ripe_tuple_lists, with p and tl_last as
// they are at that point), detaches them from the chain and clears every
// diagonal slot that points at one of their tuples; only then does it start
// the thread on that private batch. The thread reads and writes nothing the
// scan touches until the next join: the detached lists and their tuples,
// buffer01, MAcount, the MA list, align_tested, align_detected,
// score_threshold (atomic) and cpu_align (atomic). Which lists go, in which
// order, depends only on p, so the MAs are the same from run to run.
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

}  // namespace

// In 64-bit arithmetic, so any chunk length gets a mask.
int64_t diagonal_mask(int64_t query_length) {
  const int64_t need = query_length + g_parameters.rho + g_parameters.delta + 16388;
  int64_t mask = 1;
  while (mask <= need) mask = (mask << 1) | 1;
  return mask;
}

namespace {

void allocate_tables(DiagonalTables* tables, int64_t mask, bool record_used) {
  tables->mask = mask;
  const size_t slots = static_cast<size_t>(mask) + 1;
  tables->pos = static_cast<int64_t*>(alloc_or_die(checked_bytes(slots, sizeof(int64_t), kPosTableError), kPosTableError));
  std::fill(tables->pos, tables->pos + slots, int64_t{-1});
  checked_bytes(slots, sizeof(Tuple*), kPtrTableError);
  tables->ptr = static_cast<Tuple**>(calloc_or_die(slots, sizeof(Tuple*), kPtrTableError));
  if (record_used)
    tables->used = static_cast<int64_t*>(calloc_or_die(kRecordedDiagonals, sizeof(int64_t), kUsedListError));
  tables->used_count = 0;
}

void free_tables(DiagonalTables* tables) {
  std::free(tables->pos);
  std::free(tables->ptr);
  std::free(tables->used);
  *tables = DiagonalTables{};
}

// Between text chunks only the recorded diagonals are reset, unless the
// record overflowed.
void clear_recorded_diagonals(DiagonalTables* tables) {
  if (tables->used_count > kRecordedDiagonals - 1) {
    const size_t slots = static_cast<size_t>(tables->mask) + 1;
    std::fill(tables->pos, tables->pos + slots, int64_t{-1});
    std::fill(tables->ptr, tables->ptr + slots, nullptr);
  } else {
    for (int64_t k = 0; k < tables->used_count; ++k) {
      const int64_t slot = tables->used[k] & tables->mask;
      tables->pos[slot] = -1;
      tables->ptr[slot] = nullptr;
    }
  }
  tables->used_count = 0;
}

inline void record_diagonal(ScanState& s, int64_t D, int64_t end) {
  DiagonalTables& tb = s.tables;
  tb.pos[D & tb.mask] = end;
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = D;
}

inline void append_list(ScanState& s, Tuple* head) {
  TupleList* list = CreateTupleListWith(head);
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

// One seed hit: placement ending at te (starting at p) against the query
// occurrence ending at qe, on diagonal D.
inline void process_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  DiagonalTables& tb = s.tables;
  const int64_t mask = tb.mask;
  const int64_t rho = s.rho;

  // Neighbour search, nearest diagonals first; later shifts are clamped to
  // the diagonals this placement can reach.
  int64_t c = D;
  int64_t w = -1;
  bool found = false;
  for (int64_t j = 0; j < s.shift_count; ++j) {
    c = D + s.shifts[j];
    if (j > 0) {
      if (s.variant == ScanVariant::kSelfForward) {
        c = std::min(c, p);
        if (c <= 0) c = 0;
      } else {
        c = std::min(c, s.qlen + p);
        if (c <= te) c = te;
      }
    }
    w = tb.pos[c & mask];
    if (w >= 0 && w >= te - rho && s.D0 + w - c >= qe - rho) {
      found = true;
      break;
    }
  }

  if (found) {
    Tuple* T = tb.ptr[c & mask];
    if (T == nullptr) {
      T = CreateTuple(w, c, min_span);
      append_list(s, T);
      tb.ptr[c & mask] = T;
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
      record_diagonal(s, D, te);
      s.counters.single_hits += 1;
      return;
    }
    Tuple* added = CreateTuple(te, D, span);
    walked->next = added;
    tb.ptr[D & mask] = added;
    record_diagonal(s, D, te);
    s.counters.single_hits += 1;
    return;
  }

  if (s.criterion == 1) {
    const int64_t v = tb.pos[D & mask];
    const int64_t L = s.variant == ScanVariant::kTwoFiles ? te - rho : p - rho;
    if (!(v >= 0 && v >= L)) {
      int64_t seg_start = 0, seg_end = 0;
      const int64_t score = ungapped_hit_extension(s, qe, te, &seg_start, &seg_end);
      s.counters.single_hit_tests += 1;
      if (score > s.threshold) {
        s.counters.single_hit_exts += 1;
        Tuple* lone = CreateTuple(seg_end, D, seg_end - seg_start);
        append_list(s, lone);
        tb.ptr[D & mask] = lone;
        record_diagonal(s, D, seg_end);
        s.counters.single_hits += 1;
        return;
      }
    }
  }

  // No neighbour: the hit only marks its diagonal.
  Tuple*& slot = tb.ptr[D & mask];
  if (slot != nullptr) slot = nullptr;  // most slots are null: leave their lines clean
  record_diagonal(s, D, te);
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

// Lists handed to the assembly are freed there: no slot may keep pointing
// into them. A slot points only at a tuple created on its own diagonal, and
// diagonals do not change in a list, so checking each handed tuple's own slot
// finds them all.
void forget_handed_tuples(DiagonalTables* tables, const TupleList* lists) {
  for (const TupleList* l = lists; l != nullptr; l = l->next) {
    for (const Tuple* t = l->head; t != nullptr; t = t->next) {
      Tuple*& slot = tables->ptr[t->diag & tables->mask];
      if (slot == t) slot = nullptr;
    }
  }
}

void batch_step(ScanState& s, int64_t p) {
  feature* f = s.f;
  join_assembly(f);
  s.threshold = f->score_threshold.load();
  TupleList* ripe = take_ripe_tuple_lists(f, p, f->tl_last);
  if (ripe == nullptr) return;  // a thread would have nothing to do
  forget_handed_tuples(&s.tables, ripe);
  f->assembly_thread =
      start_thread_or_die(AlignRipeTupleLists, f, RipeLists{ripe, s.q, s.qlen, s.t, s.n});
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
constexpr int64_t kHitsAhead = 4;      // occurrences ahead whose diagonal slots are fetched

// The walk over one text chunk t[0 .. n): every seed at every position, a
// batch every 16384 positions, the final assembly at the end.
// progress_base/progress_total place the chunk in the progress dots.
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
  const int64_t* const pos_table = s.tables.pos;
  Tuple* const* const ptr_table = s.tables.ptr;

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
        const int64_t* occ = seed.listcompress + seed.first[key];
        const int64_t* const occ_end = seed.listcompress + seed.first[key + 1];
        for (; occ < occ_end; ++occ) {
          if (occ + kHitsAhead < occ_end) {
            const int64_t slot = D0 + te - occ[kHitsAhead];
            __builtin_prefetch(pos_table + ((slot - delta) & mask));
            __builtin_prefetch(pos_table + ((slot + delta) & mask));
            __builtin_prefetch(ptr_table + (slot & mask), 1);
          }
          const int64_t qe = *occ;
          if (variant == ScanVariant::kSelfReverse) {
            if (!(qe < qlen - te)) break;
          } else if (variant == ScanVariant::kSelfForward) {
            if (!(qe < te - tandem)) break;
          }
          process_hit(s, p, te, qe, D0 + te - qe, span);
        }
      }

      if (p % kBatch == 0) {
        f->text_pos = p;
        display_progress(progress_base + p, progress_total, f);
        charge(&f->cpu_hits, f);
        batch_step(s, p);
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
        if (key >= 0) __builtin_prefetch(seed.first + key);
      }
    }

    // The occurrence runs of a nearer position: its index entries have arrived.
    const int64_t near = ahead - kListAhead;
    if (near >= 0 && near < n) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const int64_t key = keys[si * kKeysAhead + (near % kKeysAhead)];
        if (key >= 0) __builtin_prefetch(s.seeds[si].listcompress + s.seeds[si].first[key]);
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
        const int64_t* occ = seed.listcompress + seed.first[key];
        const int64_t* const occ_end = std::min<const int64_t*>(seed.listcompress + seed.first[key + 1], occ + kHitsAhead);
        const int64_t te = nearer + seed.span;
        for (; occ < occ_end; ++occ) {
          const int64_t slot = D0 + te - *occ;
          __builtin_prefetch(pos_table + ((slot - delta) & mask));
          __builtin_prefetch(pos_table + ((slot + delta) & mask));
          __builtin_prefetch(ptr_table + (slot & mask), 1);
        }
      }
    }
  }

  f->text_pos = n;
  display_progress(progress_base + n, progress_total, f);
  charge(&f->cpu_hits, f);
  join_assembly(f);
  add_counters(s);
  AlignAllTupleLists(s.q, qlen, t, n, f);
  charge_align(f);
}

}  // namespace

void join_assembly(feature* f) {
  if (f->assembly_thread.joinable()) f->assembly_thread.join();
}

void scan_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  process_hit(s, p, te, qe, D, span);
}

void scan_batch(ScanState& s, int64_t p) { batch_step(s, p); }

// Set-up common to the three variants: sentinel, offset, clock, one index per
// seed, the diagonal tables.
void begin_scan(ScanState& s, feature* f, ScanVariant variant, const int8_t* query, int64_t query_length, int64_t D0) {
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

  f->tl_first = f->tl_last = CreateTupleList();
  f->diagonal_offset = D0;
  const int64_t mask = diagonal_mask(query_length);
  f->clock_last = processor_clock();

  s.seeds.resize(static_cast<size_t>(motif_count));
  for (int64_t si = 0; si < motif_count; ++si) {
    ScanSeed& seed = s.seeds[si];
    seed.span = motif_span[si];
    const std::string& pattern = gp_motif[si];
    for (int64_t k = 0; k < seed.span; ++k) {
      const uint32_t b = kSeedBits.bits[static_cast<unsigned char>(pattern[k])];
      if (b == 0) continue;
      seed.offsets.push_back(k);
      seed.bits.push_back(b);
    }
    CreateKeyList(query, query_length, si, &seed.first, &seed.first_bytes, &seed.listcompress,
                  &seed.listcompress_bytes, f);
  }

  allocate_tables(&s.tables, mask, variant == ScanVariant::kTwoFiles);
  charge(&f->cpu_preproc, f);
}

void end_scan(ScanState& s) {
  free_tables(&s.tables);
  for (ScanSeed& seed : s.seeds) {
    std::free(seed.first);
    std::free(seed.listcompress);
  }
  s.seeds.clear();
  // Only the sentinel is left after the final assembly.
  feature* f = s.f;
  std::free(f->tl_first);
  f->tl_first = f->tl_last = nullptr;
}

int64_t Assemble(const int8_t* query, int64_t query_length, const int8_t* text, int64_t text_size,
                 int64_t text_chunk_count, char** /*text_chunkname*/, const int64_t* text_chunksize,
                 const int64_t* text_chunkstart, feature* f) {
  ScanState s;
  begin_scan(s, f, ScanVariant::kTwoFiles, query, query_length, query_length);
  for (int64_t k = 0; k < text_chunk_count; ++k) {
    f->text_chunk = k;
    clear_recorded_diagonals(&s.tables);
    scan_text_chunk(s, text + text_chunkstart[k], text_chunksize[k], text_chunkstart[k], text_size);
  }
  end_scan(s);
  return 0;
}

int64_t AssembleSelfReverse(const int8_t* reverse_letters, const int8_t* forward_letters, int64_t length,
                            feature* f) {
  ScanState s;
  begin_scan(s, f, ScanVariant::kSelfReverse, reverse_letters, length, length);
  scan_text_chunk(s, forward_letters, length, 0, length);
  end_scan(s);
  return 0;
}

int64_t AssembleSelfForward(const int8_t* letters, int64_t length, feature* f) {
  ScanState s;
  begin_scan(s, f, ScanVariant::kSelfForward, letters, length, 0);
  scan_text_chunk(s, letters, length, 0, length);
  end_scan(s);
  return 0;
}
