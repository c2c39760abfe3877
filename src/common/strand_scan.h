// StrandScan: the scan's side of one strand search of one chunk worker.
// The chunk worker writes the query fields before the strand thread starts;
// the strand thread's scan writes the rest. Assembly threads never see it.
// Positions are 0-based within the query chunk and the current text chunk.
#pragma once

#include <cstdint>

struct StrandScan {
  // Chunk worker, per chunk.
  const int8_t* query = nullptr;  // query chunk: first file's data or data_rev at chunkstart
  int64_t query_length = 0;
  int64_t reverse = 0;            // 0 forward, 1 reverse complement
  int64_t query_chunk = 0;        // chunk of the first file

  // Scan, per chunk.
  int64_t text_chunk = 0;  // current text chunk (second file)
  int64_t text_pos = 0;    // scan position in the current text chunk
  int64_t dots_done = 0;   // progress dots printed for the current chunk

  // Counters, accumulated over all chunks of the worker.
  int64_t keys_removed = 0;      // index: keys trimmed
  int64_t single_hits = 0;       // seed hits examined
  int64_t single_hit_tests = 0;  // -c 1: ungapped extensions tried
  int64_t single_hit_exts = 0;   // -c 1: ungapped extensions kept
  int64_t chains_built = 0;      // tuple lists created
};
