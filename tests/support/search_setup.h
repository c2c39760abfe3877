// A SearchSetup for unit tests: the built-in defaults (or given seeds), rho
// and delta set directly instead of derived from the rates, no trimming,
// and files made from strings. The setup owns the files it is given, so
// nothing outlives it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "common/search_setup.h"
#include "control/driver.h"
#include "seeds/motif.h"

namespace test_setup {

// Letter codes of a text over "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb".
inline std::vector<int8_t> codes(const std::string& letters) {
  const std::string table = kLetterTable;
  std::vector<int8_t> out;
  out.reserve(letters.size());
  for (char c : letters) out.push_back(static_cast<int8_t>(table.find(c)));
  return out;
}

// n letters drawn uniformly from `alphabet`.
inline std::string random_letters(std::mt19937_64& rng, size_t n, const std::string& alphabet = "ACGT") {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out(n, 'A');
  for (char& c : out) c = alphabet[pick(rng)];
  return out;
}

inline std::string reverse_complement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      case 'a': c = 't'; break;
      case 'c': c = 'g'; break;
      case 'g': c = 'c'; break;
      case 't': c = 'a'; break;
      default: break;
    }
  }
  return out;
}

// Defaults, then the given seeds (the default two when empty), rho and
// delta with their shift table and the scoring that follows from them.
inline std::unique_ptr<SearchSetup> make_setup(int64_t rho = 135, int64_t delta = 6,
                                               const std::vector<std::string>& seeds = {}) {
  auto setup = std::make_unique<SearchSetup>();
  set_default_setup(*setup);
  if (!seeds.empty()) {
    for (auto& pattern : setup->seeds.gp_motif) pattern.clear();
    for (size_t s = 0; s < seeds.size(); ++s) setup->seeds.gp_motif[s] = seeds[s];
    setup->seeds.motif_count = static_cast<int64_t>(seeds.size());
    initialise_motif(setup->seeds);
  }
  setup->options.trim = 0.0;
  setup->rho = rho;
  setup->delta = delta;
  setup->rho_delta_1 = rho + delta + 1;
  initialise_deltashift(setup->seeds, delta);
  setup->scoring.gap_open = setup->options.gap_open;
  setup->scoring.gap_extend = setup->options.gap_extend;
  setup->scoring.delta = delta;
  return setup;
}

inline char* copy_of(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Fills `file` with the chunks (named chunk0, chunk1, ...), their reverse
// complements and an all-zero dots table, in malloc'd arrays the setup frees.
inline void describe_file(SeqFile& file, const std::vector<std::string>& chunks) {
  std::vector<int8_t> data, rev;
  file.chunk_count = static_cast<int64_t>(chunks.size());
  file.chunkname = static_cast<char**>(std::calloc(chunks.size(), sizeof(char*)));
  file.chunksize = static_cast<int64_t*>(std::calloc(chunks.size(), sizeof(int64_t)));
  file.chunkstart = static_cast<int64_t*>(std::calloc(chunks.size(), sizeof(int64_t)));
  file.dots = static_cast<int64_t*>(std::calloc(chunks.size(), sizeof(int64_t)));
  for (size_t k = 0; k < chunks.size(); ++k) {
    file.chunkstart[k] = static_cast<int64_t>(data.size());
    file.chunksize[k] = static_cast<int64_t>(chunks[k].size());
    file.chunkname[k] = copy_of("chunk" + std::to_string(k));
    const std::vector<int8_t> letters = codes(chunks[k]);
    data.insert(data.end(), letters.begin(), letters.end());
    const std::vector<int8_t> rc = codes(reverse_complement(chunks[k]));
    rev.insert(rev.end(), rc.begin(), rc.end());
  }
  file.size = static_cast<int64_t>(data.size());
  file.data = static_cast<int8_t*>(std::malloc(data.size() + 1));
  file.data_rev = static_cast<int8_t*>(std::malloc(rev.size() + 1));
  std::memcpy(file.data, data.data(), data.size());
  std::memcpy(file.data_rev, rev.data(), rev.size());
}

// Query side and text side; a one-file run passes the same chunks twice
// (file_count 1 then).
inline void set_files(SearchSetup& setup, const std::vector<std::string>& first,
                      const std::vector<std::string>& second) {
  release_seq_file(setup.first_file, setup.first_borrows_second);
  release_seq_file(setup.second_file, false);
  setup.first_borrows_second = false;
  describe_file(setup.first_file, first);
  describe_file(setup.second_file, second);
  setup.options.file_count = first == second ? 1 : 2;
}

}  // namespace test_setup
