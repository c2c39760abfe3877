// Hand-set sequence files, hand-built MAs and a captured result stream for
// the output tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/letter_codes.h"
#include "common/ma.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"

namespace output_test {

inline int8_t code_of(char c) {
  const char* p = std::strchr(kLetterTable, c);
  EXPECT_NE(p, nullptr) << "no letter code for " << c;
  return p == nullptr ? 0 : static_cast<int8_t>(p - kLetterTable);
}

inline char complement_letter(char c) {
  switch (c) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    case 'T':
      return 'A';
    case 'a':
      return 't';
    case 'c':
      return 'g';
    case 'g':
      return 'c';
    case 't':
      return 'a';
    default:
      return c;  // N, n
  }
}

using Chunks = std::vector<std::pair<std::string, std::string>>;  // name, letters

// Storage behind one SeqFile.
struct FileStore {
  std::vector<int8_t> data, data_rev;
  std::vector<std::string> names;
  std::vector<char*> name_pointers;
  std::vector<int64_t> sizes, starts;

  void fill(const Chunks& chunks, SeqFile* file) {
    for (const auto& [name, letters] : chunks) {
      names.push_back(name);
      starts.push_back(static_cast<int64_t>(data.size()));
      sizes.push_back(static_cast<int64_t>(letters.size()));
      for (char c : letters) data.push_back(code_of(c));
      for (auto it = letters.rbegin(); it != letters.rend(); ++it) data_rev.push_back(code_of(complement_letter(*it)));
    }
    for (std::string& name : names) name_pointers.push_back(name.data());
    *file = SeqFile{};
    file->data = data.data();
    file->data_rev = data_rev.data();
    file->size = static_cast<int64_t>(data.size());
    file->chunk_count = static_cast<int64_t>(chunks.size());
    file->chunkname = name_pointers.data();
    file->chunksize = sizes.data();
    file->chunkstart = starts.data();
  }
};

// Sets g_first_file and g_second_file for as long as it lives.
struct Files {
  FileStore first, second;
  Files(const Chunks& query, const Chunks& text) {
    first.fill(query, &g_first_file);
    second.fill(text, &g_second_file);
  }
  ~Files() {
    g_first_file = SeqFile{};
    g_second_file = SeqFile{};
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
};

// Routes the result stream into a temporary file and reads it back.
struct Capture {
  FILE* file = std::tmpfile();
  Capture() { g_parameters.output_file = file; }
  ~Capture() {
    g_parameters.output_file = nullptr;
    std::fclose(file);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    int c;
    while ((c = std::fgetc(file)) != EOF) out.push_back(static_cast<char>(c));
    return out;
  }
};

struct Segment {
  int64_t qstart, tstart, size;
};

// MAs with their tuples, linked in creation order.
struct MAList {
  std::deque<MA> mas;
  std::deque<std::vector<Tuple>> tuples;

  MA* add(int64_t left1, int64_t right1, int64_t left2, int64_t right2, const std::vector<Segment>& segments,
          int64_t query_chunk = 0, int64_t chunk = 0, uint8_t reverse = 0) {
    std::vector<Tuple>& chain = tuples.emplace_back();
    for (const Segment& s : segments) chain.push_back(Tuple{nullptr, s.tstart + s.size, s.tstart - s.qstart, s.size});
    for (size_t k = 0; k + 1 < chain.size(); ++k) chain[k].next = &chain[k + 1];
    MA& ma = mas.emplace_back();
    ma = MA{};
    ma.tuples = chain.empty() ? nullptr : chain.data();
    ma.left1 = left1;
    ma.right1 = right1;
    ma.left2 = left2;
    ma.right2 = right2;
    ma.query_chunk = query_chunk;
    ma.chunk = chunk;
    ma.reverse = reverse;
    if (mas.size() > 1) mas[mas.size() - 2].next = &ma;
    return &ma;
  }
  MA* head() { return mas.empty() ? nullptr : &mas.front(); }
};

// Defaults, the built-in score matrix, and a band margin of a few letters.
inline void reset_globals() {
  reset_parameters();
  allocate_scorematrix();
  initialise_scorematrix();
  g_parameters.delta = 4;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline const int8_t* query_of(const MA* ma) {
  return (ma->reverse ? g_first_file.data_rev : g_first_file.data) + g_first_file.chunkstart[ma->query_chunk];
}
inline const int8_t* text_of(const MA* ma) { return g_second_file.data + g_second_file.chunkstart[ma->chunk]; }

}  // namespace output_test
