// Hostile inputs and outputs seen from outside: every case ends with its
// documented message and exit status, never with a crash, a hang or a
// sanitizer report, and nothing reaches the result stream but the result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"

namespace {

const std::string kQuery = blackbox::source_file("examples/query.fa");
const std::string kText = blackbox::source_file("examples/text.fa");

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The letters of the first record of a FASTA text.
std::string first_record_letters(const std::string& fasta) {
  std::string letters;
  size_t line = fasta.find('\n') + 1;
  while (line < fasta.size() && fasta[line] != '>') {
    const size_t end = fasta.find('\n', line);
    letters += fasta.substr(line, end - line);
    line = end + 1;
  }
  return letters;
}

std::string random_letters(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() & 3];
  return s;
}

using blackbox::count;
using blackbox::has_crash_report;

// What sarn writes for the example pair: the reference result of the cases
// that change only the form of the input.
class Hostile : public blackbox::ExamplePair {};

// Inputs the loader or the parser refuses: exact message, status 1, and
// nothing on standard output.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string err_prefix;  // standard error starts with this
};

TEST_F(Hostile, RefusedInputsAndOutputs) {
  dir_.write("empty.fa", "");
  dir_.write("header.fa", ">only a header\n");
  ASSERT_EQ(mkdir(dir_.file("adir").c_str(), 0755), 0);
  const std::vector<Refusal> cases = {
      {"empty file", {"empty.fa"}, "* Error : empty file \"empty.fa\"\n"},
      {"header only", {"query.fa", "header.fa"}, "* Error : empty file \"header.fa\"\n"},
      {"directory", {"adir", "text.fa"}, "* Error : unable to open \"adir\": errno = 21 \n"},
      {"missing file", {"query.fa", "missing.fa"}, "** ERROR:\n  Can't open file \"missing.fa\"\n*  usage:\n"},
      {"-o to a directory", {"-o", "adir", "query.fa"}, "** ERROR:\n  Can't create file \"adir\"\n*  usage:\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const blackbox::Result r = run(c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(has_crash_report(r.err)) << r.err;
  }
}

TEST_F(Hostile, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  dir_.write("locked.fa", kQuery);
  ASSERT_EQ(chmod(dir_.file("locked.fa").c_str(), 0), 0);
  const blackbox::Result r = run({"locked.fa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, 40), std::string("** ERROR:\n  Can't open file \"locked.fa\"\n*  usage:\n").substr(0, 40));
  EXPECT_EQ(r.out, "");
}

// Inputs whose form changes but whose letters do not: the result is the
// one of the plain file.
TEST_F(Hostile, LineEndsAndNulBytesLeaveTheResultAlone) {
  const blackbox::Result plain = run({"query.fa", "text.fa"});
  ASSERT_EQ(plain.status, 0);
  ASSERT_NE(plain.out, "");

  struct Variant {
    const char* name;
    std::string content;
    std::string warning;  // expected on standard error, or empty
  };
  std::string with_nul = kQuery;
  with_nul.insert(with_nul.find('\n') + 1, std::string(3, '\0'));  // line 2, column 1
  const std::vector<Variant> variants = {
      {"crlf.fa", replace_all(kQuery, "\n", "\r\n"), ""},
      {"cr.fa", replace_all(kQuery, "\n", "\r"), ""},
      {"nul.fa", with_nul,
       std::string("* Warning : file \"nul.fa\" : invalid character '") + '\0' +
           "' (\"0x 0\") on line 2, column 1 (ignored and not reported anymore on this file)\n"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    dir_.write(v.name, v.content);
    const blackbox::Result r = run({v.name, "text.fa"});
    EXPECT_EQ(r.status, 0);
    // Names of chunks come from the headers, which did not change.
    EXPECT_EQ(r.out, plain.out);
    // Three NULs, one warning.
    EXPECT_EQ(count(r.err, "invalid character"), v.warning.empty() ? 0u : 1u);
    if (!v.warning.empty()) {
      EXPECT_NE(r.err.find(v.warning), std::string::npos);
    }
    EXPECT_FALSE(has_crash_report(r.err)) << r.err;
  }
}

TEST_F(Hostile, OnlyAmbiguityLettersFindNothing) {
  dir_.write("n.fa", ">n\n" + std::string(5000, 'N') + "\n");
  const blackbox::Result r = run({"n.fa"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("* Error"), std::string::npos);
  EXPECT_NE(r.err.find("real-time spent"), std::string::npos);  // the run completed
}

TEST_F(Hostile, TenMegabyteLineHoldsItsPlantedCopy) {
  // The query's first record planted in the middle of one 10 MB line.
  const std::string copy = first_record_letters(kQuery).substr(0, 2000);
  std::string line = random_letters(10'000'000, 11);
  line.insert(5'000'000, copy);
  dir_.write("long.fa", ">long\n" + line + "\n");
  const blackbox::Result r = run({"-d", "3", "query.fa", "long.fa"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(has_crash_report(r.err));
  // Light tabular: q. start, q. end, s. start, s. end, ... on the planted copy.
  EXPECT_NE(r.out.find("1\t2000\t5000001\t5002000\t"), std::string::npos) << r.out.substr(0, 2000);
}

TEST_F(Hostile, LongHeaderNameIsCutAt1024Characters) {
  const std::string copy = first_record_letters(kQuery).substr(0, 1000);
  std::string named(1, '>');
  named.append(2000, 'h').append("\n").append(copy).append("\n");
  dir_.write("named.fa", named);
  const blackbox::Result r = run({"named.fa", "query.fa"});
  EXPECT_EQ(r.status, 0);
  std::string quoted(1026, 'h');
  quoted.front() = quoted.back() = '"';
  EXPECT_NE(r.out.find(quoted), std::string::npos);
  EXPECT_EQ(r.out.find(std::string(1025, 'h')), std::string::npos);
}

TEST_F(Hostile, HundredThousandShortRecords) {
  std::string many;
  const std::string letters = random_letters(100000 * 20, 12);
  for (int k = 0; k < 100000; ++k) many += ">r" + std::to_string(k) + "\n" + letters.substr(20 * k, 20) + "\n";
  dir_.write("many.fa", many);
  // Record 50000 searched against all 100000: it finds itself whole.
  const blackbox::Result r = run({"-d", "3", "-S", "50000", "many.fa"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\"many.fa\", 100000 chunk(s), selected chunk: 50000 (size : 20 bp"), std::string::npos);
  // After the light tabular header: the whole record against itself.
  EXPECT_EQ(r.out.find("\n1\t20\t1\t20\t20\t20\tf\t"), r.out.find('\n')) << r.out;
}

// -i 100 widens the band to delta = 23 letters, more than a 20-letter match
// is long. The fast extensions hop to diagonals up to delta away, which
// reads text letters behind the walk's start; at the very start or end of
// the text that once read outside the letter array (caught under the
// address sanitizer). The planted match is found whole either way.
TEST_F(Hostile, ShortMatchAtTheTextEdgesWithAWideBand) {
  const std::string piece = random_letters(20, 13);
  dir_.write("q.fa", ">q\n" + random_letters(600, 14) + piece + random_letters(600, 15) + "\n");
  dir_.write("t_start.fa", ">t\n" + piece + random_letters(600, 16) + "\n");
  dir_.write("t_end.fa", ">t\n" + random_letters(600, 17) + piece + "\n");
  struct Edge {
    const char* text;
    std::string line;  // light tabular: q. start, q. end, s. start, s. end, lengths, strand
  };
  for (const Edge& e : {Edge{"t_start.fa", "\n601\t620\t1\t20\t20\t20\tf\t"},
                        Edge{"t_end.fa", "\n601\t620\t601\t620\t20\t20\tf\t"}}) {
    SCOPED_TRACE(e.text);
    const blackbox::Result r = run({"-i", "100", "-r", "0", "-d", "3", "q.fa", e.text});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(has_crash_report(r.err)) << r.err;
    EXPECT_NE(r.out.find(e.line), std::string::npos) << r.out;
  }
}

// A named pipe is read once, as its writer streams it; the writer opens it
// after sarn has started and closes it as soon as the data is written.
TEST_F(Hostile, NamedPipeIsReadOnce) {
  const blackbox::Result plain = run({"query.fa", "text.fa"});
  ASSERT_EQ(plain.status, 0);
  const std::string fifo = dir_.file("pipe.fa");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);  // a writer left alone must not end the test
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < kQuery.size()) {
      const ssize_t n = write(fd, kQuery.data() + done, kQuery.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  const blackbox::Result r = run({"pipe.fa", "text.fa"}, 20);
  if (r.timed_out) {
    // Let the writer go if sarn never opened the pipe for reading.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  writer.join();
  EXPECT_FALSE(r.timed_out) << "sarn waited for a writer that had gone";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plain.out);
}

TEST_F(Hostile, FullDevice) {
  const blackbox::Result r = run({"-o", "/dev/full", "query.fa", "text.fa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string message = "* Error : cannot write the result to \"/dev/full\": No space left on device\n";
  ASSERT_GE(r.err.size(), message.size());
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);  // the last word: no report after it
}

// Standard output is a pipe whose reader has already gone. sarn must end
// quietly with status 1: no SIGPIPE death, no message, no report.
TEST_F(Hostile, ClosedPipeOnStandardOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const std::string err_path = dir_.file("err.txt");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fds[1], 1);
    dup2(err, 2);
    execl(SARN_EXECUTABLE, SARN_EXECUTABLE, "query.fa", "text.fa", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  const std::string err = dir_.read("err.txt");
  ASSERT_TRUE(WIFEXITED(wait_status)) << "killed by signal " << WTERMSIG(wait_status) << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(wait_status), 1);
  EXPECT_EQ(err.find("Error"), std::string::npos) << err;
  EXPECT_EQ(err.find("real-time spent"), std::string::npos) << err;
  EXPECT_FALSE(has_crash_report(err)) << err;
}

}  // namespace
