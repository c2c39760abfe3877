// Filtering by score and entropy, sorting by the -s code, and merging strand
// lists into the global result list.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/feature.h"

using SortKey = int64_t (*)(const MA*);

extern const SortKey sort_key_table[9];   // by sort_criterion
extern const SortKey chunk_key_table[9];  // by sort_group; null for groups 0..3

// The global MA list of the run, guarded by g_global_list_mutex while workers run.
extern MA* g_ma_first;
extern MA* g_ma_last;
extern std::mutex g_global_list_mutex;

void filter_MA_list(feature* f, const int8_t* query, const int8_t* text_data, const int64_t* text_chunkstart);
int64_t filter_MA(feature* f, MA* ma, const int8_t* query, const int8_t* text);
double trinucleotide_entropy(const int64_t* counters /* 64 */);
double mutual_information(int64_t** counters /* 64 x 64 */);

void RadixSort_MAList(MA** first, MA** last, int64_t bit, int64_t block);
void sort_feature_MAs(feature* f);
void merge_strand_MALists(feature* forward, feature* reverse, MA** first, MA** last);
void MergeSort_MALists(MA* first, MA* last);
