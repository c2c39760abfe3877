// The process-wide state hit scanning and assembly read, set up for one test
// and put back afterwards: parameters, seeds, shift table, score matrix,
// seed mask, the two SeqFile records and a feature with its work buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/feature.h"
#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"
#include "hits/records.h"
#include "seeds/motif.h"

namespace hits_world {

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
      default: break;
    }
  }
  return out;
}

// One file's letters with its chunk table, held for a SeqFile to point at.
struct FileLetters {
  std::vector<int8_t> data;
  std::vector<int8_t> data_rev;
  std::vector<int64_t> chunksize;
  std::vector<int64_t> chunkstart;
  std::vector<int64_t> dots;
  std::vector<std::string> names;
  std::vector<char*> name_ptrs;

  explicit FileLetters(const std::vector<std::string>& chunks) {
    for (const std::string& c : chunks) {
      chunkstart.push_back(static_cast<int64_t>(data.size()));
      chunksize.push_back(static_cast<int64_t>(c.size()));
      const std::vector<int8_t> letters = codes(c);
      data.insert(data.end(), letters.begin(), letters.end());
      const std::vector<int8_t> rc = codes(reverse_complement(c));
      data_rev.insert(data_rev.end(), rc.begin(), rc.end());
      names.push_back("chunk" + std::to_string(names.size()));
    }
    dots.assign(chunks.size(), 0);  // no progress dots
    for (std::string& n : names) name_ptrs.push_back(n.data());
  }

  void describe(SeqFile* file) {
    file->data = data.data();
    file->data_rev = data_rev.data();
    file->size = static_cast<int64_t>(data.size());
    file->chunk_count = static_cast<int64_t>(chunksize.size());
    file->chunksize = chunksize.data();
    file->chunkstart = chunkstart.data();
    file->chunkname = name_ptrs.data();
    file->dots = dots.data();
  }
};

// Globals for a search with rho, delta and the given seeds (the defaults
// when `seeds` is empty), and a feature ready for a scan or an assembly.
class World {
 public:
  explicit World(int64_t rho = 135, int64_t delta = 6, const std::vector<std::string>& seeds = {}) {
    reset_parameters();
    g_parameters.rho = rho;
    g_parameters.delta = delta;
    g_parameters.rho_delta_1 = rho + delta + 1;
    g_parameters.trim = 0.0;
    reset_seed_mask();
    if (seeds.empty()) {
      set_default_motifs();
    } else {
      for (auto& pattern : gp_motif) pattern.clear();
      for (size_t s = 0; s < seeds.size(); ++s) gp_motif[s] = seeds[s];
      motif_count = static_cast<int64_t>(seeds.size());
      initialise_motif();
    }
    reset_deltashift();
    initialise_deltashift();
    initialise_scorematrix();

    buffer_.assign(kBuffer01Cells + 1, 0);
    macount_.assign(64, 0);
    f.buffer01 = buffer_.data();
    f.MAcount = macount_.data();
  }

  ~World() {
    free_mas();
    g_first_file = SeqFile{};
    g_second_file = SeqFile{};
    reset_deltashift();
    reset_seed_mask();
    set_default_motifs();
    reset_parameters();
  }

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Query side and text side; in a one-file run pass the same chunks twice.
  void files(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    first_.push_back(std::make_unique<FileLetters>(first));
    second_.push_back(std::make_unique<FileLetters>(second));
    first_.back()->describe(&g_first_file);
    second_.back()->describe(&g_second_file);
  }

  std::vector<MA*> mas() const {
    std::vector<MA*> out;
    for (MA* m = f.ma_first; m != nullptr; m = m->next) out.push_back(m);
    return out;
  }

  void free_mas() {
    while (f.ma_first != nullptr) {
      MA* next = f.ma_first->next;
      FreeMA(f.ma_first);
      f.ma_first = next;
    }
    f.ma_last = nullptr;
  }

  feature f;

 private:
  std::vector<int64_t> buffer_;
  std::vector<int64_t> macount_;
  std::vector<std::unique_ptr<FileLetters>> first_;  // stable addresses: the SeqFiles point in
  std::vector<std::unique_ptr<FileLetters>> second_;
};

inline std::vector<Tuple> tuples_of(const MA* m) {
  std::vector<Tuple> out;
  for (const Tuple* t = m->tuples; t != nullptr; t = t->next) out.push_back(*t);
  return out;
}

}  // namespace hits_world
