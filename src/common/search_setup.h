// SearchSetup: everything one search reads and nobody changes while it runs.
// The driver builds it on one thread (defaults, options, derived values,
// loading, composition) and then hands it to every stage as a const
// reference; each search has its own, so two searches in one process share
// nothing. It owns the loaded files and the tables it points to.
#pragma once

#include <cstdint>
#include <string>

#include "common/parameters.h"
#include "common/scoring.h"
#include "common/seed_table.h"
#include "common/seq_file.h"
#include "common/text_index.h"

struct SearchSetup {
  Parameters options;  // as given
  std::string command_line;  // the words as given, program first, joined by spaces (SAM's @PG)

  // Derived by the driver from the options.
  double mutation_fraction = 0.25;  // the three rates / 100
  double indel_fraction = 0.08;
  double alpha_fraction = 0.05;
  int64_t rho = 0;          // how far apart (letters) two hits may lie and still chain
  int64_t delta = 0;        // how far (diagonals) a chain may drift
  int64_t rho_delta_1 = 0;  // rho + delta + 1
  double lambda = -1.0;     // Karlin-Altschul parameters: -L, or from the composition
  double K = -1.0;

  Scoring scoring;  // the score matrix (adjusted to the composition), gap costs, delta
  SeedTable seeds;  // patterns, seed mask, shift table

  // Query side and text side. In a one-file run the first borrows the
  // second's letters and chunk table.
  SeqFile first_file;
  SeqFile second_file;
  bool first_borrows_second = false;
  TextIndex text_index;  // the second file's seed index, when short query chunks use it

  // The two files' counts one after the other (first file, then second):
  // the composition statistics read them as one block of 8 and one of 128.
  int64_t nucleotide_counts[8] = {};
  int64_t trinucleotide_counts[128] = {};

  // Composition tables (double_directtable layout, one free each).
  double** word_probabilities = nullptr;      // 64 x 64, read by mutual information
  double** word_information = nullptr;        // 64 x 64, their terms (word_pair_information)
  double** nucleotide_frequencies = nullptr;  // 2 x 4, read by the run report (GC)
  double** pair_probabilities = nullptr;      // 4 x 4

  SearchSetup() = default;
  SearchSetup(const SearchSetup&) = delete;  // the files point into `options`
  SearchSetup& operator=(const SearchSetup&) = delete;
  ~SearchSetup();
};
