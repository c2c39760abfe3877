// Seed hit scanning: the three search variants of a strand thread.
//
// Positions are 0-based within the query chunk and the current text chunk;
// te and qe are placement ends (one past the last letter). A hit's diagonal
// is D = D0 + te - qe, D0 being the scan's diagonal offset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/assembly_output.h"
#include "common/search_setup.h"
#include "common/strand_clocks.h"
#include "common/strand_scan.h"
#include "hits/batch.h"
#include "hits/diagonal_tables.h"
#include "hits/extension.h"
#include "hits/hit_stream.h"
#include "hits/tuple_pool.h"
#include "seeds/index.h"

// What a strand thread's scan writes: its own records, nothing shared. The
// scan reads `out` only while no assembly thread runs on it.
struct ScanRecords {
  StrandScan& strand;
  AssemblyOutput& out;
  StrandClocks& clocks;
  int64_t assembly_parts = 1;  // threads a batch may be split among
  ThreadBudget* budget = nullptr;  // the search's thread budget; null: none
  bool short_words = true;  // 16-bit diagonal words where the reach allows (tests compare both)
};

// Two files, or one file of several chunks: every text chunk of the second
// file in turn. `index` is the query chunk's seed index.
void Assemble(const SearchSetup& setup, const ChunkIndex& index, ScanRecords records);

// One file of one chunk, reverse strand: the reverse complement against the forward letters.
void AssembleSelfReverse(const SearchSetup& setup, const ChunkIndex& index, const int8_t* forward_letters,
                         ScanRecords records);

// One file of one chunk, forward strand: the chunk against itself.
void AssembleSelfForward(const SearchSetup& setup, const ChunkIndex& index, ScanRecords records);

// The longest text chunk a strand search walks: it decides narrow or wide
// tables and index cells (wide_scan).
int64_t longest_text_chunk(const SearchSetup& setup, int64_t query_length);

// ---------------------------------------------------------------------------
// The state of one scan and its steps. The three scans above are loops over
// these; they are declared here so that tests can drive single hits and
// batches from table states that are hard to reach from letters.

// Counted locally in the hot loop, added to the strand's record per text chunk.
struct ScanCounters {
  int64_t single_hits = 0;
  int64_t single_hit_tests = 0;
  int64_t single_hit_exts = 0;
  int64_t chains_built = 0;
};

struct ScanState {
  const SearchSetup* setup = nullptr;
  StrandScan* strand = nullptr;
  AssemblyOutput* out = nullptr;  // the strand's own assembly output
  StrandClocks* clocks = nullptr;
  const ChunkIndex* index = nullptr;
  ScanVariant variant = ScanVariant::kTwoFiles;
  const int8_t* q = nullptr;  // query chunk
  int64_t qlen = 0;
  int64_t D0 = 0;
  int64_t rho = 0;
  int64_t xdrop = 0;
  int64_t tandem = 0;
  int64_t criterion = 2;
  int64_t threshold = 0;  // -c 1: out->score_threshold as of the last join
  const int64_t* shifts = nullptr;  // the shift table, 2 * delta + 1 entries
  int64_t delta = 0;                // the farthest shift
  ByteScores byte_scores;  // for the assembly's bridges
  DiagonalTables tables;
  TuplePool pool;   // the tuples and lists of this search
  ListChain chain;  // the lists, sentinel first
  BatchHandOver hand_over;
  ScanCounters counters;
  std::unique_ptr<HitStream> stream;  // the hits from a generator thread; null: the scan walks itself
  int64_t dots_target = 0;    // progress dots of the whole walk
  const int8_t* t = nullptr;  // current text chunk
  int64_t n = 0;
  // A short query chunk's batches hold a list or two each: they are held
  // back, in batch order, and assembled by the scan a window's worth at a
  // time (and before the final assembly), so that their extensions fill the
  // lanes. The same lists in the same order as the hand-over would assemble
  // them; the scan reads the threshold only with -c 1, which holds none.
  bool hold_batches = false;
  TupleList* held_first = nullptr;  // detached lists, in batch order
  TupleList* held_last = nullptr;
  int64_t held_lists = 0;
  int64_t lists_held = 0;  // over the whole scan
};

// Set-up: sentinel list, D0, the diagonal tables (width from the index),
// the pool, the assembly helpers; charges the strand's pre-processing time
// (the index built before it included) up to here.
void begin_scan(ScanState& s, const SearchSetup& setup, const ChunkIndex& index, ScanRecords records,
                ScanVariant variant, int64_t D0);
// Starts a generator thread on the text chunks the scan will walk, in
// order (scan_text then takes its hits from it), when the strand's share of
// the threads allows one and a slot is free; otherwise scan_text walks.
void start_hit_stream(ScanState& s, std::vector<TextPiece> pieces);
// Joins the generator, frees the tables, the pool and the sentinel.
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
// assembly threads on them (none when nothing is ripe), or holds them back.
void scan_batch(ScanState& s, int64_t p);

// Assembles the lists held back so far, in batch order (before the final
// assembly of a text chunk).
void assemble_held(ScanState& s);

// Waits for the running assembly threads, if any (join_batch).
void join_assembly(ScanState& s);

// The job of an assembly of the current text chunk.
AssemblyJob assembly_job(const ScanState& s);
