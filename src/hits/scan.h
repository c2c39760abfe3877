// Seed hit scanning: the three search variants of a strand thread.
//
// Positions are 0-based within the query chunk and the current text chunk;
// te and qe are placement ends (one past the last letter). A hit's diagonal
// is D = D0 + te - qe, D0 being f->diagonal_offset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/feature.h"
#include "hits/tuple_pool.h"

// Two files, or one file of several chunks: every text chunk in turn.
int64_t Assemble(const int8_t* query, int64_t query_length, const int8_t* text, int64_t text_size,
                 int64_t text_chunk_count, char** text_chunkname, const int64_t* text_chunksize,
                 const int64_t* text_chunkstart, feature* f);

// One file of one chunk, reverse strand: the reverse complement against the forward letters.
int64_t AssembleSelfReverse(const int8_t* reverse_letters, const int8_t* forward_letters, int64_t length,
                            feature* f);

// One file of one chunk, forward strand: the chunk against itself.
int64_t AssembleSelfForward(const int8_t* letters, int64_t length, feature* f);

// ---------------------------------------------------------------------------
// The state of one scan and its steps. The three scans above are loops over
// these; they are declared here so that tests can drive single hits and
// batches from table states that are hard to reach from letters.

enum class ScanVariant { kTwoFiles, kSelfReverse, kSelfForward };

// One seed laid out for the text walk: its non-joker offsets and key bits,
// and its index over the query chunk (CreateKeyList). A narrow scan keeps
// the index in 32-bit cells, half the memory and half the lines read; a wide
// scan keeps CreateKeyList's 64-bit tables. Occurrences of key k are
// occ[first[k] .. first[k+1]).
struct ScanSeed {
  int64_t span = 0;
  std::vector<int64_t> offsets;
  std::vector<uint32_t> bits;
  int64_t* first64 = nullptr;  // wide
  int64_t* occ64 = nullptr;
  uint32_t* first32 = nullptr;  // narrow
  int32_t* occ32 = nullptr;
};

// Diagonal tables, direct-mapped: the slot of diagonal D is D & mask.
//
// A slot is two cells in two arrays. Its word is 2 * pos + flag: pos the
// text end of the last hit recorded on the slot's diagonal (-1 none), flag 1
// when the slot names a tuple. Its tuple cell is the pool index of the tuple
// a next hit may extend or chain from (0 none). Nearly every hit reads only
// words, 13 neighbours in one or two lines; the flag tells it whether the
// tuple cell needs clearing, so the tuple array is touched only by the few
// hits that chain.
//
// Narrow tables (every text chunk shorter than 2^30 letters, query chunk
// shorter than 2^31) have 32-bit words and tuple cells, wide ones 64-bit.
//
// Each group of 16 slots (one line of narrow words) also keeps the highest
// position ever recorded in it since it was last cleared (-1 none): an
// upper bound of its slots' positions. A hit whose neighbourhood lies in
// groups that recorded nothing within rho cannot find a neighbour there, and
// nearly every hit is such a one, so it reads the small group table instead
// of the neighbours' words.
inline constexpr int64_t kGroupShift = 4;

struct DiagonalTables {
  int64_t mask = 0;
  bool wide = false;
  int32_t* words32 = nullptr;
  uint32_t* tuples32 = nullptr;
  int32_t* groups32 = nullptr;
  int64_t* words64 = nullptr;
  uint64_t* tuples64 = nullptr;
  int64_t* groups64 = nullptr;
  int64_t* used = nullptr;  // diagonals recorded in the current text chunk (two-file scan only)
  int64_t used_count = 0;
};

// Counted locally in the hot loop, added to the feature per text chunk.
struct ScanCounters {
  int64_t single_hits = 0;
  int64_t single_hit_tests = 0;
  int64_t single_hit_exts = 0;
  int64_t chains_built = 0;
};

// A batch of ripe lists may be split among several assembly threads. The
// first part runs on the strand's own feature, as a lone assembly thread
// would; each further part runs on a helper record of its own (copies of
// the strand's search fields, its own work buffer, score classes, MA list,
// counters and returned tuples), which the join adds to the strand's, in
// batch order. The scan splits a batch only when the -O limit cannot raise
// the threshold during it (see batch_step), so every list is assembled with
// the same threshold as by one thread and the MAs come out in the same
// order: the results do not depend on the split.
inline constexpr int64_t kMaxAssemblyParts = 8;

struct AssemblyHelper {
  feature f;
  TuplePool returns;  // where f's assembly gives back tuples and lists
  bool running = false;
};

struct ScanState {
  feature* f = nullptr;
  ScanVariant variant = ScanVariant::kTwoFiles;
  const int8_t* q = nullptr;  // query chunk
  int64_t qlen = 0;
  int64_t D0 = 0;
  int64_t rho = 0;
  int64_t xdrop = 0;
  int64_t tandem = 0;
  int64_t criterion = 2;
  int64_t threshold = 0;  // -c 1: f->score_threshold as of the last join
  const int64_t* shifts = nullptr;  // gv_delta_shift
  int64_t shift_count = 0;
  std::vector<ScanSeed> seeds;
  DiagonalTables tables;
  TuplePool pool;  // the tuples and lists of this search; f->tuple_pool points here
  std::vector<std::unique_ptr<AssemblyHelper>> helpers;  // assembly threads beyond the first
  int64_t split_batches = 0;  // batches assembled by more than one thread
  ScanCounters counters;
  const int8_t* t = nullptr;  // current text chunk
  int64_t n = 0;
};

// Smallest 2^k - 1 above query_length + rho + delta + 16388 (64-bit).
int64_t diagonal_mask(int64_t query_length);

// Set-up: sentinel list, D0, one index per seed, the diagonal tables, the
// pool. longest_text: the longest text chunk the scan will walk (it decides
// narrow or wide tables).
void begin_scan(ScanState& s, feature* f, ScanVariant variant, const int8_t* query, int64_t query_length,
                int64_t D0, int64_t longest_text);
// Frees the tables, the indexes, the pool and the sentinel (tl_first, tl_last become null).
void end_scan(ScanState& s);

// The walk over one text chunk t[0 .. n), its batches and its final
// assembly; progress_base and progress_total place it in the progress dots.
void scan_text(ScanState& s, const int8_t* t, int64_t n, int64_t progress_base, int64_t progress_total);

// A slot as the hit rule sees it: the recorded position (-1 none) and the
// tuple (null none). set_slot writes both; the tuple must come from s.pool.
int64_t slot_position(const ScanState& s, int64_t D);
Tuple* slot_tuple(const ScanState& s, int64_t D);
void set_slot(ScanState& s, int64_t D, int64_t position, Tuple* tuple);

// The hit rule: placement [te - span, te) of the current text chunk, which
// starts at p, against the query occurrence ending at qe, on diagonal D.
void scan_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span);

// The batch step at position p: joins the running assembly threads, takes
// the ripe lists, clears the diagonal slots pointing into them and starts
// assembly threads on them (none when nothing is ripe).
void scan_batch(ScanState& s, int64_t p);

// Waits for the running assembly threads, if any, and adds the helpers'
// results to the strand's feature.
void join_assembly(ScanState& s);

// Assembly threads a batch may be split among (1: no helper), from the
// processors there are; set_assembly_parts overrides it (0: back to that).
int64_t assembly_parts();
void set_assembly_parts(int64_t parts);
