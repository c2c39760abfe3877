#include "hits/scan.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "hits/assembly.h"
#include "hits/hit_rule.h"
#include "hits/records.h"
#include "seeds/motif.h"
#include "sequences/progress.h"

// How the scan and its assembly threads share the work: see hits/batch.h.
//
// Clearing the slots: a ripe tuple ends before p - rho_delta_1, and from p on
// the scan only extends tuples ending at p - 1 or later, so no slot pointing
// into a ripe list can lead to an extension; following one could only append
// to a finished list. With the slot cleared the next hit there starts a new
// list instead, exactly as for a diagonal that never had a tuple.
//
// -c 1 compares ungapped extensions with the score threshold, which the
// assembly raises under -O. The scan reads the threshold at the start of a
// text chunk and after each join, so a raise takes effect at the next batch
// point, whatever the threads' timing.

namespace {

constexpr int64_t kBatch = 16384;

void add_counters(ScanState& s) {
  StrandScan& r = *s.strand;
  r.single_hits += s.counters.single_hits;
  r.single_hit_tests += s.counters.single_hit_tests;
  r.single_hit_exts += s.counters.single_hit_exts;
  r.chains_built += s.counters.chains_built;
  s.counters = ScanCounters{};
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

template <class Word>
void batch_step(ScanState& s, int64_t p) {
  join_assembly(s);
  s.threshold = s.out->score_threshold;
  TupleList* ripe = take_ripe_tuple_lists(s.chain, p, s.setup->rho_delta_1, s.chain.last);
  if (ripe == nullptr) return;  // a thread would have nothing to do
  const int64_t handed = forget_handed_tuples<Word>(&s.tables, &s.pool, ripe);
  hand_over_batch(s.hand_over, *s.setup, assembly_job(s), ripe, handed, *s.out);
}

// Keys are computed kKeysAhead positions before their hits are processed,
// and their index entries fetched then, so that the random reads of the
// index and of the diagonal tables overlap instead of stalling one by one.
constexpr int64_t kKeysAhead = 8;
constexpr int64_t kListAhead = 4;      // positions ahead whose occurrence runs are fetched
constexpr int64_t kSlotsAhead = 2;     // positions ahead whose first diagonal slots are fetched
constexpr int64_t kHitsAhead = 16;     // occurrences ahead whose diagonal slots are fetched

// The walk over one text chunk t[0 .. n): every seed at every position, a
// batch every 16384 positions, the final assembly at the end.
// progress_base/progress_total place the chunk in the progress dots.
template <class Word>
void scan_text_chunk(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total) {
  s.t = t;
  s.n = n;
  s.threshold = s.out->score_threshold;

  const std::vector<ScanSeed>& seeds = s.index->seeds;
  const int64_t* const seed_mask = s.setup->seeds.seed_mask;
  const int64_t seed_count = static_cast<int64_t>(seeds.size());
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
        const ScanSeed& seed = seeds[si];
        const int64_t key = keys[si * kKeysAhead + (p % kKeysAhead)];
        if (key < 0) continue;
        const int64_t span = seed.layout.span;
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
        s.strand->text_pos = p;
        display_progress(progress_base + p, progress_total, s.dots_target, &s.strand->dots_done);
        charge_clock(*s.clocks, &s.clocks->cpu_hits);
        batch_step<Word>(s, p);
        charge_clock(*s.clocks, &s.clocks->cpu_align);
      }
    }

    if (ahead < n) {
      if (next_masked < ahead) {
        next_masked = ahead;
        while (next_masked < n && !seed_mask[t[next_masked]]) ++next_masked;
      }
      for (int64_t si = 0; si < seed_count; ++si) {
        const ScanSeed& seed = seeds[si];
        int64_t key = -1;
        if (ahead + seed.layout.span <= n && next_masked >= ahead + seed.layout.span)
          key = layout_key(seed.layout, t + ahead);
        keys[si * kKeysAhead + (ahead % kKeysAhead)] = key;
        if (key >= 0) __builtin_prefetch(Width<Word>::first(seed) + key);
      }
    }

    // The occurrence runs of a nearer position: its index entries have arrived.
    const int64_t near = ahead - kListAhead;
    if (near >= 0 && near < n) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const int64_t key = keys[si * kKeysAhead + (near % kKeysAhead)];
        if (key >= 0) __builtin_prefetch(Width<Word>::occ(seeds[si]) + Width<Word>::first(seeds[si])[key]);
      }
    }
    // The diagonal slots of the first occurrences of a nearer one still; the
    // loop over occurrences fetches those of the later ones itself.
    const int64_t nearer = ahead - kSlotsAhead;
    if (nearer >= 0 && nearer < n) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const int64_t key = keys[si * kKeysAhead + (nearer % kKeysAhead)];
        if (key < 0) continue;
        const ScanSeed& seed = seeds[si];
        const auto* first = Width<Word>::first(seed);
        const Word* occ = Width<Word>::occ(seed) + first[key];
        const Word* const occ_end = std::min<const Word*>(Width<Word>::occ(seed) + first[key + 1], occ + kHitsAhead);
        const int64_t te = nearer + seed.layout.span;
        for (; occ < occ_end; ++occ) fetch_slots(D0 + te - *occ);
      }
    }
  }

  s.strand->text_pos = n;
  display_progress(progress_base + n, progress_total, s.dots_target, &s.strand->dots_done);
  charge_clock(*s.clocks, &s.clocks->cpu_hits);
  join_assembly(s);
  add_counters(s);
  AlignAllTupleLists(*s.setup, assembly_job(s), s.chain, *s.out);
  pool_reclaim(&s.pool, &s.out->returns);
  charge_clock(*s.clocks, &s.clocks->cpu_align);
}

}  // namespace

void scan_text(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total) {
  if (s.tables.wide) scan_text_chunk<int64_t>(s, t, n, progress_base, progress_total);
  else scan_text_chunk<int32_t>(s, t, n, progress_base, progress_total);
}

void join_assembly(ScanState& s) { join_batch(s.hand_over, *s.out, s.pool, *s.clocks); }

AssemblyJob assembly_job(const ScanState& s) {
  const SearchSetup& setup = *s.setup;
  AssemblyJob job;
  job.query = s.q;
  job.query_length = s.qlen;
  job.text = s.t;
  job.text_length = s.n;
  job.query_available = letters_from_chunk(setup.first_file, s.strand->query_chunk);
  job.text_available = letters_from_chunk(setup.second_file, s.strand->text_chunk);
  job.origin.diagonal_offset = s.D0;
  job.origin.reverse = s.strand->reverse;
  job.origin.query_chunk = s.strand->query_chunk;
  job.origin.text_chunk = s.strand->text_chunk;
  job.origin.pooled = true;
  job.byte_scores = &s.byte_scores;
  return job;
}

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
  note_diagonal(s.tables, D);
}

void scan_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  if (s.tables.wide) process_hit<int64_t>(s, p, te, qe, D, span);
  else process_hit<int32_t>(s, p, te, qe, D, span);
}

void scan_batch(ScanState& s, int64_t p) {
  if (s.tables.wide) batch_step<int64_t>(s, p);
  else batch_step<int32_t>(s, p);
}

int64_t longest_text_chunk(const SearchSetup& setup, int64_t query_length) {
  const SeqFile& text = setup.second_file;
  if (setup.options.file_count != 2 && setup.first_file.chunk_count == 1) return query_length;
  int64_t longest = 0;
  for (int64_t k = 0; k < text.chunk_count; ++k) longest = std::max(longest, text.chunksize[k]);
  return longest;
}

void begin_scan(ScanState& s, const SearchSetup& setup, const ChunkIndex& index, ScanRecords records,
                ScanVariant variant, int64_t D0) {
  const Parameters& P = setup.options;
  StrandScan& strand = records.strand;
  s.setup = &setup;
  s.strand = &strand;
  s.out = &records.out;
  s.clocks = &records.clocks;
  s.index = &index;
  s.variant = variant;
  s.q = strand.query;
  s.qlen = strand.query_length;
  s.D0 = D0;
  s.rho = setup.rho;
  s.xdrop = P.xdrop;
  s.tandem = P.tandem_distance;
  s.criterion = P.hit_criterion;
  s.threshold = records.out.score_threshold;
  s.shifts = setup.seeds.gv_delta_shift.data();
  s.shift_count = 2 * setup.delta + 1;
  make_byte_scores(setup.scoring, &s.byte_scores);
  s.dots_target = P.selected_chunk == 0 ? setup.first_file.dots[strand.query_chunk] : dots_per_row(P.strand_mode);

  pool_init(&s.pool, index.wide ? UINT64_MAX : uint64_t{UINT32_MAX} + 1);
  s.chain.first = s.chain.last = CreateTupleList();
  allocate_tables(&s.tables, diagonal_mask(s.qlen, setup.rho, setup.delta), index.wide,
                  variant == ScanVariant::kTwoFiles);
  prepare_hand_over(s.hand_over, records.assembly_parts, records.budget);
  charge_clock(records.clocks, &records.clocks.cpu_preproc);
}

void end_scan(ScanState& s) {
  s.hand_over.helpers.clear();
  free_tables(&s.tables);
  // Only the sentinel is left after the final assembly.
  std::free(s.chain.first);
  s.chain = ListChain{};
  pool_free(&s.pool);
}

void Assemble(const SearchSetup& setup, const ChunkIndex& index, ScanRecords records) {
  const SeqFile& text = setup.second_file;
  ScanState s;
  begin_scan(s, setup, index, records, ScanVariant::kTwoFiles, records.strand.query_length);
  for (int64_t k = 0; k < text.chunk_count; ++k) {
    records.strand.text_chunk = k;
    clear_recorded_diagonals(&s.tables);
    scan_text(s, text.data + text.chunkstart[k], text.chunksize[k], text.chunkstart[k], text.size);
  }
  end_scan(s);
}

void AssembleSelfReverse(const SearchSetup& setup, const ChunkIndex& index, const int8_t* forward_letters,
                         ScanRecords records) {
  const int64_t length = records.strand.query_length;
  ScanState s;
  begin_scan(s, setup, index, records, ScanVariant::kSelfReverse, length);
  scan_text(s, forward_letters, length, 0, length);
  end_scan(s);
}

void AssembleSelfForward(const SearchSetup& setup, const ChunkIndex& index, ScanRecords records) {
  const int64_t length = records.strand.query_length;
  ScanState s;
  begin_scan(s, setup, index, records, ScanVariant::kSelfForward, 0);
  scan_text(s, records.strand.query, length, 0, length);
  end_scan(s);
}
