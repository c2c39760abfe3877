// Chunk workers and strand threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/feature.h"

// worker 0 forward, worker 0 reverse, worker 1 forward, worker 1 reverse
extern feature* g_features[4];

extern int64_t g_chunk_counter;  // next chunk of the first file to hand out
extern int64_t g_chunk_limit;    // the index the counter stops at
extern std::mutex g_chunk_counter_mutex;

// The worker (0 or 1) that took the chunk selected with -S; -1 before.
extern int64_t g_selected_chunk_worker;

void InitFeature(feature** place);
void initialise_aligment(int64_t n, feature* f);

// Thread bodies.
void chunk_worker(int64_t worker);
void strand_worker(feature* f);
