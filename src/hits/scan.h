// Seed hit scanning: the three search variants of a strand thread.
#pragma once

#include <cstdint>

#include "common/feature.h"

// Two files, or one file of several chunks: every text chunk in turn.
int64_t Assemble(const int8_t* query, int64_t query_length, const int8_t* text, int64_t text_size,
                 int64_t text_chunk_count, char** text_chunkname, const int64_t* text_chunksize,
                 const int64_t* text_chunkstart, feature* f);

// One file of one chunk, reverse strand: the reverse complement against the forward letters.
int64_t AssembleSelfReverse(const int8_t* reverse_letters, const int8_t* forward_letters, int64_t length,
                            feature* f);

// One file of one chunk, forward strand: the chunk against itself.
int64_t AssembleSelfForward(const int8_t* letters, int64_t length, feature* f);
