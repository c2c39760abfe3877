// sarn as a library: configure a search (from command-line words, or with
// the sequences handed in), run it, take its alignments, print them in any
// display mode. Each search holds its own set-up and result, so a program
// may run any number of them, one after the other or side by side.
//
// Failures follow the command's policy: a bad option, an unreadable file or
// an allocation that cannot be met prints its message on standard error and
// ends the process with status 1. Progress dots, warnings and the report go
// to standard error as in the command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sarn {

struct Search;  // one search: its set-up, then its result

struct SearchDeleter {
  void operator()(Search* search) const;
};
using SearchHandle = std::unique_ptr<Search, SearchDeleter>;

// A search set up from the words of a command line without the program
// name: options as `sarn -h` lists them, then one file (compared with
// itself) or two (query, text), which are loaded now. An -o among them is
// checked like any option but opens nothing: print writes where it is told.
SearchHandle configure(const std::vector<std::string>& arguments);

// One sequence handed in instead of read from a file; `letters` in the
// 16-letter nucleotide alphabet, either case (other characters are warned
// about and skipped, as in a file).
struct Record {
  std::string name;
  std::string letters;
};

// A search of sequences handed in: `options` holds options only, no file
// names. With `text` empty, `query` is compared with itself, as one file on
// the command line is.
SearchHandle configure(const std::vector<std::string>& options, const std::vector<Record>& query,
                       const std::vector<Record>& text = {});

// Runs the search; a second call does nothing.
void run(Search& search);

// One alignment of the result, in result order (the order of the sort code).
struct Alignment {
  std::string query_name;  // record names as the result shows them
  std::string text_name;
  int64_t query_record = 0;  // 0-based record indexes in the query and text sets
  int64_t text_record = 0;
  bool reverse = false;  // found on the reverse complement of the query record
  // 0-based, end exclusive. Query positions are on the letters searched:
  // the reverse complement of the record when `reverse`.
  int64_t query_start = 0;
  int64_t query_end = 0;
  int64_t text_start = 0;
  int64_t text_end = 0;
  int64_t score = 0;
  double evalue = 0.0;
  double bit_score = 0.0;
  uint64_t transitions = 0;
  uint64_t transversions = 0;
  uint64_t gap_columns = 0;
  double entropy = 0.0;  // trinucleotide entropy of the alignment
};

std::vector<Alignment> alignments(const Search& search);

// Writes the result to `out` in display mode `mode`, as -d gives it: 0
// positions, 1 positions with statistics and alignment text, 2 BLAST-like
// tabular, 3 light tabular, 4 BED, 5 PSL, 6 PAF, 7 MAF, 8 SAM.
void print(const Search& search, int mode, FILE* out);

// The command's closing report (files, parameters, counters, times) on
// standard error.
void print_report(const Search& search);

}  // namespace sarn
