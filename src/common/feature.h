// feature: the state of one strand search of one chunk worker. Four exist
// (worker 0/1 x forward/reverse), made once by InitFeature, never moved or
// freed. A record is used by its strand thread, that thread's assembly thread
// (which shares it without a lock, see the scan), and its chunk worker before
// the strand thread starts and after it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "common/grouping_tree.h"
#include "common/ma.h"
#include "common/ma_queue.h"
#include "common/tuple_list.h"

inline constexpr int64_t kBuffer01Cells = 4194304;  // buffer01 holds this + 1 cells

struct TuplePool;

struct feature {
  // Written by the chunk worker before the strand thread starts.
  const int8_t* query = nullptr;  // query chunk: first file's data or data_rev at chunkstart
  int64_t query_length = 0;
  int64_t reverse = 0;            // 0 forward, 1 reverse complement
  int64_t diagonal_offset = 0;    // D0 of the scan (chunk worker 0, scan sets it)

  int64_t* buffer01 = nullptr;    // band arrays of the gapped extensions (kBuffer01Cells + 1)
  int64_t dots_done = 0;          // progress dots printed for the current chunk
  int64_t* MAcount = nullptr;     // 64 counters of candidates per score class (-O limit), never cleared

  // Set by the chunk worker per chunk; raised by the assembly thread while the
  // scan reads it, hence atomic.
  std::atomic<int64_t> score_threshold{0};

  TupleList* tl_first = nullptr;  // the sentinel list
  TupleList* tl_last = nullptr;   // last list of the chain
  // Set by the scan for its search: where the tuples and lists of the chain
  // (not the sentinel) come from and go back to. Null: ordinary allocations.
  TuplePool* tuple_pool = nullptr;
  MA* ma_first = nullptr;         // the strand's MA list
  MA* ma_last = nullptr;

  int64_t text_pos = 0;           // scan position in the current text chunk
  int64_t text_chunk = 0;         // current text chunk (second file)
  int64_t query_chunk = 0;        // query chunk (first file)

  std::thread strand_thread;
  std::thread assembly_thread;

  // Processor times in ticks of processor_clock(), each measured by the
  // thread doing the work. cpu_align also receives the assembly thread's own
  // time, hence atomic.
  uint64_t clock_last = 0;
  uint64_t cpu_preproc = 0;
  uint64_t cpu_hits = 0;
  std::atomic<uint64_t> cpu_align{0};
  uint64_t cpu_postproc = 0;

  // Counters, accumulated over all chunks of the worker.
  int64_t keys_removed = 0;      // index: keys trimmed
  int64_t single_hits = 0;       // scan: seed hits examined
  int64_t single_hit_tests = 0;  // scan (-c 1): ungapped extensions tried
  int64_t single_hit_exts = 0;   // scan (-c 1): ungapped extensions kept
  int64_t align_tested = 0;      // assembly: lists handed to AlignTupleList
  int64_t chains_built = 0;      // scan: tuple lists created
  int64_t align_detected = 0;    // CreateMA: MAs created
  int64_t grouping_tests = 0;    // grouping
  int64_t align_postpros = 0;    // grouping
  int64_t align_linked = 0;      // grouping

  // Window grouping work area (64-bit: text positions exceed 32 bits on genome-sized files).
  int64_t window = 0;
  int64_t window_bound = 0;
  MAQueue window_queue;
  GroupingTree grouping_tree;

  // Reconstruction statistics, cleared by filtering before each MA.
  int64_t query_trinucleotides[64] = {};
  int64_t text_trinucleotides[64] = {};
  int64_t match_trinucleotides[64] = {};
  int64_t** trinucleotide_pairs = nullptr;  // int_directtable(64, 64), row = query word
};
