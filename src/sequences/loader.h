// Multi-FASTA loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/process_state.h"

// Reads `path` into letter codes with its chunk table; adds to the 4
// nucleotide and 64 triplet counters given. The chunk-count, names, sizes and
// starts outputs may be null. File errors end the process with status 1.
//
// `path` "-" is standard input. gzip data (multi-member included) is
// decompressed as it is read, a UTF-8 byte-order mark at the start is
// skipped, and a file whose first record starts with '@' is read as FASTQ
// (input_stream.h). Corrupt or truncated gzip data and broken FASTQ records
// are file errors.
//
// The text is read twice: the first pass validates and counts, the second
// stores. A regular file (compressed or not) is read again from disk; any
// other stream (standard input, pipe, FIFO, process substitution, device) is
// kept in memory by the first pass, up to what the process may hold. A
// regular file whose bytes, letters or headers differ between the passes is
// refused.
int64_t CreateData(const char* path, int8_t** data, int64_t* size, int64_t* chunk_count, char*** chunkname,
                   int64_t** chunksize, int64_t** chunkstart, int64_t* nucleotide_counts,
                   int64_t* trinucleotide_counts);

// The same two passes over text held in memory (`length` bytes, FASTA,
// FASTQ or gzip data as above); `name` stands for the path in messages and
// names a headerless chunk.
int64_t CreateDataFromBytes(const char* name, const uint8_t* bytes, size_t length, int8_t** data, int64_t* size,
                            int64_t* chunk_count, char*** chunkname, int64_t** chunksize, int64_t** chunkstart,
                            int64_t* nucleotide_counts, int64_t* trinucleotide_counts);
