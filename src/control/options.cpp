/*
 * Turns the words of a command line into the settings of one search, and prints the help text and
 * the error messages. parse_options expands presets and then walks the words: a word starting with
 * a dash is looked up in a table and passed to its reader, which moves the shared index onto the
 * value it consumes, while other words are stored as input files. Readers write into the same
 * SearchSetup, so a later option overrides an earlier one. parse_command_line adds the checks that
 * need the whole line, and open_output_file must follow it because it compares the output with the
 * input names. A refused word ends the process through option_error.
 */
#include "control/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.h"
#include "control/presets.h"
#include "seeds/motif.h"

namespace {

constexpr char kVersion[] = "1.14";

// -M presets: match, transversion, transition, other, gap open, gap extend.
constexpr int64_t kMatrixPresets[5][6] = {
    {1, -3, -2, -3, -8, -2},
    {2, -3, -2, -3, -12, -4},
    {3, -3, -2, -3, -16, -4},
    {5, -4, -3, -4, -16, -4},
    {5, -4, -2, -4, -16, -4},
};

// A full cost matrix has 4 x 4 entries, and this is also the longest list -C accepts.
constexpr int64_t kMaxCostValues = 16;
constexpr int64_t kMaxCost = 2147483647;  // |-C value|: the score matrix holds 32-bit costs

const char kSeparator[] =
    "                                                                               \n";

// ---------------------------------------------------------------------------
// Number conversion.

// Base-10 integer: an optional sign, then digits, and nothing else before
// *rest (no blank, no base prefix). False when there is no digit or when the
// number does not fit 64 bits. The callers decide what may follow.
bool convert_integer(const char* text, int64_t* value, const char** rest) {
  // strtoll would skip leading blanks by itself. Looking at the first characters here is what
  // refuses a text such as " 5".
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would make a
  // good number look too large.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // On overflow strtoll returns the nearest limit, which is also a legal value. Only errno tells
  // 9223372036854775808, which does not fit, from 9223372036854775807, which does.
  if (errno == ERANGE) return false;
  *value = static_cast<int64_t>(v);
  *rest = end;
  return true;
}

// The whole text is one integer.
bool whole_integer(const char* text, int64_t* value) {
  const char* rest = nullptr;
  // For "12x" the value is set to 12 and the result is false, so callers must test the result
  // before using the value.
  return convert_integer(text, value, &rest) && *rest == '\0';
}

// Real in decimal or exponent notation. Only that syntax is recognised, so
// "nan", "inf" and hexadecimal forms do not count as numbers; a NaN would
// otherwise slip through every range check. False as well for a magnitude
// beyond the double range; an underflow gives its rounded (tiny) value.
bool convert_real(const char* text, double* value, const char** rest) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Leading blanks are accepted here, unlike in convert_integer, but they are left out of the span
  // given to strtod.
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  // Digits are counted on both sides of the point, so "5." and ".5" are numbers while "." and "-"
  // are not.
  int64_t digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    // The exponent is taken only if at least one digit follows. For "2e+" the number is 2 and
    // *rest stays on the "e".
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (std::isdigit(static_cast<unsigned char>(*q))) {
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  // Only the recognised span goes to strtod. Given the whole text "0x10" it would read 16; here
  // the span is "0" and *rest points at the "x".
  const std::string number(start, p);
  errno = 0;
  double v = std::strtod(number.c_str(), nullptr);
  // ERANGE is reported for underflow as well, so the infinite result is what singles out overflow:
  // 1e999 is refused and 1e-999 is not.
  if (errno == ERANGE && std::isinf(v)) return false;
  *value = v;
  *rest = p;
  return true;
}

// Written so that a NaN counts as outside.
bool inside(double v, double lower, double upper) { return v >= lower && v <= upper; }

// The value argument of the option at *index; *index moves onto it.
const char* option_value(const SearchSetup& S, int argc, char** argv, int* index, const char* missing_suffix) {
  // On return *index stands on the value, so the loop in parse_options steps past it. Readers that
  // quote the option word in a message must therefore save argv[*index] before calling. The value
  // may itself start with a dash, as in -G -16,-4.
  const char* word = argv[*index];
  if (*index + 1 >= argc) option_error(S, "\"", word, missing_suffix);
  ++*index;
  return argv[*index];
}

// ---------------------------------------------------------------------------
// Options with their own rules.

void read_sort_option(SearchSetup& S, int argc, char** argv, int* index) {
  // Saved first, because read_int_option moves *index onto the value and the message below needs
  // the option word.
  const char* word = argv[*index];
  int64_t code = 0;
  read_int_option(S, argc, argv, index, 0, 89, &code);
  // The units digit is the criterion and the tens digit the grouping: 42 gives criterion 2 and
  // group 4. Criteria end at 8, so 9, 19 and so on up to 89 are refused although they lie between
  // 0 and 89.
  if (code % 10 == 9) option_error(S, "\"", word, "\" is followed by integers outside the range");
  S.options.sort_code = code;
  S.options.sort_criterion = code % 10;
  S.options.sort_group = code / 10;
}

// Stores the pointer and not a copy, so the word must live as long as the setup does.
void read_output_option(SearchSetup& S, int argc, char** argv, int* index) {
  // Only the name: the file is opened once the whole command line has been
  // read (open_output_file), when the input names are known. The last -o
  // given receives the result; earlier ones are never touched.
  S.options.output_file_name = option_value(S, argc, argv, index, "\" found without filename");
}

// Replaces the costs and both gap penalties together, so it also undoes an earlier -C or -G, while
// a later one changes the preset again. Row 1, for instance, sets the costs 2, -3, -2, -3 and the
// gaps -12 and -4.
void read_matrix_option(SearchSetup& S, int argc, char** argv, int* index) {
  int64_t row = 0;
  read_int_option(S, argc, argv, index, 0, 4, &row);
  const int64_t* preset = kMatrixPresets[row];
  S.options.matrix_index = row;
  // The first four columns of a row are costs; the last two are the gap penalties taken below.
  for (int64_t k = 0; k < 4; ++k) S.options.costs[k] = preset[k];
  S.options.gap_open = preset[4];
  S.options.gap_extend = preset[5];
  // Clears the mark that an earlier -C with 16 values would have left.
  S.options.matrix_given = 0;
  initialise_scorematrix(S.scoring.matrix, S.options.costs);
}

// Minus the absolute value, without overflow for any int64.
int64_t non_positive(int64_t v) { return v > 0 ? -v : v; }

// Penalties are kept as values of zero or less, whichever sign the user writes.
void read_gaps_option(SearchSetup& S, int argc, char** argv, int* index) {
  read_int_pair_option(S, argc, argv, index, -100000, 100000, &S.options.gap_open, -100000, 100000,
                       &S.options.gap_extend);
  // One positive value is enough for the warning, and both are then passed through non_positive,
  // which leaves zero and negative values alone: 5,-2 becomes -5,-2.
  if (S.options.gap_open > 0 || S.options.gap_extend > 0) {
    std::fputs("* Warning : \"gaps costs are converted into negative values\" \n", stderr);
    S.options.gap_open = non_positive(S.options.gap_open);
    S.options.gap_extend = non_positive(S.options.gap_extend);
  }
}

// Accepts one to four costs, from which the matrix is built, or all 16 matrix entries. The meaning
// of the list depends on its length, so nothing is built until the last value has been read.
void read_costs_option(SearchSetup& S, int argc, char** argv, int* index) {
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without argument");
  int64_t* costs = S.options.costs;
  // Keeps the whole list, since only its length shows whether it is a short cost list or a full
  // matrix.
  int64_t v[kMaxCostValues] = {};
  int64_t n = 0;
  const char* piece = value;
  for (;;) {
    // Tested before the conversion writes to v[n], so a 17th value is refused instead of landing
    // behind the array.
    if (n == kMaxCostValues) option_error(S, " -\"", word, "\" has too many arguments");
    const char* rest = nullptr;
    // A piece must end at a comma or at the end of the text. A trailing comma, as in "1,-2,",
    // leaves an empty piece that convert_integer refuses.
    if (!convert_integer(piece, &v[n], &rest) || (*rest != ',' && *rest != '\0')) {
      option_error(S, "\"", word, "\" is not followed by a list of integers");
    }
    // Costs enter the score matrix as 32-bit values (the most negative one
    // has no absolute value there): a wider one is no cost at all.
    if (v[n] < -kMaxCost || v[n] > kMaxCost) {
      option_error(S, "\"", word, "\" is not followed by a list of integers");
    }
    if (n < 4) costs[n] = v[n];
    ++n;
    if (*rest == '\0') break;
    piece = rest + 1;
  }

  // A full matrix is taken as written: the sign conversions below do not apply to it, and the gap
  // penalties stay as they were.
  if (n == kMaxCostValues) {
    S.options.matrix_given = 1;
    initialise_scorematrix_16(S.scoring.matrix, v);
    return;
  }
  // Reached with 5 to 15 values, which are neither a cost list nor a full matrix.
  if (n > 4) option_error(S, " -\"", word, "\" has an incorrect number of arguments");

  // The range check above makes this negation fit in 32 bits too: the smallest accepted cost is
  // -2147483647.
  if (costs[0] < 0) {
    std::fputs("* Warning : \"match costs are converted into positive value\" \n", stderr);
    costs[0] = -costs[0];
  }
  if (costs[1] > 0 || costs[2] > 0 || costs[3] > 0) {
    std::fputs(
        "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n",
        stderr);
    for (int64_t k = 1; k < 4; ++k) costs[k] = non_positive(costs[k]);
  }
  S.options.matrix_given = 0;
  // Costs not given are filled in from those that were, replacing whatever earlier options left
  // there. 4 gives -4 for the other three; 1,-3 gives -3 for all three; 1,-3,-2 sets the last one
  // to -3, the second cost. This must follow the sign conversion, so that the copied values
  // already have the right sign.
  if (n == 1) costs[1] = costs[2] = costs[3] = -costs[0];
  if (n == 2) costs[2] = costs[3] = costs[1];
  if (n == 3) costs[3] = costs[1];
  // The matrix is built from the costs, so this has to come after the missing ones are filled in.
  initialise_scorematrix(S.scoring.matrix, S.options.costs);
}

void read_lambda_option(SearchSetup& S, int argc, char** argv, int* index) {
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without argument");
  double lambda = 0.0;
  double k = 0.0;
  const char* rest = nullptr;
  // rest first marks the end of lambda, where a comma must stand, and is then reused for K, which
  // starts one character later. The conditions are tested left to right, so the comma is checked
  // before rest moves on. 1.37,0.711 gives lambda 1.37 and K 0.711.
  if (!convert_real(value, &lambda, &rest) || *rest != ',' || !convert_real(rest + 1, &k, &rest)) {
    option_error(S, "\"", word, "\" is not followed by an <real>,<real>");
  }
  // The lower bound keeps both parameters above zero; both bounds themselves are accepted.
  if (!inside(lambda, 1e-9, 1e9) || !inside(k, 1e-9, 1e9)) {
    option_error(S, "\"", word, "\" is followed by integers outside the range");
  }
  S.options.lambda = lambda;
  S.options.K = k;
}

// Refuses a seed of the -p value `value` that cannot serve. An empty or
// weightless seed would give rho 1 and miss everything; a character the
// seed alphabet lacks was once taken silently as a joker; a seed heavier
// than 15 bits with fewer than two '#' gives only keys of two-letter words
// (under '@' any two letters of unlike kind give both key bits), which the
// index leaves out, so it could never hit.
void check_seed(const SearchSetup& S, const char* value, const std::string& seed) {
  if (seed.empty()) {
    option_error(S, " pattern \"", value, "\" holds an empty seed (two commas in a row, or a comma at an end)");
  }
  for (char c : seed) {
    if (c == '#' || c == '@' || c == '-' || c == '_') continue;
    char shown[16];
    // A character that cannot be printed is shown by its code, so a tab appears as 0x09 and does
    // not disturb the message.
    if (std::isprint(static_cast<unsigned char>(c))) std::snprintf(shown, sizeof shown, "'%c'", c);
    else std::snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    const std::string suffix =
        std::string("\" holds the character ") + shown + ", which is not one of \"#\", \"@\", \"-\" or \"_\"";
    option_error(S, " pattern \"", value, suffix.c_str());
  }
  const size_t hashes = static_cast<size_t>(std::count(seed.begin(), seed.end(), '#'));
  const size_t ats = static_cast<size_t>(std::count(seed.begin(), seed.end(), '@'));
  // Catches a seed of jokers standing beside a good one, as in "##-#,---", which the test over the
  // whole value in read_pattern_option lets through.
  if (hashes + ats == 0) option_error(S, " pattern \"", seed.c_str(), "\"  doesn't have any \"#\" or \"@\" symbol");
  // A "#" weighs two bits and an "@" one. One "#" with thirteen "@" weighs 15 and passes; with
  // fourteen "@" it weighs 16 and is refused. From two "#" on, the weight is not limited here.
  if (hashes <= 1 && 2 * hashes + ats > 15) {
    option_error(S, " pattern \"", seed.c_str(),
                 "\" has fewer than two \"#\" and a weight above 15 bits : each of its keys is a word of two "
                 "letters, which the index leaves out");
  }
}

void read_pattern_option(SearchSetup& S, int argc, char** argv, int* index) {
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without motif");
  // Looks at the whole value first, so that a pattern without any symbol is reported as such
  // before it is cut into seeds.
  if (std::strpbrk(value, "#@") == nullptr) {
    option_error(S, " pattern \"", value, "\"  doesn't have any \"#\" or \"@\" symbol");
  }
  // Starts the list afresh, so the seeds of this -p replace the default ones or those of an
  // earlier -p instead of joining them.
  S.seeds.motif_count = 0;
  const char* piece = value;
  for (;;) {
    // Tested before the seed is stored, because index kMaxMotifs is already past the limit.
    if (S.seeds.motif_count == kMaxMotifs) option_error(S, " pattern \"", word, "\" has too many seeds");
    const char* comma = std::strchr(piece, ',');
    // A piece runs to the next comma or to the end: "##-#,#@#" gives "##-#" and then "#@#". Two
    // commas in a row give length 0, which check_seed refuses.
    const size_t length = comma == nullptr ? std::strlen(piece) : static_cast<size_t>(comma - piece);
    const std::string seed(piece, length);
    check_seed(S, value, seed);
    S.seeds.gp_motif[S.seeds.motif_count] = seed;
    ++S.seeds.motif_count;
    if (comma == nullptr) break;
    piece = comma + 1;
  }
  // Runs once after the loop, when the seeds and their count are complete.
  initialise_motif(S.seeds);
}

// Stores the name in the next free slot and checks that the file can be read, so that a wrong name
// is reported while the command line is being parsed.
void add_file_name(SearchSetup& S, const char* name) {
  if (S.options.file_count == 2) option_error(S, "Too many files : \"", name, "\" is the third one ...");
  const size_t length = std::strlen(name);
  // The length excludes the closing zero byte, so a name exactly as long as the buffer is already
  // too long.
  if (length >= static_cast<size_t>(kFileNameBuffer)) {
    // Quote only the start: the whole name would bury the message.
    const std::string start = std::string(name, 60) + "...";
    option_error(S, "file name \"", start.c_str(), "\" is too long (16384 bytes or more)");
  }
  char* buffer = S.options.file_name[S.options.file_count];
  // One more byte than the length, to carry the closing zero along.
  std::memcpy(buffer, name, length + 1);
  // Opening a named pipe to check it would meet its writer in place of the
  // loader: the writer's data would be lost and the loader's own open would
  // then wait for a writer that never comes. A pipe is only checked for
  // read permission.
  struct stat status {};
  if (std::strcmp(buffer, "-") == 0) {
    // Standard input: there is nothing to open or check.
  } else if (stat(buffer, &status) == 0 && S_ISFIFO(status.st_mode)) {
    if (access(buffer, R_OK) != 0) option_error(S, "Can't open file \"", buffer, "\"");
  } else {
    // Opened only to prove that it can be read, and closed again at once, since the loader does
    // its own open.
    FILE* check = std::fopen(buffer, "r");
    if (check == nullptr) option_error(S, "Can't open file \"", buffer, "\"");
    std::fclose(check);
  }
  // Raised last, so the count covers only names that have passed every check above.
  ++S.options.file_count;
}

[[noreturn]] void print_version() {
  lock_for_exit();
  std::fprintf(stderr, "version %s\n", kVersion);
  exit_locked(0);
}

// Each value has one row in kOptionWords and one case in apply_option. A new option needs all
// three, or it is either not recognised or recognised without effect.
enum class Option {
  help, display, reverse, lowercase, sort, output, tandems, max_output, selected_chunk, matrix, costs,
  gaps, xdrop, evalue, lambda, windows, window_coef, pattern, hit_criterion, entropy, trim, version,
  mutations, alpha, indels, threads, shard,
};

// Ties the two spellings of an option to its enum value. The words include their dashes, because
// they are compared with the whole argument.
struct OptionWord {
  const char* short_word;
  const char* long_word;
  Option option;
};

// Case matters: -s and -S, or --window and --Windows, are different options. An option without a
// short form repeats its long one, as --shard does, so that the lookup can compare both fields
// without a null test.
constexpr OptionWord kOptionWords[] = {
    {"-h", "--help", Option::help},
    {"-d", "--display", Option::display},
    {"-r", "--reverse", Option::reverse},
    {"-l", "--lowercase", Option::lowercase},
    {"-s", "--sort", Option::sort},
    {"-o", "--output", Option::output},
    {"-T", "--Tandems", Option::tandems},
    {"-O", "--nbO", Option::max_output},
    {"-S", "--nbs", Option::selected_chunk},
    {"-M", "--Matrix", Option::matrix},
    {"-C", "--Costs", Option::costs},
    {"-G", "--Gaps", Option::gaps},
    {"-X", "--Xdrop", Option::xdrop},
    {"-E", "--Expectation", Option::evalue},
    {"-L", "--Lambda", Option::lambda},
    {"-W", "--Windows", Option::windows},
    {"-w", "--window", Option::window_coef},
    {"-p", "--pattern", Option::pattern},
    {"-c", "--hitcriterion", Option::hit_criterion},
    {"-e", "--entropy", Option::entropy},
    {"-t", "--trim", Option::trim},
    {"-v", "--version", Option::version},
    {"-m", "--mutations", Option::mutations},
    {"-a", "--alpha", Option::alpha},
    {"-i", "--indels", Option::indels},
    {"-P", "--threads", Option::threads},
    {"--shard", "--shard", Option::shard},
};

// --shard K/N, 1 <= K <= N.
void read_shard_option(SearchSetup& S, int argc, char** argv, int* index) {
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without argument");
  int64_t k = 0;
  int64_t n = 0;
  const char* rest = nullptr;
  // For 2/8 the first number stops at the slash, and the rest after it must be one whole integer.
  // Blanks around the slash are refused, as convert_integer takes none.
  if (!convert_integer(value, &k, &rest) || *rest != '/' || !whole_integer(rest + 1, &n)) {
    option_error(S, "\"", word, "\" is not followed by <int>/<int> (shard K of N)");
  }
  if (k < 1 || n < 1 || k > n || n > 1000000) {
    option_error(S, "\"", word, "\" is followed by integers outside the range (1 <= K <= N <= 1000000)");
  }
  // A shard count above zero is what marks a sharded run for parse_command_line, and the range
  // check ensures it is at least 1.
  S.options.shard_index = k;
  S.options.shard_count = n;
}

// On entry *index stands on the option word; on return it stands on the last word used. An option
// without a value, such as -l, leaves it where it was.
void apply_option(SearchSetup& S, Option option, int argc, char** argv, int* index) {
  Parameters& p = S.options;
  switch (option) {
    // print_usage ends the process, as print_version does further down, so neither case needs a
    // break.
    case Option::help: print_usage(S, 0);
    case Option::display: read_int_option(S, argc, argv, index, 0, 8, &p.display_mode); break;
    case Option::reverse: read_int_option(S, argc, argv, index, 0, 2, &p.strand_mode); break;
    case Option::lowercase: p.lowercase_mask = 1; break;
    case Option::sort: read_sort_option(S, argc, argv, index); break;
    case Option::output: read_output_option(S, argc, argv, index); break;
    case Option::tandems: read_int_option(S, argc, argv, index, 0, 2147483647, &p.tandem_distance); break;
    case Option::max_output: read_int_option(S, argc, argv, index, 1, 2147483647, &p.max_output); break;
    case Option::selected_chunk: read_int_option(S, argc, argv, index, 0, 2147483647, &p.selected_chunk); break;
    case Option::matrix: read_matrix_option(S, argc, argv, index); break;
    case Option::costs: read_costs_option(S, argc, argv, index); break;
    case Option::gaps: read_gaps_option(S, argc, argv, index); break;
    case Option::xdrop: read_int_option(S, argc, argv, index, 0, 100, &p.xdrop); break;
    case Option::evalue: read_real_option(S, argc, argv, index, 1e-100, 1e10, &p.evalue); break;
    case Option::lambda: read_lambda_option(S, argc, argv, index); break;
    // Both bounds come from one word, such as 10,500, and each is checked against its own range.
    case Option::windows:
      read_int_pair_option(S, argc, argv, index, 0, 2147483647, &p.window_min, 0, 2147483647, &p.window_max);
      break;
    case Option::window_coef: read_real_option(S, argc, argv, index, 0, 1e16, &p.window_coef); break;
    case Option::pattern: read_pattern_option(S, argc, argv, index); break;
    case Option::hit_criterion: read_int_option(S, argc, argv, index, 1, 2, &p.hit_criterion); break;
    case Option::entropy: read_real_option(S, argc, argv, index, 0, 6, &p.min_entropy); break;
    case Option::trim: read_real_option(S, argc, argv, index, 0, 1e100, &p.trim); break;
    case Option::version: print_version();
    case Option::mutations: read_int_option(S, argc, argv, index, 0, 99, &p.mutation_rate); break;
    case Option::alpha: read_int_option(S, argc, argv, index, 1, 99, &p.alpha); break;
    case Option::indels: read_int_option(S, argc, argv, index, 0, 100, &p.indel_rate); break;
    case Option::threads: read_int_option(S, argc, argv, index, 1, 2147483647, &p.thread_count); break;
    case Option::shard: read_shard_option(S, argc, argv, index); break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void read_int_option(const SearchSetup& S, int argc, char** argv, int* index, int64_t lower, int64_t upper,
                     int64_t* target) {
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without argument");
  int64_t v = 0;
  // Covers text that is no integer, trailing characters such as 2x, and numbers too wide for 64
  // bits.
  if (!whole_integer(value, &v)) {
    option_error(S, "\"", word, "\" is not followed by an integer or by an integer outside the range");
  }
  // Both bounds are allowed values: for -d, whose range is 0 to 8, the value 8 passes and 9 is
  // refused.
  if (v < lower || v > upper) option_error(S, "\"", word, "\" is followed by an integer outside the range");
  *target = v;
}

void read_int_pair_option(const SearchSetup& S, int argc, char** argv, int* index, int64_t lower1, int64_t upper1,
                          int64_t* target1, int64_t lower2, int64_t upper2, int64_t* target2) {
  // The option word is saved before option_value moves the index, as the messages must quote the
  // option and not its value.
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without argument");
  int64_t v1 = 0;
  int64_t v2 = 0;
  const char* rest = nullptr;
  // The first number must stop exactly at the comma and the second must fill the rest, so "10,500"
  // is read while "10, 500" is refused for its blank.
  if (!convert_integer(value, &v1, &rest) || *rest != ',' || !whole_integer(rest + 1, &v2)) {
    option_error(S, "\"", word, "\" is not followed by an <int>,<int>");
  }
  // All four comparisons come before the first assignment, so the targets are written as a pair or
  // not at all.
  if (v1 < lower1 || v1 > upper1 || v2 < lower2 || v2 > upper2) {
    option_error(S, "\"", word, "\" is followed by integers  outside the range");
  }
  *target1 = v1;
  *target2 = v2;
}

void read_real_option(const SearchSetup& S, int argc, char** argv, int* index, double lower, double upper,
                      double* target) {
  const char* word = argv[*index];
  const char* value = option_value(S, argc, argv, index, "\" found without argument");
  double v = 0.0;
  const char* rest = nullptr;
  if (!convert_real(value, &v, &rest)) option_error(S, "\"", word, "\" is not followed by a double");
  // The limits themselves are accepted: -E takes 1e10 but not 1e11.
  if (!inside(v, lower, upper)) option_error(S, "\"", word, "\" is followed by a double outside the range");
  *target = v;
}

void parse_options(int given_argc, char** given_argv, SearchSetup& S) {
  // Preset words come first so that the user's own options override them.
  std::vector<char*> words = expand_presets(S, given_argc, given_argv);
  // Counted afresh from the expanded list, because presets can add words. option_value relies on
  // this count to notice a missing value at the end.
  const int argc = static_cast<int>(words.size());
  char** argv = words.data();
  // Starts at 1 to skip the program's name. apply_option gets the address of i and moves it over
  // the values it reads, so a value is not taken for a file name or an option.
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-' || argument[1] == '\0') {  // "-" alone names standard input
      add_file_name(S, argument);
      continue;
    }
    const OptionWord* match = nullptr;
    for (const OptionWord& word : kOptionWords) {
      // The whole word has to match, so joined forms such as -d2 or --display=2 are not
      // recognised.
      if (std::strcmp(argument, word.short_word) == 0 || std::strcmp(argument, word.long_word) == 0) {
        match = &word;
        break;
      }
    }
    if (match == nullptr) option_error(S, "\"", argument, "\" is not a valid argument");
    apply_option(S, match->option, argc, argv, &i);
  }
}

// Adds the rules that can be judged only when all words are known. A caller that hands in
// sequences from memory uses parse_options alone, since there no file must be named.
void parse_command_line(int argc, char** argv, SearchSetup& S) {
  parse_options(argc, argv, S);
  if (S.options.file_count == 0) option_error(S, "No file found", " ... ", "give at least one file ...");
  // These checks wait for the end of the line because --shard may come before or after the option
  // or file name it conflicts with.
  if (S.options.shard_count > 0) {
    // -S judges its chunk by its own size: a shard keeps the whole run's statistics.
    if (S.options.selected_chunk != 0) option_error(S, "\"--shard\" and \"-S\"", "", " cannot be used together");
    // The merge reads the files again.
    for (int64_t f = 0; f < S.options.file_count; ++f) {
      if (std::strcmp(S.options.file_name[f], "-") == 0) {
        option_error(S, "\"--shard\" needs named input files, not ", "\"-\"", " (the merge reads them again)");
      }
    }
  }
}

// Opens the -o file, or returns a default ResultFile when no -o was given. The input names must
// already be in place, since the target is compared with each of them.
ResultFile open_output_file(const SearchSetup& S) {
  ResultFile out;
  const char* name = S.options.output_file_name;
  if (name == nullptr) return out;
  // Writing the result over an input would lose that input.
  struct stat target {};
  // Only a regular file that already exists is compared with the inputs; a new name, a pipe or a
  // device such as /dev/null goes straight to the open.
  if (stat(name, &target) == 0 && S_ISREG(target.st_mode)) {
    for (int64_t f = 0; f < S.options.file_count; ++f) {
      const char* input = S.options.file_name[f];
      struct stat in {};
      // Standard input has no path to look up, so descriptor 0 is examined instead. This also
      // catches an input redirected from the very file that -o names.
      const int got = std::strcmp(input, "-") == 0 ? fstat(0, &in) : stat(input, &in);
      // Device and inode together identify a file whatever its path, so another spelling, a
      // symbolic link or a hard link to the input is recognised too.
      if (got == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino) {
        option_error(S, "Can't write the result over the input file \"", name, "\"");
      }
    }
  }
  // Comes after the comparison, so that an input is refused before anything is opened under its
  // name.
  if (!open_result_file(name, &out)) option_error(S, "Can't create file \"", name, "\"");
  return out;
}

// Prints the three parts back to back, then the usage text, and exits with status 1. Callers put
// the quotation marks into prefix and suffix themselves. It does not return, which is why the
// readers carry on after a failed check without a return of their own.
void option_error(const SearchSetup& S, const char* prefix, const char* subject, const char* suffix) {
  lock_for_exit();
  std::fputs("** ERROR:\n  ", stderr);
  // The parts go out through fputs and not as a format, so a percent sign in a word the user typed
  // is printed as it stands.
  std::fputs(prefix, stderr);
  std::fputs(subject, stderr);
  std::fputs(suffix, stderr);
  std::fputs("\n", stderr);
  write_usage_text(S);
  exit_locked(1);
}

// The caller chooses the exit status; -h passes 0, as asking for help is no error.
void print_usage(const SearchSetup& S, int status) {
  lock_for_exit();
  write_usage_text(S);
  exit_locked(status);
}

// The defaults shown are read from S as it stands at the time of the call. Options already applied
// show their new values: with -X 30 before -h, the help gives 30 as the Xdrop threshold. S must
// therefore hold its default setup before any word is parsed.
void write_usage_text(const SearchSetup& S) {
  const Parameters& p = S.options;
  FILE* e = stderr;
  std::fputs("*  usage:\n", e);
  std::fputs("  sarn [options] { file.mfas | file1.mfas file2.mfas }\n", e);
  std::fputs("      -h       display this Help screen\n", e);
  std::fputs("      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
             "                  1 : Display alignment positions + alignments + stats (default)\n"
             "                  2 : Display blast-like tabular output\n"
             "                  3 : Display light tabular output (better for post-processing)\n"
             "                  4 : Display BED file output\n"
             "                  5 : Display PSL file output\n"
             "                  6 : Display PAF file output\n"
             "                  7 : Display MAF file output\n"
             "                  8 : Display SAM file output\n",
             e);
  std::fputs("      -r <int>    0 : process forward (query) strand\n"
             "                  1 : process Reverse complement strand\n"
             "                  2 : process both forward and Reverse complement strands (default)\n",
             e);
  std::fputs("      -o <str> Output file\n", e);
  std::fputs("      -l       mask Lowercase regions (seed algorithm only)\n", e);
  // Printed through fprintf, so a percent sign is written double here; in the neighbouring fputs
  // texts it would be written once.
  std::fprintf(e,
               "      -s <int> Sort according to\n"
               "                  0 : alignment scores\n"
               "                  1 : entropy\n"
               "                  2 : mutual information (experimental)\n"
               "                  3 : both entropy and score\n"
               "                  4 : positions on the 1st file\n"
               "                  5 : positions on the 2nd file\n"
               "                  6 : alignment %% id\n"
               "                  7 : 1st file sequence %% id\n"
               "                  8 : 2nd file sequence %% id\n");
  std::fputs("                  10-18 : (0-8) + sort by first fasta chunks first\n"
             "                  20-28 : (0-8) + sort by second fasta chunks first\n"
             "                  30-38 : (0-8) + sort by both first/second chunks first\n",
             e);
  std::fputs("                  40-48 : (10-18) + sort chunk results with (0-8) criterion (first fasta file)\n"
             "                  50-58 : (20-28) + sort chunk results with (0-8) criterion (second fasta file)\n"
             "                  60-68 : (30-38) + sort chunk results with (0-8) criterion (first fasta file)\n"
             "                  70-75 : (30-38) + sort chunk results with (0-8) criterion (second fasta file)\n"
             "                  80-85 : (30-38) + sort chunk results with (0-8) criterion (both fasta files)\n",
             e);
  std::fputs("      -v       display the current Version\n", e);
  std::fputs(kSeparator, e);

  std::fputs("      -M <int> select a scoring Matrix (default 3):\n"
             "               [Match,Transversion,Transition],(Gopen,Gext)\n",
             e);
  // Presets are printed two to a line, rows 0 and 1 and then 2 and 3; row 4 is left over and
  // printed after the loop.
  for (int64_t row = 0; row < 4; row += 2) {
    const int64_t* a = kMatrixPresets[row];
    const int64_t* b = kMatrixPresets[row + 1];
    // Index 3, the cost for other mismatches, is skipped, so each bracket shows three costs before
    // the gap pair. The %ld formats need int64_t to be long, as it is on 64-bit Linux.
    std::fprintf(e, "               %2ld : [%3ld,%3ld,%3ld],(%3ld,%3ld)  %2ld : [%3ld,%3ld,%3ld],(%3ld,%3ld)\n", row,
                 a[0], a[1], a[2], a[4], a[5], row + 1, b[0], b[1], b[2], b[4], b[5]);
  }
  const int64_t* last = kMatrixPresets[4];
  std::fprintf(e, "               %2ld : [%3ld,%3ld,%3ld],(%3ld,%3ld)\n", int64_t{4}, last[0], last[1], last[2],
               last[4], last[5]);
  std::fputs("      -C <int>[,<int>[,<int>[,<int>]]]\n"
             "               reset match/mismatch/transistion/other Costs (penalties)\n"
             "               you can also give the 16 values of matrix (ACGT order)\n",
             e);
  std::fputs("      -G <int>,<int> reset Gap opening/extension penalties\n", e);
  std::fputs("      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n", e);

  std::fprintf(e, "      -X <int>  Xdrop threshold score (default %ld)\n", p.xdrop);
  std::fprintf(e, "      -E <int>  E-value threshold (default %1.2g)\n", p.evalue);
  std::fprintf(e,
               "      -e <real> low complexity filter :\n"
               "                minimal allowed Entropy of trinucleotide distribution\n"
               "                ranging between 0 (no filter) and 6 (default %1.2f)\n",
               p.min_entropy);
  std::fputs(kSeparator, e);

  std::fprintf(e, "      -O <int> limit number of Output alignments (default %ld)\n", p.max_output);
  std::fprintf(e,
               "      -S <int> Select sequence from the first multi-fasta file (default %ld)\n"
               "                 * use 0 to select the full first multi-fasta file\n",
               p.selected_chunk);
  std::fprintf(e,
               "      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n"
               "               valid for single sequence comparison only (default %ld bp)\n",
               p.tandem_distance);
  std::fputs(kSeparator, e);

  std::fprintf(e,
               "      -p <str> seed Pattern(s)\n"
               "                 * use '#' for match\n"
               "                 * use '@' for match or transition\n"
               "                 * use '-' or '_' for joker\n"
               "                 * use ',' for seed separator (max: %ld seeds)\n"
               "                 - example with one seed :\n"
               "                    sarn file.fas -p  \"#@#--##--#-##@#\"\n"
               "                 - example with two complementary seeds :\n"
               "                    sarn file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n",
               kMaxMotifs);
  std::fputs("                 (default  \"", e);
  // Seeds are joined by commas, and the last one gets the closing quotation mark instead, so the
  // text can be copied back as a value for -p.
  for (int64_t k = 0; k < S.seeds.motif_count; ++k) {
    std::fprintf(e, "%s%c", S.seeds.gp_motif[k].c_str(), k + 1 < S.seeds.motif_count ? ',' : '"');
  }
  std::fputs(")\n", e);
  std::fprintf(e, "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %ld)\n",
               p.hit_criterion);
  std::fputs(kSeparator, e);

  std::fprintf(e,
               "      -t <real> Trim out over-represented seeds codes\n"
               "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n",
               p.trim);
  std::fprintf(e, "      -a <int> statistical tolerance Alpha (%%) (default %ld%%)\n", p.alpha);
  std::fprintf(e, "      -i <int> Indel rate (%%)                  (default %ld%%)\n", p.indel_rate);
  std::fprintf(e, "      -m <int> Mutation rate (%%)               (default %ld%%)\n", p.mutation_rate);
  std::fputs(kSeparator, e);

  std::fprintf(e,
               "      -W <int>,<int> Window <min,max> range for post-processing and grouping\n"
               "                     alignments (default <%ld,%ld>)\n",
               p.window_min, p.window_max);
  // Uses %g, which drops trailing zeros, so a coefficient of 4 is shown as 4 and not as 4.000000.
  std::fprintf(e,
               "      -w <real> Window size coefficient for post-processing and grouping\n"
               "                alignments (default %g)\n"
               "                NOTE : -w 0 disables post-processing\n",
               p.window_coef);
  std::fputs(kSeparator, e);

  std::fputs("      -P <int> number of Processors (threads) working at once\n"
             "               (default : every processor the run may use)\n",
             e);
  // --preset here and --merge below have no row in kOptionWords, so the lookup in parse_options
  // would refuse either word if it got that far.
  std::fputs("      --preset <str> set the options of a Preset before the user's own\n"
             "               (--preset alone lists them)\n",
             e);
  std::fputs("      --shard <int>/<int> search only shard K of N of the first file's records,\n"
             "               with the whole run's statistics; writes a part file\n"
             "      --merge <files> write the result of the whole run from its N part files\n",
             e);
}
