// Multi-FASTA loader.
#pragma once

#include <cstdint>

// Reads `path` into letter codes with its chunk table; adds to the 4
// nucleotide and 64 triplet counters given. The chunk-count, names, sizes and
// starts outputs may be null. File errors end the process with status 1.
int64_t CreateData(const char* path, int8_t** data, int64_t* size, int64_t* chunk_count, char*** chunkname,
                   int64_t** chunksize, int64_t** chunkstart, int64_t* nucleotide_counts,
                   int64_t* trinucleotide_counts);
