// MA: a scored gapped alignment. Created by hit assembly (CreateMA) into its
// worker's list; owns its `tuples`; statistics filled by filtering; printed
// by the output subsystem.
//
// Positions are 0-based, start inclusive, end exclusive, relative to the
// first letter of their chunk. Side 1 is the query chunk as searched (its
// reverse complement when `reverse` is 1); side 2 is the text chunk `chunk`.
// The tuples carry true diagonals (tpos - qpos).
#pragma once

#include <cstdint>

#include "common/tuple.h"

struct MA {
  MA* next;              // link in whichever list holds the MA
  Tuple* tuples;         // run of tuples the MA was built from; null only when grouping absorbed it
  int64_t left1;         // query start
  int64_t left2;         // text start
  int64_t right1;        // query end
  int64_t right2;        // text end
  int64_t score;         // assembly score (tuples + bridges + extensions), grouping may add
  float entropy;         // trinucleotide entropy (filtering)
  float mutual_info;     // mutual information (filtering)
  uint64_t mutations1[3];   // substitutions by query position mod 3
  uint64_t transitions;     // substitutions that are transitions
  uint64_t transversions;   // other substitutions
  uint64_t indels;          // gap columns of both kinds
  uint64_t q_base_insert;   // gap columns holding a query letter
  uint64_t t_base_insert;   // gap columns holding a text letter
  uint64_t q_num_insert;    // openings of query-letter gap runs
  uint64_t t_num_insert;    // openings of text-letter gap runs
  uint64_t mutations2[3];   // substitutions by text position mod 3
  int64_t query_chunk;      // chunk of the first file
  int64_t chunk;            // text-side chunk
  uint8_t reverse;          // 1 when side 1 is the reverse complement
};
