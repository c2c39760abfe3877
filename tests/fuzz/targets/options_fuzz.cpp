// Fuzz target of the command-line parser: the input, cut at its newlines,
// is the argument list after "sarn", parsed into a fresh SearchSetup. The
// parser must end the process with status 1 after an error, with 0 only for
// -h and -v, and otherwise leave options, seed table and score matrix inside
// every documented range; anything else, and every sanitizer report, is a
// fault.
//
// Words the parser accepts must read exactly as typed: an integer value is
// an optional sign and digits (pairs and -C lists of them, comma-separated,
// nothing more), and every seed of -p is non-empty, made of '#', '@', '-'
// and '_' only, and able to hit. Parsing opens no file for writing; after an
// accepted parse the command's -o step runs too, and must refuse an -o file
// that is one of the inputs.
//
// The parser opens input names for reading and the -o step creates a
// temporary file beside the -o name, so the target runs in a scratch
// directory holding a.fa and b.fa, and every '/' of the input becomes '_':
// no name can leave that directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/search_setup.h"
#include "control/driver.h"
#include "control/options.h"
#include "exit_trap.h"
#include "output/printer.h"

namespace {

constexpr size_t kMaxArguments = 64;

// Removed with what the runs wrote in it as the process ends.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& scratch_dir() {
  static const ScratchDir dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sarn-fuzz-options-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzz_fail("cannot create the scratch directory");
    return ScratchDir{pattern};
  }();
  return dir.path;
}

void write_fixture(const char* name) {
  const std::string path = scratch_dir() + "/" + name;
  if (access(path.c_str(), F_OK) == 0) return;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fputs(">x\nACGTACGTACGTACGT\n", f) < 0 || std::fclose(f) != 0) fuzz_fail("fixture");
}

// Moves into the scratch directory for one run and back afterwards.
struct InScratch {
  int home = open(".", O_RDONLY | O_DIRECTORY);
  InScratch() {
    if (home < 0 || chdir(scratch_dir().c_str()) != 0) fuzz_fail("cannot enter the scratch directory");
    write_fixture("a.fa");
    write_fixture("b.fa");
  }
  ~InScratch() {
    if (fchdir(home) != 0) fuzz_fail("cannot leave the scratch directory");
    close(home);
  }
};

bool is_word(const std::string& a, const char* short_word, const char* long_word) {
  return a == short_word || a == long_word;
}

bool is_any(const std::string& a, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (a == w) return true;
  return false;
}

// An optional sign and at least one digit from `at`; the position after, or
// npos.
size_t integer_end(const std::string& text, size_t at) {
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at == digits ? std::string::npos : at;
}

// `count` integers separated by ',' (count 0: 1 to 16 of them), and nothing else.
bool integer_list(const std::string& text, int count) {
  int n = 0;
  size_t at = 0;
  for (;;) {
    at = integer_end(text, at);
    if (at == std::string::npos) return false;
    ++n;
    if (at == text.size()) break;
    if (text[at] != ',') return false;
    ++at;
  }
  return count == 0 ? n >= 1 && n <= 16 : n == count;
}

bool seed_can_serve(const std::string& seed) {
  if (seed.empty() || seed.find_first_not_of("#@-_") != std::string::npos) return false;
  const auto hashes = std::count(seed.begin(), seed.end(), '#');
  const auto ats = std::count(seed.begin(), seed.end(), '@');
  if (hashes + ats == 0) return false;
  return !(hashes <= 1 && 2 * hashes + ats > 15);
}

// The values of an accepted command line, word by word.
void check_accepted_words(const std::vector<std::string>& words) {
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    const std::string& value = words[i + 1];
    if (is_any(w, {"-d", "--display", "-r", "--reverse", "-s", "--sort", "-T", "--Tandems", "-O", "--nbO", "-S",
                   "--nbs", "-M", "--Matrix", "-X", "--Xdrop", "-c", "--hitcriterion", "-m", "--mutations", "-a",
                   "--alpha", "-i", "--indels", "-P", "--threads"})) {
      if (!integer_list(value, 1)) fuzz_fail("integer value accepted with more than a sign and digits");
    } else if (is_any(w, {"-G", "--Gaps", "-W", "--Windows"})) {
      if (!integer_list(value, 2)) fuzz_fail("pair accepted with more than two integers");
    } else if (is_any(w, {"-C", "--Costs"})) {
      if (!integer_list(value, 0)) fuzz_fail("cost list accepted with more than integers");
      for (size_t at = 0; at < value.size();) {
        const size_t end = std::min(value.find(',', at), value.size());
        const long long v = std::strtoll(value.substr(at, end - at).c_str(), nullptr, 10);
        if (v > 2147483647LL || v < -2147483647LL) fuzz_fail("cost wider than 32 bits accepted");
        at = end + 1;
      }
    } else if (is_any(w, {"-p", "--pattern"})) {
      for (size_t at = 0;;) {
        const size_t end = std::min(value.find(',', at), value.size());
        if (!seed_can_serve(value.substr(at, end - at))) fuzz_fail("seed that cannot serve accepted");
        if (end == value.size()) break;
        at = end + 1;
      }
    } else if (!is_any(w, {"-o", "--output", "-E", "--Expectation", "-L", "--Lambda", "-w", "--window", "-e",
                           "--entropy", "-t", "--trim", "--shard", "--preset"})) {
      continue;  // a file name or an option without a value
    }
    ++i;
  }
}

void check_ranges(const SearchSetup& setup) {
  const Parameters& p = setup.options;
  const ScoreMatrix& matrix = setup.scoring.matrix;
  const SeedTable& seeds = setup.seeds;
  auto in = [](auto v, auto lo, auto hi) { return v >= lo && v <= hi; };
  if (!in(p.file_count, 1, 2)) fuzz_fail("file count");
  if (!in(p.display_mode, 0, 8) || !in(p.strand_mode, 0, 2)) fuzz_fail("display or strand mode");
  if (!in(p.sort_code, 0, 89) || p.sort_code % 10 == 9 || p.sort_criterion != p.sort_code % 10 ||
      p.sort_group != p.sort_code / 10)
    fuzz_fail("sort code");
  if (!in(p.tandem_distance, 0, 2147483647) || !in(p.max_output, 1, 2147483647) ||
      !in(p.selected_chunk, 0, 2147483647))
    fuzz_fail("-T, -O or -S");
  if (!in(p.matrix_index, 0, 4) || !in(p.xdrop, 0, 100) || !in(p.hit_criterion, 1, 2)) fuzz_fail("-M, -X or -c");
  if (!in(p.thread_count, 0, 2147483647)) fuzz_fail("-P");
  if (p.shard_count != 0 && (!in(p.shard_index, 1, p.shard_count) || p.selected_chunk != 0)) fuzz_fail("--shard");
  if (p.gap_open > 0 || p.gap_extend > 0 || p.gap_open < -100000 || p.gap_extend < -100000) fuzz_fail("gaps");
  if (!p.matrix_given && (p.costs[0] < 0 || p.costs[1] > 0 || p.costs[2] > 0 || p.costs[3] > 0))
    fuzz_fail("cost signs");
  if (!in(p.evalue, 1e-100, 1e10) || !in(p.window_coef, 0.0, 1e16) || !in(p.min_entropy, 0.0, 6.0) ||
      !in(p.trim, 0.0, 1e100))
    fuzz_fail("real options");
  const bool computed = p.lambda == -1.0 && p.K == -1.0;
  if (!computed && (!in(p.lambda, 1e-9, 1e9) || !in(p.K, 1e-9, 1e9))) fuzz_fail("lambda and K");
  if (!in(p.window_min, 0, 2147483647) || !in(p.window_max, 0, 2147483647)) fuzz_fail("windows");
  if (!in(p.mutation_rate, 0, 99) || !in(p.alpha, 1, 99) || !in(p.indel_rate, 0, 100)) fuzz_fail("rates");
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      if (std::llabs(matrix[i][j]) > matrix.max_abs_score) fuzz_fail("score above max_abs_score");
  if (!in(seeds.motif_count, 1, kMaxMotifs) || seeds.min_span > seeds.max_span) fuzz_fail("seed table");
  for (int64_t s = 0; s < seeds.motif_count; ++s) {
    if (static_cast<int64_t>(seeds.gp_motif[s].size()) != seeds.motif_span[s]) fuzz_fail("seed span");
    if (s > 0 && seeds.motif_span[s - 1] > seeds.motif_span[s]) fuzz_fail("seeds not sorted by span");
    if (seeds.gp_motif[s].find_first_not_of("#@-") != std::string::npos) fuzz_fail("seed characters");
  }
}

}  // namespace

int fuzz_options(const uint8_t* in, size_t n) {
  std::vector<std::string> words{"sarn"};
  std::string word;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(in[i] == '/' ? '_' : static_cast<char>(in[i]));
    }
  }
  words.push_back(word);
  if (words.size() > kMaxArguments) return -1;
  // An argument is C text: it ends at its first NUL, as it would in argv.
  for (std::string& w : words) w.resize(std::strlen(w.c_str()));
  bool exit_zero_allowed = false;
  // -h, -v and the preset listing end the parse with status 0.
  for (const std::string& w : words) {
    exit_zero_allowed |= is_word(w, "-h", "--help") || is_word(w, "-v", "--version") || w == "--preset";
  }

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  InScratch scratch;
  SearchSetup setup;
  set_default_setup(setup);
  int status = -1;
  try {
    ExitTrap trap;
    parse_command_line(static_cast<int>(words.size()), argv.data(), setup);
  } catch (const ExitCalled& exit) {
    status = exit.status;
  }
  if (setup.options.output_file != nullptr) fuzz_fail("-o opened while parsing");
  if (status == 0 && !exit_zero_allowed) fuzz_fail("status 0 without -h or -v");
  if (status != -1 && status != 0 && status != 1) fuzz_fail("status other than 0 or 1");
  if (status != -1) return 0;
  check_ranges(setup);
  check_accepted_words(words);

  // The command's next step: the -o file, never one of the inputs.
  const char* output = setup.options.output_file_name;
  if (output == nullptr) return 0;
  bool over_input = false;
  for (int64_t f = 0; f < setup.options.file_count; ++f) {
    struct stat a {};
    struct stat b {};
    if (stat(output, &a) == 0 && stat(setup.options.file_name[f], &b) == 0 && S_ISREG(a.st_mode) &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      over_input = true;
  }
  int open_status = -1;
  ResultFile result;
  try {
    ExitTrap trap;
    result = open_output_file(setup);
  } catch (const ExitCalled& exit) {
    open_status = exit.status;
  }
  if (over_input && open_status != 1) fuzz_fail("-o over an input file accepted");
  if (open_status != -1 && open_status != 1) fuzz_fail("-o refused with a status other than 1");
  if (open_status == -1) {
    if (result.out.stream != nullptr && result.out.stream != stdout) std::fclose(result.out.stream);
    if (!result.temporary.empty()) unlink(result.temporary.c_str());
    keep_on_failure();
  }
  return 0;
}

#ifdef SARN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n) { return fuzz_options(in, n); }
#endif
