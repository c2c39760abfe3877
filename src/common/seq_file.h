// SeqFile: one loaded multi-FASTA file. Written by the loader and the driver
// on the main thread; read-only once the workers start.
// Positions are 0-based letter indexes; chunk k occupies
// data[chunkstart[k] .. chunkstart[k] + chunksize[k]).
#pragma once

#include <cstdint>

struct SeqFile {
  const char* file_name = nullptr;  // path as typed (points into g_parameters)
  int8_t* data = nullptr;           // `size` letter codes, chunks concatenated
  int64_t size = 0;                 // letters counted by the loader's first pass
  int64_t chunk_count = 0;          // at least 1 after loading
  char** chunkname = nullptr;       // chunk_count names
  int64_t* chunksize = nullptr;     // letters of each chunk (>= 1)
  int64_t* chunkstart = nullptr;    // offset in data of each chunk's first letter
  int64_t* nucleotide_counts = nullptr;     // 4 counters A, C, G, T (U as T)
  int64_t* trinucleotide_counts = nullptr;  // 64 counters, index 16a + 4b + c
  int8_t* data_rev = nullptr;  // first file only: reverse complement of each chunk in place
  int64_t* dots = nullptr;     // first file only: progress dots per chunk
};

// Query side and text side. In a one-file run both describe the same letters.
extern SeqFile g_first_file;
extern SeqFile g_second_file;

// The two files' counts lie one after the other (first file, then second):
// the composition statistics read them as one block of 8 and one of 128.
extern int64_t g_nucleotide_counts[8];
extern int64_t g_trinucleotide_counts[128];

// Letters available from chunk `k` of `file` to the end of its data array:
// the bound for any read that may run past a chunk's end.
inline int64_t letters_from_chunk(const SeqFile& file, int64_t k) {
  return file.size - file.chunkstart[k];
}
