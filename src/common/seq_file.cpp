/*
 * Frees what a sequence record owns, leaves borrowed arrays to their owner, and nulls the record
 * so that a second release frees nothing.
 */
#include "common/seq_file.h"

#include <cstdlib>

void release_seq_file(SeqFile& file, bool shared) {
  if (!shared) {
    for (int64_t k = 0; file.chunkname != nullptr && k < file.chunk_count; ++k) std::free(file.chunkname[k]);
    std::free(file.chunkname);
    std::free(file.data);
    std::free(file.chunksize);
    std::free(file.chunkstart);
  }
  std::free(file.data_rev);
  std::free(file.dots);
  file = SeqFile{};
}
