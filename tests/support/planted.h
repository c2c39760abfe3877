// Fixtures with planted homologies for whole-run tests, and a reader of the
// tabular result (-d 2) to compare the run with what was planted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace planted {

// Random letters from splitmix64: the same fixture on every machine and
// standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::string letters(size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[next() >> 62];
    return s;
  }

 private:
  uint64_t state_;
};

// `s` with about one letter in `every` replaced by a random letter.
inline std::string mutated(Random& rng, std::string s, uint64_t every) {
  for (char& c : s)
    if (rng.next() % every == 0) c = "ACGT"[rng.next() >> 62];
  return s;
}

inline char complement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: throw std::invalid_argument("fixture letters are A, C, G, T");
  }
}

inline std::string reverse_complement(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = complement(c);
  return r;
}

// Writes `source`[from, to) into `target` at `at`, reverse complemented when
// `reverse`. The `flank` letters on each side are written too, but
// complemented, so that they mismatch on the copy's diagonal and the
// alignment of the copy ends exactly at its ends instead of running on
// through chance matches.
inline void plant(const std::string& source, int64_t from, int64_t to, std::string& target, int64_t at, bool reverse,
                  int64_t flank = 12) {
  if (from < flank || to + flank > static_cast<int64_t>(source.size()) || at < flank ||
      at + (to - from) + flank > static_cast<int64_t>(target.size())) {
    throw std::invalid_argument("copy and flanks must lie inside both sequences");
  }
  std::string piece = source.substr(from - flank, to - from + 2 * flank);
  if (reverse) piece = reverse_complement(piece);
  for (int64_t k = 0; k < flank; ++k) {
    piece[k] = complement(piece[k]);
    piece[piece.size() - 1 - k] = complement(piece[piece.size() - 1 - k]);
  }
  target.replace(at - flank, piece.size(), piece);
}

// A multi-FASTA text, 60 letters a line.
inline std::string fasta(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out;
  for (const auto& [name, letters] : records) {
    out += ">" + name + "\n";
    for (size_t i = 0; i < letters.size(); i += 60) out += letters.substr(i, 60) + "\n";
  }
  return out;
}

// One line of the tabular result: chunk names, and the intervals in forward
// coordinates, 0-based and end-exclusive, on both sides.
struct Hit {
  std::string query, text;
  char strand = '?';  // 'f' or 'r'
  int64_t query_from = 0, query_to = 0, text_from = 0, text_to = 0;
  double identity = 0;
  std::string line;

  bool operator<(const Hit& o) const { return line < o.line; }
};

// Reads the result of -d 2: the header line, then one line per alignment.
// On the reverse strand the text interval is written from its high end.
inline std::vector<Hit> read_tabular(const std::string& out) {
  std::vector<Hit> hits;
  std::istringstream lines(out);
  std::string line;
  if (!std::getline(lines, line) || line.rfind("# Fields:", 0) != 0) {
    throw std::runtime_error("no header line in the tabular result");
  }
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    Hit h;
    h.line = line;
    int64_t length, mismatches, gaps, q1, q2, s1, s2;
    if (!(cells >> h.query >> h.text >> h.identity >> length >> mismatches >> gaps >> q1 >> q2 >> s1 >> s2)) {
      throw std::runtime_error("unreadable result line: " + line);
    }
    h.strand = s1 <= s2 ? 'f' : 'r';
    h.query_from = q1 - 1;
    h.query_to = q2;
    h.text_from = (s1 <= s2 ? s1 : s2) - 1;
    h.text_to = s1 <= s2 ? s2 : s1;
    hits.push_back(h);
  }
  return hits;
}

// Largest distance between the ends of `h` and those of a planted copy.
inline int64_t end_distance(const Hit& h, int64_t query_from, int64_t query_to, int64_t text_from, int64_t text_to) {
  int64_t d = 0;
  for (int64_t x : {h.query_from - query_from, h.query_to - query_to, h.text_from - text_from, h.text_to - text_to}) {
    d = std::max(d, std::abs(x));
  }
  return d;
}

}  // namespace planted
