// SeqFile: one loaded multi-FASTA file. Written by the loader and the driver
// on the main thread; read-only once the workers start. The arrays belong to
// the SearchSetup that holds the record (release_seq_file frees them).
// Positions are 0-based letter indexes; chunk k occupies
// data[chunkstart[k] .. chunkstart[k] + chunksize[k]).
#pragma once

#include <cstdint>

struct SeqFile {
  const char* file_name = nullptr;  // path as typed (points into the options)
  int8_t* data = nullptr;           // `size` letter codes, chunks concatenated
  int64_t size = 0;                 // letters counted by the loader's first pass
  int64_t chunk_count = 0;          // at least 1 after loading
  char** chunkname = nullptr;       // chunk_count names
  int64_t* chunksize = nullptr;     // letters of each chunk (>= 1)
  int64_t* chunkstart = nullptr;    // offset in data of each chunk's first letter
  int64_t* nucleotide_counts = nullptr;     // 4 counters A, C, G, T (U as T), in the setup's block
  int64_t* trinucleotide_counts = nullptr;  // 64 counters, index 16a + 4b + c, in the setup's block
  int8_t* data_rev = nullptr;  // first file only: reverse complement of each chunk in place
  int64_t* dots = nullptr;     // first file only: progress dots per chunk
};

// Frees the arrays the loader allocated (data, chunk names, sizes, starts)
// and those the driver added (data_rev, dots), and empties the record.
// `shared`: the record only borrows data and the chunk table from another
// (the first file of a one-file run), so only data_rev and dots are its own.
void release_seq_file(SeqFile& file, bool shared);

// Letters available from chunk `k` of `file` to the end of its data array:
// the bound for any read that may run past a chunk's end.
inline int64_t letters_from_chunk(const SeqFile& file, int64_t k) {
  return file.size - file.chunkstart[k];
}
