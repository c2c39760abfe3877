// The public library: the driver's stages behind include/sarn/sarn.h.
#include "sarn/sarn.h"

#include <cstring>
#include <ctime>

#include "common/alignment_records.h"
#include "common/failure.h"
#include "control/driver.h"
#include "control/options.h"
#include "control/report.h"
#include "output/printer.h"
#include "output/sam.h"
#include "sequences/loader.h"
#include "statistics/composition.h"

namespace sarn {

// Holds everything one search needs between configure and the printing calls. The strings in words
// must not change after parsing, since the setup may keep raw pointers into them. run stays null
// until run() is called, and the functions below use that null to tell that there are no results
// yet.
struct Search {
  std::vector<std::string> words;  // the option words: -o names point into them
  SearchSetup setup;
  std::unique_ptr<SearchRun> run;
  int64_t elapsed = 0;

  // The alignment list hangs on raw next pointers, so it is freed here by hand. The body runs
  // before the members are destroyed, so run is still valid at this point.
  ~Search() {
    if (run != nullptr) free_MA_list(run->result.list);
  }
};

// Defined where Search is a complete type, so that delete runs its destructor and frees the
// alignment list.
void SearchDeleter::operator()(Search* search) const { delete search; }

namespace {

// Parses the words as the command line would (argv[0] being the program).
void parse_words(Search& search, bool files_expected) {
  std::vector<char*> argv;
  // An argv entry is a writable char pointer, which a string literal cannot supply, hence a static
  // array.
  static char program[] = "sarn";
  argv.push_back(program);
  for (std::string& w : search.words) argv.push_back(w.data());
  // Ends with a null pointer as main's argv does, and argc leaves it out: the words -d and 2 give
  // four entries and argc 3.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  set_default_setup(search.setup);
  if (files_expected) {
    parse_command_line(argc, argv.data(), search.setup);
  } else {
    // parse_options skips the check that at least one file is named, so a file name has to be
    // refused separately here.
    parse_options(argc, argv.data(), search.setup);
    if (search.setup.options.file_count != 0)
      option_error(search.setup, "\"", search.setup.options.file_name[0],
                   "\" is a file name, but the sequences are handed in");
  }
  derive_parameters(search.setup);
}

// The records as multi-FASTA text, loaded by the loader's own passes so that
// they read exactly as the same file would.
void load_records(const char* name, const std::vector<Record>& records, SeqFile& file, int64_t* nucleotides,
                  int64_t* triplets) {
  std::string text;
  for (const Record& r : records) {
    // A record named r1 with letters ACGT becomes the lines >r1 and ACGT.
    text += '>';
    text += r.name;
    text += '\n';
    text += r.letters;
    text += '\n';
  }
  file.file_name = name;
  CreateDataFromBytes(name, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &file.data, &file.size,
                      &file.chunk_count, &file.chunkname, &file.chunksize, &file.chunkstart, nucleotides, triplets);
}

// The words as SAM's @PG shows them, the program's name first.
std::string command_line_of(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"sarn"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return join_command_line(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

SearchHandle configure(const std::vector<std::string>& arguments) {
  SearchHandle search(new Search);
  // The words are copied before parsing, because the option pointers must refer to strings the
  // Search owns, not to the caller's.
  search->words = arguments;
  search->setup.command_line = command_line_of(arguments);
  parse_words(*search, true);
  load_sequences(search->setup);
  prepare_sequences(search->setup);
  return search;
}

SearchHandle configure(const std::vector<std::string>& options, const std::vector<Record>& query,
                       const std::vector<Record>& text) {
  SearchHandle search(new Search);
  search->words = options;
  search->setup.command_line = command_line_of(options);
  parse_words(*search, false);
  SearchSetup& setup = search->setup;
  Parameters& p = setup.options;
  SeqFile& first = setup.first_file;
  SeqFile& second = setup.second_file;
  point_counts(setup);
  std::strcpy(p.file_name[0], "query");
  // Without a text the query is compared with itself. It is then loaded once, into second_file,
  // and first_file shares that data.
  if (!text.empty()) {
    std::strcpy(p.file_name[1], "text");
    p.file_count = 2;
    load_records(p.file_name[0], query, first, first.nucleotide_counts, first.trinucleotide_counts);
    load_records(p.file_name[1], text, second, second.nucleotide_counts, second.trinucleotide_counts);
  } else {
    p.file_count = 1;
    load_records(p.file_name[0], query, second, second.nucleotide_counts, second.trinucleotide_counts);
    share_first_with_second(setup);
  }
  prepare_sequences(setup);
  return search;
}

void run(Search& search) {
  // A second call does nothing, so the first results and their elapsed time are kept.
  if (search.run != nullptr) return;
  search.run = std::make_unique<SearchRun>(search.setup);
  search.elapsed = run_search(search.setup, *search.run);
}

std::vector<Alignment> alignments(const Search& search) {
  std::vector<Alignment> out;
  if (search.run == nullptr) return out;
  const SearchSetup& setup = search.setup;
  for (const MA* ma = search.run->result.list.first; ma != nullptr; ma = ma->next) {
    Alignment a;
    // query_chunk indexes the records of the first file and chunk those of the second, so the two
    // must not be swapped.
    a.query_name = setup.first_file.chunkname[ma->query_chunk];
    a.text_name = setup.second_file.chunkname[ma->chunk];
    a.query_record = ma->query_chunk;
    a.text_record = ma->chunk;
    a.reverse = ma->reverse != 0;
    a.query_start = ma->left1;
    a.query_end = ma->right1;
    a.text_start = ma->left2;
    a.text_end = ma->right2;
    a.score = ma->score;
    // With -S the E-value takes the selected record's own length as query length, otherwise the
    // size of the whole first file.
    const int64_t m =
        setup.options.selected_chunk >= 1 ? setup.first_file.chunksize[ma->query_chunk] : setup.first_file.size;
    a.evalue = computeEvalue(m, setup.second_file.size, ma->score, setup.K, setup.lambda);
    a.bit_score = computeBitScore(ma->score, setup.K, setup.lambda);
    a.transitions = ma->transitions;
    a.transversions = ma->transversions;
    a.gap_columns = ma->indels;
    a.entropy = ma->entropy;
    out.push_back(std::move(a));
  }
  return out;
}

void print(const Search& search, int mode, FILE* out) {
  // The mode comes straight from the caller and has not passed the range check that -d makes.
  if (mode < 0 || mode > 8) fatal("* Error : display mode %d is not one of 0 to 8\n", mode);
  ResultStream stream;
  stream.stream = out;
  // Before run() the list is null, and display_MA_list is still called with it.
  const MA* first = search.run != nullptr ? search.run->result.list.first : nullptr;
  display_MA_list(search.setup, mode, first, stream);
  finish_result_stream(stream);
}

void print_report(const Search& search) {
  if (search.run == nullptr) return;
  display_parameters(search.setup);
  display_statistics(search.setup, *search.run, search.elapsed);
}

}  // namespace sarn
