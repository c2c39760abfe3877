// Filtering by score and entropy, sorting by the -s code, and merging strand
// lists into the run's result list.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/ma_list.h"
#include "common/search_setup.h"
#include "postprocess/reconstruct.h"

// A sort key reads the MA and, for the keys that need them, the files.
using SortKey = int64_t (*)(const SearchSetup&, const MA*);

extern const SortKey sort_key_table[9];   // by sort_criterion
extern const SortKey chunk_key_table[9];  // by sort_group; null for groups 0..3

// The result list of one search: every chunk worker merges into it under
// the mutex (MergeSort_MALists); read once the workers have ended.
struct ResultList {
  MAList list;
  std::mutex mutex;
};

// Drops the MAs at or below `score_threshold` and those below the entropy
// threshold after the rebuild; the others keep their statistics.
void filter_MA_list(const SearchSetup& setup, MAList& list, int64_t score_threshold, ReconstructionCounts& counts,
                    const int8_t* query, const int8_t* text_data, const int64_t* text_chunkstart);
int64_t filter_MA(const SearchSetup& setup, ReconstructionCounts& counts, MA* ma, int64_t score_threshold,
                  const int8_t* query, const int8_t* text);
double trinucleotide_entropy(const int64_t* counters /* 64 */);
// The mutual information of the pairs counted in f; word_information holds
// the terms of the word pair probabilities (word_pair_information).
double mutual_information(const ReconstructionCounts& f, double** word_probabilities, double** word_information);
// e log2 e of each word pair probability e > 0, 0 elsewhere (64 x 64, one free).
double** word_pair_information(double** word_probabilities);
// Every counted pair back to 0.
void clear_pair_counts(ReconstructionCounts& f);

void RadixSort_MAList(const SearchSetup& setup, MA** first, MA** last, int64_t bit, int64_t block);
void sort_feature_MAs(const SearchSetup& setup, MAList& list);
void merge_strand_MALists(const SearchSetup& setup, MAList& forward, MAList& reverse, MAList* merged);
// Merges a worker's list into the result (taking its mutex).
void MergeSort_MALists(const SearchSetup& setup, MAList incoming, ResultList& result);
