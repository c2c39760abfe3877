/*
 * Releases what a search setup owns when it is destroyed.
 */
#include "common/search_setup.h"

#include <cstdio>
#include <cstdlib>

SearchSetup::~SearchSetup() {
  release_seq_file(first_file, first_borrows_second);
  release_seq_file(second_file, false);
  // The cell block is reached through the row array, so it must be freed first.
  if (word_probabilities != nullptr) std::free(word_probabilities[0]);  // rows are one block of their own
  std::free(word_probabilities);
  std::free(word_information);
  std::free(nucleotide_frequencies);
  std::free(pair_probabilities);
  if (options.output_file != nullptr) std::fclose(options.output_file);
}
