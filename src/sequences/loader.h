// Multi-FASTA loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/process_state.h"

// Reads `path` into letter codes with its chunk table; adds to the 4
// nucleotide and 64 triplet counters given. The chunk-count, names, sizes and
// starts outputs may be null. File errors end the process with status 1.
//
// The file is read twice: the first pass validates and counts, the second
// stores. A regular file is read again from disk; any other stream (pipe,
// FIFO, process substitution) is kept in memory by the first pass. A regular
// file whose bytes, letters or headers differ between the passes is refused.
int64_t CreateData(const char* path, int8_t** data, int64_t* size, int64_t* chunk_count, char*** chunkname,
                   int64_t** chunksize, int64_t** chunkstart, int64_t* nucleotide_counts,
                   int64_t* trinucleotide_counts);

// The same two passes over multi-FASTA text held in memory (`length`
// bytes); `name` stands for the path in messages and names a headerless chunk.
int64_t CreateDataFromBytes(const char* name, const uint8_t* bytes, size_t length, int8_t** data, int64_t* size,
                            int64_t* chunk_count, char*** chunkname, int64_t** chunksize, int64_t** chunkstart,
                            int64_t* nucleotide_counts, int64_t* trinucleotide_counts);
