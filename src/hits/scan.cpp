#include "hits/scan.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/processor_clock.h"
#include "common/thread_start.h"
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

// A generator thread is started when the strand's share of the threads is
// at least this, so that assembly threads still run beside it. The
// generator is faster than the scan and waits on a full ring about half the
// time; it gives its slot back while it waits, and the assembly takes it.
constexpr int64_t kPartsForGenerator = 3;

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
// finds them all. Each slot is checked kForgetAhead tuples after its fetch
// (the slots lie anywhere in the tables, and read one by one each would
// wait for memory), from a ring of the tuples walked but not yet checked.
// Returns the number of tuples handed over.
constexpr size_t kForgetAhead = 16;

struct HandedTuple {
  int64_t slot;
  const Tuple* tuple;
};

template <class Word>
int64_t forget_handed_tuples(ScanState& s, const TupleList* lists) {
  DiagonalTables& tables = s.tables;
  Word* words = Width<Word>::words(tables);
  const auto* cells = Width<Word>::cells(tables);
  const auto forget = [&](const HandedTuple& h) {
    if ((words[h.slot] & 1) && pool_tuple_at(&s.pool, named_tuple<Word>(tables, h.slot)) == h.tuple) {
      forget_tuple<Word>(tables, h.slot);
      words[h.slot] = static_cast<Word>(words[h.slot] & ~Word{1});
    }
  };
  HandedTuple ring[kForgetAhead];
  size_t walked = 0;
  size_t checked = 0;
  for (const TupleList* l = lists; l != nullptr; l = l->next) {
    for (const Tuple* t = l->head; t != nullptr; t = t->next) {
      if (walked - checked == kForgetAhead) forget(ring[checked++ % kForgetAhead]);
      const int64_t slot = slot_of<Word>(tables, t->diag);
      __builtin_prefetch(words + slot, 1);
      __builtin_prefetch(cells + first_cell(tables, slot));
      ring[walked++ % kForgetAhead] = {slot, t};
    }
  }
  while (checked < walked) forget(ring[checked++ % kForgetAhead]);
  return static_cast<int64_t>(walked);
}

}  // namespace

// Into the scan's own output: no assembly thread runs while batches are held.
void assemble_held(ScanState& s) {
  if (s.held_first == nullptr) return;
  charge_clock(*s.clocks, &s.clocks->cpu_hits);
  AlignTupleLists(*s.setup, assembly_job(s), s.held_first, *s.out);
  s.held_first = s.held_last = nullptr;
  s.held_lists = 0;
  pool_reclaim(&s.pool, &s.out->returns);
  charge_clock(*s.clocks, &s.clocks->cpu_align);
}

namespace {

// Lists held before they are assembled together: a window's worth.
constexpr int64_t kHeldLists = 256;

// Reading a thread's processor time is a system call, and a short chunk's
// scan meets hundreds of batch points, most with a small batch it assembles
// itself: that work is timed by the elapsed clock, and the processor clock
// is read only when the step joins or starts assembly threads.
template <class Word>
void batch_step(ScanState& s, int64_t p) {
  const bool joining = batch_running(s.hand_over);
  if (joining) charge_clock(*s.clocks, &s.clocks->cpu_hits);
  join_assembly(s);
  s.threshold = s.out->score_threshold;
  TupleList* ripe = take_ripe_tuple_lists(s.chain, p, s.setup->rho_delta_1, s.chain.last);
  if (ripe != nullptr && s.hold_batches) {
    forget_handed_tuples<Word>(s, ripe);
    if (s.held_last != nullptr) s.held_last->next = ripe;
    else s.held_first = ripe;
    for (TupleList* l = ripe; l != nullptr; l = l->next) {
      s.held_last = l;
      s.held_lists += 1;
      s.lists_held += 1;
    }
    if (s.held_lists >= kHeldLists) assemble_held(s);
  } else if (ripe != nullptr) {
    const uint64_t started = wall_clock();
    const int64_t handed = forget_handed_tuples<Word>(s, ripe);
    hand_over_batch(s.hand_over, *s.setup, assembly_job(s), ripe, handed, *s.out, s.pool);
    s.clocks->scan_assembly += wall_clock() - started;
    if (!joining && batch_running(s.hand_over)) charge_clock(*s.clocks, &s.clocks->cpu_hits);
  }
  if (joining) charge_clock(*s.clocks, &s.clocks->cpu_align);
}

HitSource hit_source(const ScanState& s) {
  return HitSource{s.index, s.setup->seeds.seed_mask, s.variant, s.D0, s.qlen, s.tandem};
}

// Keys are computed kKeysAhead positions before their hits are processed,
// and their index entries fetched then, so that the random reads of the
// index and of the diagonal tables overlap instead of stalling one by one.
constexpr int64_t kKeysAhead = 8;
constexpr int64_t kListAhead = 4;      // positions ahead whose occurrence runs are fetched
constexpr int64_t kSlotsAhead = 2;     // positions ahead whose first diagonal slots are fetched
constexpr int64_t kHitsAhead = 16;     // occurrences ahead whose diagonal slots are fetched
// Records ahead whose slots the scan fetches when a generator makes the
// hits: the records are read in order, so the fetches can start further
// ahead (E. coli at -P 8, three runs each on a loaded machine: 16 records
// 7.8 to 8.8 s, 32 7.6 to 8.4 s, 96 7.5 to 7.8 s).
constexpr int64_t kRecordsAhead = 96;

// The walk over one text chunk t[0 .. n): every seed at every position, its
// hits in query order to sink.hit (with the seed's number), and sink.batch(p)
// after the hits of each position p that is a multiple of kBatch. A sink that takes the hits at
// once (Sink::kFetchSlots) has their diagonal slots fetched ahead too.
template <class Word, class Sink>
void walk_hits(const HitSource& src, const int8_t* t, int64_t n, Sink& sink) {
  const std::vector<ScanSeed>& seeds = src.index->seeds;
  const int64_t* const seed_mask = src.seed_mask;
  const int64_t seed_count = static_cast<int64_t>(seeds.size());
  const ScanVariant variant = src.variant;
  const int64_t D0 = src.D0;
  const int64_t qlen = src.qlen;
  const int64_t tandem = src.tandem;

  // keys[si * kKeysAhead + (p % kKeysAhead)]: key of seed si at p, -1 none.
  std::vector<int64_t> keys(static_cast<size_t>(seed_count * kKeysAhead), -1);
  int64_t next_masked = -1;  // first masked letter at or after the look-ahead position

  // The keys at the look-ahead position from a packed window of the letters
  // up to it plus the widest span less one (letters past the chunk's end
  // enter as code 0 and are under no keyed placement); a seed of a shorter
  // span reads the window shifted to its own last letter.
  int64_t widest = 0;
  for (const ScanSeed& seed : seeds) widest = std::max(widest, seed.layout.span);
  const bool packed = widest <= PackedKey::kMaxSpan;
  std::vector<PackedKey> packed_keys;
  if (packed)
    for (const ScanSeed& seed : seeds) packed_keys.push_back(packed_key(seed.layout));
  uint64_t window = 0;
  const auto push_letter = [&](int64_t i) { window = i < n ? packed_window_push(window, t[i]) : window << 2; };
  for (int64_t k = 0; packed && k + 1 < widest; ++k) push_letter(k);

  for (int64_t ahead = 0; ahead < n + kKeysAhead; ++ahead) {
    const int64_t p = ahead - kKeysAhead;
    if (p >= 0) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const ScanSeed& seed = seeds[si];
        const int64_t key = keys[si * kKeysAhead + (p % kKeysAhead)];
        if (key < 0) continue;
        const int64_t span = seed.layout.span;
        const int64_t te = p + span;
        const int64_t blocks = Width<Word>::blocks(seed);
        const CellsFrom bounds{Width<Word>::first(seed), key * blocks};
        const auto occ = Width<Word>::occ(seed);
        // Each bound read once, into locals: the hits' writes would make
        // the compiler read the packed bounds again.
        const int64_t run_end = bounds[blocks];
        int64_t i = bounds[0];
        int64_t ahead_block = 0;  // the block of cell i + kHitsAhead
        int64_t ahead_end = blocks == 1 ? run_end : bounds[1];  // and its end
        for (int64_t b = 0; b < blocks; ++b) {
          const int64_t high = b << kCellBlockBits;
          for (const int64_t stop = b + 1 == blocks ? run_end : bounds[b + 1]; i < stop; ++i) {
            if constexpr (Sink::kFetchSlots) {
              const int64_t j = i + kHitsAhead;
              if (j < run_end) {
                while (j >= ahead_end) ahead_end = bounds[++ahead_block + 1];
                sink.fetch(D0 + te - (ahead_block << kCellBlockBits) - occ.at(j));
              }
            }
            const int64_t qe = high + occ.at(i);
            // The ends ascend: once one is past the self scan's bound, so
            // are the rest of the run, in this block and the later ones.
            if ((variant == ScanVariant::kSelfReverse && !(qe < qlen - te)) ||
                (variant == ScanVariant::kSelfForward && !(qe < te - tandem))) {
              i = run_end;
              break;
            }
            sink.hit(p, te, qe, D0 + te - qe, span, si);
          }
        }
      }
      if (p % kBatch == 0) sink.batch(p);
    }

    if (ahead < n) {
      if (next_masked < ahead) {
        next_masked = ahead;
        while (next_masked < n && !seed_mask[t[next_masked]]) ++next_masked;
      }
      if (packed) push_letter(ahead + widest - 1);
      for (int64_t si = 0; si < seed_count; ++si) {
        const ScanSeed& seed = seeds[si];
        int64_t key = -1;
        if (ahead + seed.layout.span <= n && next_masked >= ahead + seed.layout.span)
          key = packed ? static_cast<int64_t>(packed_keys[si].key(window >> (2 * (widest - seed.layout.span))))
                       : layout_key(seed.layout, t + ahead);
        keys[si * kKeysAhead + (ahead % kKeysAhead)] = key;
        if (key >= 0) __builtin_prefetch(Width<Word>::first(seed).line(key * Width<Word>::blocks(seed)));
      }
    }

    // The occurrence runs of a nearer position: its index entries have arrived.
    const int64_t near = ahead - (kKeysAhead - kListAhead);
    if (near >= 0 && near < n) {
      for (int64_t si = 0; si < seed_count; ++si) {
        const int64_t key = keys[si * kKeysAhead + (near % kKeysAhead)];
        if (key < 0) continue;
        // Both lines the slot fetches below read: 16 occurrences often span two.
        const int64_t blocks = Width<Word>::blocks(seeds[si]);
        const CellsFrom bounds{Width<Word>::first(seeds[si]), key * blocks};
        const auto occ = Width<Word>::occ(seeds[si]);
        __builtin_prefetch(occ.line(bounds[0]));
        __builtin_prefetch(occ.line(std::min<int64_t>(bounds[0] + kHitsAhead, bounds[blocks]) - 1));
      }
    }
    // The diagonal slots of the first occurrences of a nearer one still; the
    // loop over occurrences fetches those of the later ones itself.
    if constexpr (Sink::kFetchSlots) {
      const int64_t nearer = ahead - (kKeysAhead - kSlotsAhead);
      if (nearer >= 0 && nearer < n) {
        for (int64_t si = 0; si < seed_count; ++si) {
          const int64_t key = keys[si * kKeysAhead + (nearer % kKeysAhead)];
          if (key < 0) continue;
          const ScanSeed& seed = seeds[si];
          const int64_t blocks = Width<Word>::blocks(seed);
          const CellsFrom bounds{Width<Word>::first(seed), key * blocks};
          const auto occ = Width<Word>::occ(seed);
          const int64_t te = nearer + seed.layout.span;
          int64_t i = bounds[0];
          const int64_t stop = std::min<int64_t>(bounds[blocks], i + kHitsAhead);
          for (int64_t b = 0; b < blocks && i < stop; ++b) {
            const int64_t high = b << kCellBlockBits;
            for (const int64_t block_stop = std::min<int64_t>(stop, bounds[b + 1]); i < block_stop; ++i)
              sink.fetch(D0 + te - high - occ.at(i));
          }
        }
      }
    }
  }
}

// The digits of the radix sort that puts joined hits into the walk's order.
constexpr int kRadixBits = 11;
constexpr size_t kRadixSize = size_t{1} << kRadixBits;

// The hits of text chunk t[0 .. n), at global offset `offset` of the second
// file, found through the text's index instead of a walk: for each kept key
// of the query chunk's index, the chunk's positions holding it; then the
// same calls, in the same order, as walk_hits makes. A sparse index lists
// its keys; a full one has them read off the query's placements as the
// index reads them (a key without occurrences there, excluded or trimmed,
// gives nothing, as in the walk).
template <class Word, class Sink>
void join_hits(const HitSource& src, const TextIndex& text_index, const int8_t* query, int64_t offset, int64_t n,
               Sink& sink) {
  struct Found {
    uint64_t order;  // p * seed_count + seed: the walk's order
    const KeyRun* run;
  };
  const std::vector<ScanSeed>& seeds = src.index->seeds;
  const int64_t seed_count = static_cast<int64_t>(seeds.size());
  std::vector<std::vector<KeyRun>> listed(static_cast<size_t>(seed_count));
  std::vector<Found> found;
  std::vector<std::pair<const uint32_t*, const uint32_t*>> spans;  // each run's text positions
  for (int64_t si = 0; si < seed_count; ++si) {
    const ScanSeed& seed = seeds[si];
    const std::vector<KeyRun>* runs = &seed.runs;
    if (!src.index->sparse) {
      std::vector<KeyRun>& own = listed[static_cast<size_t>(si)];
      const auto first = Width<Word>::first(seed);
      for_each_keyed_placement(seed.layout, src.seed_mask, query, src.qlen, [&](int64_t, int64_t key) {
        const int64_t begin = first.at(key);
        const int64_t end = first.at(key + 1);
        if (begin < end) own.push_back(KeyRun{key, begin, end});
      });
      std::sort(own.begin(), own.end(), [](const KeyRun& a, const KeyRun& b) { return a.key < b.key; });
      own.erase(std::unique(own.begin(), own.end(), [](const KeyRun& a, const KeyRun& b) { return a.key == b.key; }),
                own.end());
      runs = &own;
    }
    // A key's reads are two random ones into tables far larger than the
    // caches, its cells and then its run: fetched in a pipeline, the cells
    // 2 * kRunsAhead runs ahead, the run (its first and last line: a run of
    // 18 often spans two) kRunsAhead ahead.
    constexpr size_t kRunsAhead = 8;
    const TextSeedIndex& text_seed = text_index.seeds[si];
    const size_t run_count = runs->size();
    spans.resize(run_count);
    const auto fetch_cells = [&](size_t r) { __builtin_prefetch(text_seed.first + (*runs)[r].key); };
    const auto fetch_run = [&](size_t r) {
      const int64_t key = (*runs)[r].key;
      const uint32_t* const run_begin = text_seed.positions + text_seed.first[key];
      const uint32_t* const run_end = text_seed.positions + text_seed.first[key + 1];
      __builtin_prefetch(run_begin);
      if (run_end > run_begin) __builtin_prefetch(run_end - 1);
      spans[r] = {run_begin, run_end};
    };
    for (size_t r = 0; r < std::min(run_count, 2 * kRunsAhead); ++r) fetch_cells(r);
    for (size_t r = 0; r < std::min(run_count, kRunsAhead); ++r) fetch_run(r);
    for (size_t r = 0; r < run_count; ++r) {
      if (r + 2 * kRunsAhead < run_count) fetch_cells(r + 2 * kRunsAhead);
      if (r + kRunsAhead < run_count) fetch_run(r + kRunsAhead);
      const KeyRun& run = (*runs)[r];
      const uint32_t* const run_end = spans[r].second;
      // The run is ascending: no search where its ends already lie in the
      // chunk (always, when the text is one chunk).
      const uint32_t* from = spans[r].first;
      if (from < run_end && *from < static_cast<uint32_t>(offset))
        from = std::lower_bound(from, run_end, static_cast<uint32_t>(offset));
      const uint32_t* to = run_end;
      if (from < to && to[-1] >= static_cast<uint32_t>(offset + n))
        to = std::lower_bound(from, run_end, static_cast<uint32_t>(offset + n));
      for (; from < to; ++from) {
        const auto p = static_cast<uint64_t>(*from - offset);
        found.push_back(Found{p * static_cast<uint64_t>(seed_count) + static_cast<uint64_t>(si), &run});
      }
    }
  }
  // Into the walk's order: a least-significant-digit radix sort, 11 bits a
  // pass, as many passes as the largest order needs.
  uint64_t largest = 0;
  for (const Found& f : found) largest = std::max(largest, f.order);
  std::vector<Found> spare(found.size());
  for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += kRadixBits) {
    size_t count[kRadixSize + 1] = {};
    for (const Found& f : found) ++count[((f.order >> shift) & (kRadixSize - 1)) + 1];
    for (size_t d = 0; d < kRadixSize; ++d) count[d + 1] += count[d];
    for (const Found& f : found) spare[count[(f.order >> shift) & (kRadixSize - 1)]++] = f;
    found.swap(spare);
  }

  int64_t next_batch = 0;
  for (const Found& f : found) {
    const auto p = static_cast<int64_t>(f.order / static_cast<uint64_t>(seed_count));
    for (; next_batch < p; next_batch += kBatch) sink.batch(next_batch);
    const auto si = static_cast<int64_t>(f.order % static_cast<uint64_t>(seed_count));
    const ScanSeed& seed = seeds[si];
    const int64_t span = seed.layout.span;
    const int64_t te = p + span;
    // A chunk short enough to join has one block: a run is its cells.
    const auto occ = Width<Word>::occ(seed);
    for (int64_t i = f.run->begin; i < f.run->end; ++i) {
      const int64_t qe = occ.at(i);
      sink.hit(p, te, qe, src.D0 + te - qe, span, si);
    }
  }
  for (; next_batch < n; next_batch += kBatch) sink.batch(next_batch);
}

// What a hit on diagonal `slot` reads: the groups of its neighbourhood (one
// line of the group table for all but a few) and its own word. The groups
// next to the slot's stand for those of the neighbourhood (the same while
// delta is below a group; at the table's ends the wrapped group is not
// fetched). Kept inline: a function made only of prefetches counts as free
// of effects, and calls to it would be dropped.
template <class Word>
struct SlotFetch {
  const DiagonalTables& tables;
  const Word* words;
  const typename Width<Word>::Group* groups;
  int64_t last_group;
  explicit SlotFetch(const ScanState& s)
      : tables(s.tables),
        words(Width<Word>::words(s.tables)),
        groups(Width<Word>::groups(s.tables)),
        last_group((s.tables.slots >> kGroupShift) - 1) {}
  __attribute__((always_inline)) void operator()(int64_t D) const {
    const int64_t slot = slot_of<Word>(tables, D);
    const int64_t group = slot >> kGroupShift;
    __builtin_prefetch(groups + std::max<int64_t>(group - 1, 0));
    __builtin_prefetch(groups + std::min(group + 1, last_group));
    __builtin_prefetch(words + slot, 1);
  }
};

// The batch point at p: progress, then the batch step.
template <class Word>
void batch_point(ScanState& s, int64_t p, int64_t progress_base, int64_t progress_total) {
  s.strand->text_pos = p;
  display_progress(progress_base + p, progress_total, s.dots_target, &s.strand->dots_done);
  batch_step<Word>(s, p);
}

// The scan taking each hit as the walk meets it.
template <class Word>
struct ScanSink {
  static constexpr bool kFetchSlots = true;
  ScanState& s;
  SlotFetch<Word> fetch;
  int64_t progress_base;
  int64_t progress_total;
  void hit(int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span, int64_t) {
    process_hit<Word>(s, p, te, qe, D, span);
  }
  void batch(int64_t p) { batch_point<Word>(s, p, progress_base, progress_total); }
};

// The generator's side of the ring: records into the block being written,
// published when full and at the end of each text chunk.
struct StreamSink {
  static constexpr bool kFetchSlots = false;
  HitStream& stream;
  int64_t block = 0;  // the block being written
  HitRecord* records = nullptr;
  int64_t count = -1;  // -1: no block open

  void open() {
    int64_t released = stream.consumed.load(std::memory_order_acquire);
    if (block - released >= stream.blocks) {
      // The ring is full: the slot goes back to the budget until half of it
      // has been read, so the assembly may use it meanwhile. Taking it again
      // cannot wait for ever: only the scans waiting on their rings hold a
      // slot while they wait on a generator, and a generator is started only
      // where the threads are at least four per scan.
      if (stream.budget != nullptr) give_slot(*stream.budget);
      while (block - released > stream.blocks / 2) {
        stream.consumed.wait(released, std::memory_order_acquire);
        released = stream.consumed.load(std::memory_order_acquire);
      }
      if (stream.budget != nullptr) take_slot(*stream.budget);
    }
    records = stream.records.get() + (block % stream.blocks) * kStreamBlockRecords;
    count = 0;
  }
  void publish() {
    stream.counts[block % stream.blocks] = count;
    ++block;
    stream.produced.store(block, std::memory_order_release);
    stream.produced.notify_one();
    count = -1;
  }
  void put(int64_t te, int64_t qe, uint32_t seed) {
    if (count < 0) open();
    records[count++] = HitRecord{static_cast<uint32_t>(te) | seed << kSeedShift, static_cast<int32_t>(qe)};
    if (count == kStreamBlockRecords) publish();
  }
  void hit(int64_t, int64_t te, int64_t qe, int64_t, int64_t, int64_t seed) {
    put(te, qe, static_cast<uint32_t>(seed));
  }
  void batch(int64_t p) { put(p, kBatchMark, kMarkSeed); }
  void end_chunk() {
    put(0, kChunkEndMark, kMarkSeed);
    if (count > 0) publish();
  }
};

// The generator thread: every text chunk of the scan in turn. It started on
// a slot of the budget and gives it back when done.
void generate_hits(HitStream* stream) {
  const uint64_t started = processor_clock();
  StreamSink sink{*stream};
  for (const TextPiece& piece : stream->pieces) {
    walk_hits<int32_t>(stream->source, piece.t, piece.n, sink);
    sink.end_chunk();
  }
  stream->cpu = processor_clock() - started;
  if (stream->budget != nullptr) give_slot(*stream->budget);
}

// The scan's side: the hits of the current text chunk, block by block.
template <class Word>
void take_streamed_hits(ScanState& s, int64_t progress_base, int64_t progress_total) {
  HitStream& stream = *s.stream;
  const SlotFetch<Word> fetch(s);
  const int64_t D0 = s.D0;
  for (;;) {
    const int64_t block = stream.next_block;
    int64_t ready = stream.produced.load(std::memory_order_acquire);
    while (ready <= block) {
      stream.produced.wait(ready, std::memory_order_acquire);
      ready = stream.produced.load(std::memory_order_acquire);
    }
    const HitRecord* const records = stream.records.get() + (block % stream.blocks) * kStreamBlockRecords;
    const int64_t count = stream.counts[block % stream.blocks];
    bool chunk_ended = false;
    for (int64_t i = 0; i < count; ++i) {
      if (i + kRecordsAhead < count) {
        const HitRecord& later = records[i + kRecordsAhead];
        if ((later.te_seed >> kSeedShift) != kMarkSeed)
          fetch(D0 + static_cast<int64_t>(later.te_seed & kTextEndMask) - later.qe);
      }
      const HitRecord r = records[i];
      const uint32_t seed = r.te_seed >> kSeedShift;
      const auto te = static_cast<int64_t>(r.te_seed & kTextEndMask);
      if (seed != kMarkSeed) {
        const int64_t span = stream.spans[seed];
        process_hit<Word>(s, te - span, te, r.qe, D0 + te - r.qe, span);
      } else if (r.qe == kBatchMark) {
        batch_point<Word>(s, te, progress_base, progress_total);
      } else {
        chunk_ended = true;  // the last record of its block
      }
    }
    stream.next_block = block + 1;
    stream.consumed.store(block + 1, std::memory_order_release);
    // A generator waiting on a full ring goes on only once half of it is
    // read: woken at every block before that, it would only sleep again
    // (tens of thousands of futex round trips on a bacterial pair). A stale
    // `produced` is lower, so it can only wake the generator early.
    if (stream.produced.load(std::memory_order_acquire) - (block + 1) <= stream.blocks / 2)
      stream.consumed.notify_one();
    if (chunk_ended) return;
  }
}

// The walk over one text chunk t[0 .. n), its batches and its final
// assembly; progress_base/progress_total place the chunk in the progress dots.
template <class Word>
void scan_text_chunk(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total) {
  s.t = t;
  s.n = n;
  s.threshold = s.out->score_threshold;

  if (s.stream != nullptr) {
    if constexpr (sizeof(Word) < 8) take_streamed_hits<Word>(s, progress_base, progress_total);
  } else {
    ScanSink<Word> sink{s, SlotFetch<Word>(s), progress_base, progress_total};
    if (s.index->sparse || (s.variant == ScanVariant::kTwoFiles && joins_text(s.setup->text_index, s.qlen, n)))
      join_hits<Word>(hit_source(s), s.setup->text_index, s.q, t - s.setup->second_file.data, n, sink);
    else
      walk_hits<Word>(hit_source(s), t, n, sink);
  }

  s.strand->text_pos = n;
  display_progress(progress_base + n, progress_total, s.dots_target, &s.strand->dots_done);
  charge_clock(*s.clocks, &s.clocks->cpu_hits);
  join_assembly(s);
  add_counters(s);
  assemble_held(s);
  AlignAllTupleLists(*s.setup, assembly_job(s), s.chain, *s.out);
  pool_reclaim(&s.pool, &s.out->returns);
  charge_clock(*s.clocks, &s.clocks->cpu_align);
}

}  // namespace

void scan_text(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total) {
  with_word(s.tables, [&](auto word) { scan_text_chunk<decltype(word)>(s, t, n, progress_base, progress_total); });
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
  return with_word(s.tables, [&](auto word) {
    using Word = decltype(word);
    const int64_t slot = diagonal_slot(s.tables, D);
    return word_end<Word>(s.tables, slot, Width<Word>::words(s.tables)[slot]);
  });
}

Tuple* slot_tuple(const ScanState& s, int64_t D) {
  return with_word(s.tables, [&](auto word) -> Tuple* {
    using Word = decltype(word);
    const int64_t slot = diagonal_slot(s.tables, D);
    if ((Width<Word>::words(s.tables)[slot] & 1) == 0) return nullptr;
    return pool_tuple_at(&s.pool, named_tuple<Word>(s.tables, slot));
  });
}

void set_slot(ScanState& s, int64_t D, int64_t position, Tuple* tuple) {
  with_word(s.tables, [&](auto word) {
    using Word = decltype(word);
    DiagonalTables& tb = s.tables;
    Word* const words = Width<Word>::words(tb);
    const int64_t slot = diagonal_slot(tb, D);
    if (tuple != nullptr) name_tuple<Word>(tb, slot, pool_index_of(tuple));
    else if (words[slot] & 1) forget_tuple<Word>(tb, slot);
    put_word<Word>(tb, words, slot, position, tuple != nullptr ? 1 : 0);
    raise_group<Word>(tb, slot, position);
    note_slot(tb, slot);
  });
}

void scan_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  with_word(s.tables, [&](auto word) { process_hit<decltype(word)>(s, p, te, qe, D, span); });
}

void scan_batch(ScanState& s, int64_t p) {
  with_word(s.tables, [&](auto word) { batch_step<decltype(word)>(s, p); });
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
  s.delta = setup.delta;
  make_byte_scores(setup.scoring, &s.byte_scores);
  s.dots_target = P.selected_chunk == 0 ? setup.first_file.dots[strand.query_chunk] : dots_per_row(P.strand_mode);
  s.hold_batches = P.hit_criterion != 1 && s.qlen <= kJoinQueryLength;
  s.held_first = s.held_last = nullptr;
  s.held_lists = s.lists_held = 0;

  pool_init(&s.pool, index.wide ? UINT64_MAX : uint64_t{UINT32_MAX} + 1);
  s.chain.first = s.chain.last = CreateTupleList();
  const int64_t slots = diagonal_slots(s.qlen, setup.rho, setup.delta, index.wide);
  allocate_tables(&s.tables, slots, index.wide, variant == ScanVariant::kTwoFiles,
                  records.short_words && short_words_fit(slots, setup.rho, setup.delta, setup.seeds.max_span));
  prepare_hand_over(s.hand_over, records.assembly_parts, records.budget);
  charge_clock(records.clocks, &records.clocks.cpu_preproc);
}

int64_t stream_blocks(int64_t table_bytes) {
  constexpr int64_t kBlockBytes = kStreamBlockRecords * static_cast<int64_t>(sizeof(HitRecord));
  return std::clamp<int64_t>(table_bytes / 6 / kBlockBytes, kMinStreamBlocks, kMaxStreamBlocks);
}

void start_hit_stream(ScanState& s, std::vector<TextPiece> pieces) {
  if (s.tables.wide || s.hand_over.parts < kPartsForGenerator) return;
  if (s.index->seeds.size() > kMarkSeed) return;  // the records tag three seeds at most
  // A chunk short enough to join with the text index walks little or nothing.
  if (s.setup->text_index.seed_count > 0 && s.qlen <= kJoinQueryLength) return;
  const int64_t blocks = stream_blocks(table_bytes(s.tables));
  auto records = std::unique_ptr<HitRecord[]>(new (std::nothrow) HitRecord[blocks * kStreamBlockRecords]);
  if (records == nullptr) return;  // short of memory: the scan walks the text itself, with the same result
  ThreadBudget* budget = s.hand_over.budget;
  if (budget != nullptr && !try_take_slot(*budget)) return;
  s.stream = std::make_unique<HitStream>();
  HitStream& stream = *s.stream;
  stream.blocks = blocks;
  stream.records = std::move(records);
  stream.budget = budget;
  stream.source = hit_source(s);
  for (size_t si = 0; si < s.index->seeds.size(); ++si) stream.spans[si] = s.index->seeds[si].layout.span;
  stream.pieces = std::move(pieces);
  stream.thread = start_thread_or_die(generate_hits, &stream);
}

void end_scan(ScanState& s) {
  if (s.stream != nullptr) {
    s.stream->thread.join();
    s.clocks->cpu_hits += s.stream->cpu;
    s.stream.reset();
  }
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
  std::vector<TextPiece> pieces;
  for (int64_t k = 0; k < text.chunk_count; ++k) pieces.push_back({text.data + text.chunkstart[k], text.chunksize[k]});
  start_hit_stream(s, std::move(pieces));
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
  start_hit_stream(s, {{forward_letters, length}});
  scan_text(s, forward_letters, length, 0, length);
  end_scan(s);
}

void AssembleSelfForward(const SearchSetup& setup, const ChunkIndex& index, ScanRecords records) {
  const int64_t length = records.strand.query_length;
  ScanState s;
  begin_scan(s, setup, index, records, ScanVariant::kSelfForward, 0);
  start_hit_stream(s, {{records.strand.query, length}});
  scan_text(s, records.strand.query, length, 0, length);
  end_scan(s);
}
