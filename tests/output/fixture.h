// A search setup with named chunks, hand-built MAs and a captured result
// stream for the output tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/letter_codes.h"
#include "common/ma.h"
#include "common/search_setup.h"
#include "common/seq_file.h"
#include "output/display.h"
#include "output/printer.h"
#include "support/search_setup.h"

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

// The defaults, the built-in score matrix, and a band margin of a few letters.
inline std::unique_ptr<SearchSetup> output_setup() { return test_setup::make_setup(135, 4); }

// Replaces `file` by the chunks, under their own names, in arrays the setup frees.
inline void set_chunks(SeqFile& file, const Chunks& chunks) {
  std::vector<std::string> letters;
  for (const auto& [name, text] : chunks) letters.push_back(text);
  release_seq_file(file, false);
  test_setup::describe_file(file, letters);
  for (size_t k = 0; k < chunks.size(); ++k) {
    std::free(file.chunkname[k]);
    file.chunkname[k] = test_setup::copy_of(chunks[k].first);
  }
}

// Query side and text side of the setup.
inline void set_files(SearchSetup& setup, const Chunks& query, const Chunks& text) {
  set_chunks(setup.first_file, query);
  set_chunks(setup.second_file, text);
}

// A result stream into a temporary file, read back by text().
struct Capture {
  FILE* file = std::tmpfile();
  ResultStream out{file, "capture", 0};
  ~Capture() { std::fclose(file); }
  Capture() = default;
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
struct MAChain {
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

inline const int8_t* query_of(const SearchSetup& setup, const MA* ma) {
  const SeqFile& first = setup.first_file;
  return (ma->reverse ? first.data_rev : first.data) + first.chunkstart[ma->query_chunk];
}
inline const int8_t* text_of(const SearchSetup& setup, const MA* ma) {
  return setup.second_file.data + setup.second_file.chunkstart[ma->chunk];
}

// The alignment text of one MA, as display mode 1 draws it.
inline void draw_alignment(const SearchSetup& setup, const MA* ma, ResultStream& out) {
  display_MA_alignment(out, setup.scoring, setup.first_file.chunksize[ma->query_chunk], query_of(setup, ma),
                       text_of(setup, ma), ma);
}

// `unit` repeated, cut to `length` letters.
inline std::string repeat(const std::string& unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  return s.substr(0, length);
}

// A random MA of two tuples with gapped pieces before, between and after
// them, its files set in `setup` and its record in `mas`: the walks of the
// pieces must match the alignment text letter for letter.
inline MA* random_gapped_ma(std::mt19937& rng, SearchSetup& setup, MAChain& mas) {
  const char bases[] = "ACGT";
  auto random_seq = [&](size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s.push_back(bases[rng() % 4]);
    return s;
  };
  const int64_t lq = 1 + rng() % 10, lt = std::max<int64_t>(1, lq + static_cast<int64_t>(rng() % 5) - 2);
  const int64_t s1 = 3 + rng() % 15, s2 = 3 + rng() % 15;
  const int64_t mq = rng() % 8, mt = rng() % 8;
  const int64_t rq = 1 + rng() % 10, rt = std::max<int64_t>(1, rq + static_cast<int64_t>(rng() % 5) - 2);
  const std::string t1 = random_seq(s1), t2 = random_seq(s2);
  const std::string q = random_seq(lq) + t1 + random_seq(mq) + t2 + random_seq(rq);
  const std::string t = random_seq(lt) + t1 + random_seq(mt) + t2 + random_seq(rt);
  set_files(setup, {{"q", q}}, {{"t", t}});
  return mas.add(0, static_cast<int64_t>(q.size()), 0, static_cast<int64_t>(t.size()),
                 {{lq, lt, s1}, {lq + s1 + mq, lt + s1 + mt, s2}});
}

// The query and text rows of the alignment text of `ma`, blocks joined.
inline std::pair<std::string, std::string> drawn_rows(const SearchSetup& setup, const MA* ma) {
  Capture capture;
  draw_alignment(setup, ma, capture.out);
  const std::vector<std::string> lines = lines_of(capture.text());
  std::pair<std::string, std::string> rows;
  for (size_t k = 0; k + 4 < lines.size(); k += 6) {
    rows.first += lines[k + 1];
    rows.second += lines[k + 3];
  }
  return rows;
}

}  // namespace output_test
