// Multi-FASTA loader.
#pragma once

#include <cstdint>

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

// Tests and benchmarks only: when set, called with the path once the first
// pass has ended and before the second begins. Null in the program.
extern void (*g_loader_between_passes)(const char* path);
