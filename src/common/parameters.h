// Parameters: the options of one search, as the command line (or a library
// caller) gives them. Filled by the option parser before the search starts,
// read-only afterwards. Values the driver derives from them live in
// SearchSetup.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int64_t kFileNameBuffer = 16384;  // bytes per input file name

struct Parameters {
  int64_t display_mode = 1;       // -d: output format 0..8
  int64_t strand_mode = 2;        // -r: 0 forward, 1 reverse complement, 2 both
  int64_t lowercase_mask = 0;     // -l: lowercase letters may not lie under a seed
  int64_t sort_code = 70;         // -s
  int64_t sort_criterion = 0;     // sort_code % 10: entry of the sort key table
  int64_t sort_group = 7;         // sort_code / 10: entry of the chunk key table
  FILE* output_file = nullptr;    // -o: result stream; standard output while null
  const char* output_file_name = nullptr;  // name given to -o, for error messages
  int64_t tandem_distance = 16;   // -T
  int64_t max_output = 1000000;   // -O
  int64_t selected_chunk = 0;     // -S: 1-based chunk of the first file, 0 = all
  int64_t matrix_index = 3;       // -M
  int64_t costs[4] = {5, -4, -3, -4};  // match, transversion, transition, other
  int64_t matrix_given = 0;       // 1 when -C gave the 16 matrix values
  int64_t gap_open = -16;         // -G, -M; always <= 0
  int64_t gap_extend = -4;        // -G, -M; always <= 0
  int64_t xdrop = 25;             // -X
  double evalue = 10.0;           // -E
  double lambda = -1.0;           // -L; negative: computed from the composition
  double K = -1.0;                // -L; negative: computed from the composition
  int64_t window_min = 64;        // -W
  int64_t window_max = 65536;     // -W
  double window_coef = 16.0;      // -w
  int64_t hit_criterion = 2;      // -c: 1 or 2 seed hits make a hit
  double min_entropy = 2.8;       // -e
  double trim = 0.001;            // -t
  int64_t mutation_rate = 25;     // -m, percent
  int64_t indel_rate = 8;         // -i, percent
  int64_t alpha = 5;              // -a, percent
  int64_t thread_count = 0;       // -P: threads working at once, 0 = every processor the process may use
  int64_t shard_index = 0;        // --shard K/N: this run is shard K (1-based) ...
  int64_t shard_count = 0;        // ... of N; 0 when the run is not sharded
  const char* preset = nullptr;   // --preset: name of the last preset named (static text), null for none

  char file_name[2][kFileNameBuffer] = {};  // input files as typed
  int64_t file_count = 0;                   // 0..2
};
