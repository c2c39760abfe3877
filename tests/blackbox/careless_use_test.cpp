// Careless and hostile use of the command line: settings that cannot be
// searched with, seeds that cannot hit, numbers that do not read as what
// was typed, an -o file that would destroy an input or an earlier result,
// closed standard descriptors, records too short for the seeds. Each ends,
// fast, with its message and status, or runs with the result alone in the
// result stream; none hangs, crashes or reports success with a wrong result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/planted.h"

namespace {

const std::string kQuery = blackbox::source_file("examples/query.fa");
const std::string kText = blackbox::source_file("examples/text.fa");

using blackbox::count;
using blackbox::has_crash_report;

// Names in `dir` that look like a result left half-written.
std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".sarn-") != std::string::npos) names.push_back(name);
  }
  return names;
}

class CarelessUse : public blackbox::ExamplePair {};

// A refusal: status 1, nothing on standard output, standard error starting
// with the message (after the warnings listed, if any).
struct Refusal {
  std::vector<std::string> args;
  std::string message;  // the text after "** ERROR:\n  ", or the whole first line of another family
};

void expect_refusal(const blackbox::Result& r, const std::string& message) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count(r.err, message), 1u) << r.err;
  EXPECT_EQ(count(r.err, "ERROR") + count(r.err, "Error :"), 1u) << r.err;
  EXPECT_FALSE(has_crash_report(r.err)) << r.err;
}

// Rates and seeds the options accept, but rho, delta or the index cannot be
// had for: refused at once, naming the cause, before any file is loaded.
TEST_F(CarelessUse, RatesAndSeedsBeyondReachAreRefusedAtOnce) {
  const std::string hashes64(64, '#');
  const std::string hashes52(52, '#');
  const std::string index_message = "* Allocation Error :\"first\", function \"CreateKeyList()\"\n";
  const std::vector<Refusal> cases = {
      {{"-m", "88", "query.fa", "text.fa"},
       "** ERROR:\n  rho cannot be computed : with a mutation rate of 88% and a first seed of weight 18 bits, rho "
       "(how far apart two seed hits may lie and still chain) exceeds 1875000 letters, the limit for an indel rate "
       "of 8%, please lower the -m or -i parameter or change the seed with the -p parameter\n*  usage:\n"},
      {{"-m", "70", "-i", "100", "query.fa", "text.fa"},
       "rho cannot be computed : with a mutation rate of 70% and a first seed of weight 18 bits, rho (how far apart "
       "two seed hits may lie and still chain) exceeds 150000 letters, the limit for an indel rate of 100%"},
      {{"-m", "99", "-i", "0", "query.fa", "text.fa"},
       "rho cannot be computed : with a mutation rate of 99% and a first seed of weight 18 bits, rho (how far apart "
       "two seed hits may lie and still chain) exceeds 16777216 letters, the limit for an indel rate of 0%"},
      {{"-p", hashes64, "query.fa", "text.fa"},
       index_message + "  seed[0] of weight 128 bits needs a key table of 2^128 + 1 cells (about 2^131 bytes)\n"},
      {{"-p", hashes52, "-m", "0", "query.fa", "text.fa"},
       index_message + "  seed[0] of weight 104 bits needs a key table of 2^104 + 1 cells (about 2^107 bytes)\n"},
      {{"-p", "###-##," + std::string(16, '#'), "query.fa", "text.fa"},
       index_message + "  seed[1] of weight 32 bits needs a key table of 2^32 + 1 cells (34359738376 bytes)\n"
                       "  with every seed's table in each of the 4 strand searches that run at once, the index "
                       "needs 137438986304 bytes, more than the "},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
    const auto start = std::chrono::steady_clock::now();
    const blackbox::Result r = run(c.args, 30);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expect_refusal(r, c.message);
    // Well within the time of any search (the slowest of these once ran
    // without end, past 17 GB).
    EXPECT_LT(seconds, 10.0);
  }
}

// Settings near those limits still run, with the same rho and delta as
// ever.
TEST_F(CarelessUse, HighRatesBelowTheLimitsStillRun) {
  struct Run {
    std::vector<std::string> args;
    std::string report;  // rho and delta lines of the report
  };
  for (const Run& c : {Run{{"-m", "75", "-d", "3", "query.fa", "text.fa"}, "  rho    = 1047065\n  delta  = 567\n"},
                       Run{{"-m", "60", "-i", "100", "-d", "3", "query.fa", "text.fa"},
                           "  rho    = 19027\n  delta  = 271\n"}}) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    const blackbox::Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n401\t"), std::string::npos) << r.out;  // the first planted homology
  }
}

// A sparse seed too wide to index: one worker meets the index, the other a
// record too short for the seed. The same message on every run.
TEST_F(CarelessUse, SeedTooWideToIndexGivesTheSameMessageEveryRun) {
  const std::string seed = std::string(20, '#') + std::string(2500, '-') + "#";
  const blackbox::Result first = run({"-p", seed, "query.fa", "text.fa"});
  expect_refusal(first, "* Allocation Error :\"first\", function \"CreateKeyList()\"\n  seed[0] of weight 42 bits "
                        "needs a key table of 2^42 + 1 cells (35184372088840 bytes)\n");
  for (int k = 0; k < 4; ++k) {
    const blackbox::Result again = run({"-p", seed, "query.fa", "text.fa"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, first.err);
  }
}

TEST_F(CarelessUse, SeedsThatCannotServeAreRefused) {
  const std::string at24(24, '@');
  const std::vector<Refusal> cases = {
      {{"-p", "##-#-#@#-##@-##,"},
       "** ERROR:\n   pattern \"##-#-#@#-##@-##,\" holds an empty seed (two commas in a row, or a comma at an end)\n"
       "*  usage:\n"},
      {{"-p", "##,,#@"}, " pattern \"##,,#@\" holds an empty seed"},
      {{"-p", ",-"}, " pattern \",-\"  doesn't have any \"#\" or \"@\" symbol\n"},
      {{"-p", "##-#,--_"}, " pattern \"--_\"  doesn't have any \"#\" or \"@\" symbol\n"},
      {{"-p", "#x#"},
       " pattern \"#x#\" holds the character 'x', which is not one of \"#\", \"@\", \"-\" or \"_\"\n"},
      {{"-p", "## #"}, " pattern \"## #\" holds the character ' ', which is not one of"},
      {{"-p", "#\t#"}, " pattern \"#\t#\" holds the character 0x09, which is not one of"},
      {{"-p", at24},
       " pattern \"" + at24 + "\" has fewer than two \"#\" and a weight above 15 bits : each of its keys is a word "
       "of two letters, which the index leaves out\n"},
      {{"-p", "##,@@@@@@-@@@@@@@@#"}, " pattern \"@@@@@@-@@@@@@@@#\" has fewer than two \"#\" and a weight above 15"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"query.fa", "text.fa"});
    expect_refusal(run(args), c.message);
  }
  // The forms that stay valid: '_' and '-' jokers, 15 bits of '@' and one
  // '#', more '@' with two '#'.
  for (const char* pattern : {"#_#-#@@#", "@@@@@@@@@@@@@@@", "@@@@@#@@@@@@@@", "#@@@@@@@@@@@@@@@@@#"}) {
    SCOPED_TRACE(pattern);
    const blackbox::Result r = run({"-p", pattern, "-d", "3", "query.fa", "text.fa"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n401\t"), std::string::npos) << r.out;
  }
}

// Integer values: an optional sign and digits, within the option's range
// and its type's width, one value per integer expected.
TEST_F(CarelessUse, IntegersAreReadWholeOrRefused) {
  const std::string not_integer = "\" is not followed by an integer or by an integer outside the range\n";
  const std::vector<Refusal> cases = {
      {{"-O", "1e6"}, "\"-O" + not_integer},
      {{"-S", "0x10"}, "\"-S" + not_integer},
      {{"-d", "1.5"}, "\"-d" + not_integer},
      {{"-X", "12abc"}, "\"-X" + not_integer},
      {{"-X", " 12"}, "\"-X" + not_integer},
      {{"-X", "12 "}, "\"-X" + not_integer},
      {{"-X", "+"}, "\"-X" + not_integer},
      {{"-T", "9223372036854775808"}, "\"-T" + not_integer},
      {{"-T", "2147483648"}, "\"-T\" is followed by an integer outside the range\n"},
      {{"-s", "7x"}, "\"-s" + not_integer},
      {{"-C", "4294967301"}, "\"-C\" is not followed by a list of integers\n"},
      {{"-C", "5,-2147483648"}, "\"-C\" is not followed by a list of integers\n"},
      {{"-C", "5,-4x"}, "\"-C\" is not followed by a list of integers\n"},
      {{"-C", "5, -4"}, "\"-C\" is not followed by a list of integers\n"},
      {{"-G", "1,2,3"}, "\"-G\" is not followed by an <int>,<int>\n"},
      {{"-G", "-10,-2x"}, "\"-G\" is not followed by an <int>,<int>\n"},
      {{"-W", "64,65536,1"}, "\"-W\" is not followed by an <int>,<int>\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.args[0] + " '" + c.args[1] + "'");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"query.fa", "text.fa"});
    expect_refusal(run(args), "** ERROR:\n  " + c.message + "*  usage:\n");
  }
  // Signs and leading zeros are digits as typed.
  const blackbox::Result r = run({"-O", "+0002", "-X", "+025", "-C", "+5,-4", "-d", "3", "query.fa", "text.fa"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "\n"), 3u) << r.out;  // the header and two alignments
}

// The -o file and the input files.
TEST_F(CarelessUse, OutputOverAnInputIsRefusedAndTheInputKept) {
  ASSERT_EQ(symlink("query.fa", dir_.file("link.fa").c_str()), 0);
  ASSERT_EQ(link(dir_.file("text.fa").c_str(), dir_.file("hard.fa").c_str()), 0);
  const std::vector<Refusal> cases = {
      {{"-o", "query.fa", "query.fa", "text.fa"}, "Can't write the result over the input file \"query.fa\"\n"},
      {{"query.fa", "text.fa", "-o", "text.fa"}, "Can't write the result over the input file \"text.fa\"\n"},
      {{"-o", "link.fa", "query.fa"}, "Can't write the result over the input file \"link.fa\"\n"},
      {{"-o", "./hard.fa", "query.fa", "text.fa"}, "Can't write the result over the input file \"./hard.fa\"\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    expect_refusal(run(c.args), "** ERROR:\n  " + c.message + "*  usage:\n");
    EXPECT_EQ(dir_.read("query.fa"), kQuery);
    EXPECT_EQ(dir_.read("text.fa"), kText);
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
  }
}

// The argv of an exec: the words, then the null end.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs sarn with `args` in `dir` and sends SIGTERM once a temporary result
// file has appeared there; returns the wait status.
int terminate_while_writing(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words{SARN_EXECUTABLE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int k = 0; k < 600 && temporary_files(dir).empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A run that fails or is stopped leaves an earlier -o file as it was and no
// file that could pass for a result; a completed one replaces it whole.
TEST_F(CarelessUse, FailedOrStoppedRunLeavesTheEarlierResult) {
  const std::string old_result = "the result of an earlier run\n";
  const std::vector<Refusal> cases = {
      {{"-o", "res.txt", "-X", "abc", "query.fa", "text.fa"}, "\"-X\" is not followed by an integer"},
      {{"-o", "res.txt", "query.fa", "missing.fa"}, "Can't open file \"missing.fa\""},
      // Met after the file was opened: by the driver, and by the loader.
      {{"-o", "res.txt", "-S", "3", "query.fa", "text.fa"}, "selected fastachunk does not exist in\"query.fa\""},
      {{"-o", "res.txt", "query.fa", "empty.fa"}, "* Error : empty file \"empty.fa\"\n"},
      {{"-o", "res.txt", "-p", std::string(20, '#'), "query.fa", "text.fa"}, "* Allocation Error :\"first\""},
  };
  dir_.write("empty.fa", "");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.message);
    dir_.write("res.txt", old_result);
    expect_refusal(run(c.args), c.message);
    EXPECT_EQ(dir_.read("res.txt"), old_result);
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
  }

  // Stopped during the search of a larger pair.
  planted::Random random(21);
  const std::string letters = random.letters(2'000'000);
  dir_.write("big.fa", ">big\n" + letters + "\n");
  dir_.write("res.txt", old_result);
  const int status = terminate_while_writing(dir_.path(), {"-o", "res.txt", "big.fa", "big.fa"});
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(dir_.read("res.txt"), old_result);
  EXPECT_TRUE(temporary_files(dir_.path()).empty());

  // Completed: the result replaces the file, which keeps its permissions.
  const blackbox::Result plain = run({"query.fa", "text.fa"});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(chmod(dir_.file("res.txt").c_str(), 0640), 0);
  const blackbox::Result r = run({"-o", "res.txt", "query.fa", "text.fa"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir_.read("res.txt"), plain.out);
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("res.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(temporary_files(dir_.path()).empty());

  // A device is written in place, never replaced.
  const blackbox::Result full = run({"-o", "/dev/full", "query.fa", "text.fa"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("* Error : cannot write the result to \"/dev/full\": No space left on device\n"),
            std::string::npos);
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  const blackbox::Result through = run({"-o", "/dev/stdout", "query.fa", "text.fa"});
  EXPECT_EQ(through.status, 0);
  EXPECT_EQ(through.out, plain.out);
}

// Runs sarn with the descriptors in `closed` closed (the others on files of
// `dir`: 0 on /dev/null, 1 on out.txt, 2 on err.txt); returns its status.
int run_with_closed(const std::string& dir, const std::vector<int>& closed, const std::vector<std::string>& args) {
  std::vector<std::string> words{SARN_EXECUTABLE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    for (int fd : closed) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A descriptor left closed by the caller must not be taken by the result
// file: the result file holds the result alone.
TEST_F(CarelessUse, ClosedStandardDescriptorsDoNotMixIntoTheResult) {
  const blackbox::Result plain = run({"query.fa", "text.fa"});
  ASSERT_EQ(plain.status, 0);
  for (const std::vector<int>& closed : {std::vector<int>{2}, std::vector<int>{1, 2}, std::vector<int>{0, 1, 2},
                                         std::vector<int>{0}}) {
    SCOPED_TRACE(closed.size());
    std::remove(dir_.file("r.txt").c_str());
    EXPECT_EQ(run_with_closed(dir_.path(), closed, {"-o", "r.txt", "query.fa", "text.fa"}), 0);
    EXPECT_EQ(dir_.read("r.txt"), plain.out);
  }
}

// A query record too short for the shortest seed cannot hold a seed: it is
// skipped with one warning and the run goes on; when no record selected is
// long enough, one message.
TEST_F(CarelessUse, RecordsShorterThanTheSeedsAreSkipped) {
  dir_.write("mixed.fa", ">tiny\nACGTACG\n" + kQuery + ">eleven\nACGTACGTACG\n");
  dir_.write("small.fa", ">ten\nACGTACGTAC\n>eleven\nACGTACGTACG\n");
  const blackbox::Result plain = run({"-d", "3", "query.fa", "text.fa"});
  ASSERT_EQ(plain.status, 0);
  const blackbox::Result mixed = run({"-d", "3", "mixed.fa", "text.fa"});
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  for (const char* record : {"tiny\" (7 bp)", "eleven\" (11 bp)"}) {
    const std::string warning = std::string("* Warning : \"query record \"") + record +
                                " is shorter than the shortest seed (12 letters) : it is skipped\" \n";
    EXPECT_EQ(count(mixed.err, warning), 1u) << mixed.err;
  }
  // The same alignments, between the same records (scores in bits aside:
  // the skipped letters still count in the composition and the file size).
  auto positions = [](const std::string& tabular) {
    std::string kept;
    size_t line = 0;
    while (line < tabular.size()) {
      const size_t end = tabular.find('\n', line);
      std::string row = tabular.substr(line, end - line);
      row = row.substr(0, row.rfind('\t'));
      kept += row.substr(0, row.rfind('\t')) + "\n";
      line = end + 1;
    }
    return kept;
  };
  EXPECT_EQ(positions(mixed.out), positions(plain.out));
  // -S picking the second record: one of the plain run's records.
  const blackbox::Result second = run({"-S", "3", "-d", "3", "mixed.fa", "text.fa"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(count(second.err, "* Warning : \"query record"), 0u);

  const std::string too_small = "\" is too small to be indexed, please change the seed with the -p ##-# parameter\n";
  for (const Refusal& c : std::vector<Refusal>{{{"small.fa", "text.fa"}, "selected query chunk \"small.fa" + too_small},
                                               {{"-S", "1", "mixed.fa", "text.fa"},
                                                "selected query chunk \"mixed.fa" + too_small}}) {
    SCOPED_TRACE(c.args[0]);
    const blackbox::Result r = run(c.args);
    expect_refusal(r, "** ERROR:\n  " + c.message + "*  usage:\n");
    EXPECT_EQ(count(r.err, "* Warning : \"query record"), 0u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(run(c.args).err, r.err);
  }
}

}  // namespace
