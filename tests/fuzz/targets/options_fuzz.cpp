// Fuzz target of the command-line parser: the input, cut at its newlines,
// is the argument list after "sarn", parsed into a fresh SearchSetup. The
// parser must end the process with status 1 after an error, with 0 only for
// -h and -v, and otherwise leave options, seed table and score matrix inside
// every documented range; anything else, and every sanitizer report, is a
// fault.
//
// The parser opens files (input names for reading, -o names for writing and
// truncation), so the target runs in a scratch directory holding a.fa and
// b.fa, and every '/' of the input becomes '_': no name can leave that
// directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/search_setup.h"
#include "control/driver.h"
#include "control/options.h"
#include "exit_trap.h"

namespace {

constexpr size_t kMaxArguments = 64;

const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sarn-fuzz-options-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzz_fail("cannot create the scratch directory");
    return pattern;
  }();
  return dir;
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

void check_ranges(const SearchSetup& setup) {
  const Parameters& p = setup.options;
  const ScoreMatrix& matrix = setup.scoring.matrix;
  const SeedTable& seeds = setup.seeds;
  auto in = [](auto v, auto lo, auto hi) { return v >= lo && v <= hi; };
  if (!in(p.file_count, 1, 2)) fuzz_fail("file count");
  if (!in(p.display_mode, 0, 5) || !in(p.strand_mode, 0, 2)) fuzz_fail("display or strand mode");
  if (!in(p.sort_code, 0, 89) || p.sort_code % 10 == 9 || p.sort_criterion != p.sort_code % 10 ||
      p.sort_group != p.sort_code / 10)
    fuzz_fail("sort code");
  if (!in(p.tandem_distance, 0, 2147483647) || !in(p.max_output, 1, 2147483647) ||
      !in(p.selected_chunk, 0, 2147483647))
    fuzz_fail("-T, -O or -S");
  if (!in(p.matrix_index, 0, 4) || !in(p.xdrop, 0, 100) || !in(p.hit_criterion, 1, 2)) fuzz_fail("-M, -X or -c");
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
  // An earlier -o stream stays open by design; one per input keeps the
  // fuzzer from running out of descriptors.
  int outputs = 0;
  bool exit_zero_allowed = false;
  for (const std::string& w : words) {
    outputs += is_word(w, "-o", "--output");
    exit_zero_allowed |= is_word(w, "-h", "--help") || is_word(w, "-v", "--version");
  }
  if (outputs > 1) return -1;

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
  if (setup.options.output_file != nullptr) {
    std::fclose(setup.options.output_file);
    unlink(setup.options.output_file_name);
    setup.options.output_file = nullptr;
  }
  if (status == 0 && !exit_zero_allowed) fuzz_fail("status 0 without -h or -v");
  if (status != -1 && status != 0 && status != 1) fuzz_fail("status other than 0 or 1");
  if (status == -1) check_ranges(setup);
  return 0;
}

#ifdef SARN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n) { return fuzz_options(in, n); }
#endif
