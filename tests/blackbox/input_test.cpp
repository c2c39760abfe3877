// Inputs in the forms users hand them over: gzip and bgzip files, standard
// input, FASTQ, a byte-order mark, one named pipe for both files, and the
// broken or endless ones. A form that only changes how the letters arrive
// gives the plain run's result byte for byte; a broken one stops with its
// message, status 1, and no result.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/gzip_writer.h"

namespace {

const std::string kQuery = blackbox::source_file("examples/query.fa");
const std::string kText = blackbox::source_file("examples/text.fa");

// The example query as FASTQ: sequence lines of 70, quality lines of 50
// that start with '@', '+' or other characters.
std::string query_as_fastq() {
  std::string out;
  size_t at = 0;
  while (at < kQuery.size()) {
    const size_t name_end = kQuery.find('\n', at);
    const std::string name = kQuery.substr(at + 1, name_end - at - 1);
    std::string letters;
    at = name_end + 1;
    while (at < kQuery.size() && kQuery[at] != '>') {
      const size_t end = kQuery.find('\n', at);
      letters += kQuery.substr(at, end - at);
      at = end + 1;
    }
    out += "@" + name + "\n";
    for (size_t i = 0; i < letters.size(); i += 70) out += letters.substr(i, 70) + "\n";
    out += "+\n";
    std::string quality;
    for (size_t i = 0; i < letters.size(); ++i) quality += "@+I#"[i % 4];
    for (size_t i = 0; i < quality.size(); i += 50) out += quality.substr(i, 50) + "\n";
  }
  return out;
}

struct InputCase {
  const char* name;
  std::string command;  // run by sh in the scratch directory; SARN is the program
  const char* same_as;  // the arguments of the plain run it must equal, or null
  std::string err;      // a text standard error must hold (for refusals)
};

class Input : public blackbox::ExamplePair {
 protected:
  void SetUp() override {
    ExamplePair::SetUp();
    dir_.write("query.fa.gz", gzip_writer::member(kQuery));
    dir_.write("query.fa.bgz", gzip_writer::members(kQuery, 1000));
    dir_.write("text.fa.bgz", gzip_writer::members(kText, 65280));
    dir_.write("query.fq", query_as_fastq());
    dir_.write("query.fq.gz", gzip_writer::members(query_as_fastq(), 4096));
    dir_.write("bom.fa", "\xef\xbb\xbf" + kQuery);
    const std::string packed = gzip_writer::member(kQuery);
    dir_.write("cut.fa.gz", packed.substr(0, packed.size() / 2));
    std::string broken = packed;
    broken[broken.size() - 6] = static_cast<char>(broken[broken.size() - 6] ^ 1);
    dir_.write("crc.fa.gz", broken);
    // The quality "IIII" is short: the next two lines count as quality.
    dir_.write("broken.fq", "@r1\nACGTACGT\n+\nIIII\n@r2\nACGT\n+\nIIII\n");
    ASSERT_EQ(mkfifo(dir_.file("pipe.fa").c_str(), 0600), 0);
  }
  blackbox::Result sh(const std::string& command, int timeout = 120) {
    return blackbox::run("/bin/sh", {"-c", "SARN='" SARN_EXECUTABLE "'; " + command}, dir_.path(), timeout);
  }
};

TEST_F(Input, FormsGiveThePlainResultAndBrokenOnesAreRefused) {
  const std::vector<InputCase> cases = {
      {"gzip", "$SARN -d 2 query.fa.gz text.fa", "query.fa text.fa", ""},
      {"bgzip both files", "$SARN query.fa.bgz text.fa.bgz", "query.fa text.fa", ""},
      {"standard input", "$SARN -d 2 - text.fa < query.fa", "query.fa text.fa", ""},
      {"gzip through a pipe on standard input", "cat query.fa.gz | $SARN -d 2 - text.fa", "query.fa text.fa", ""},
      {"one file on standard input", "$SARN -d 2 - < text.fa", "text.fa", ""},
      {"FASTQ", "$SARN -d 2 query.fq text.fa", "query.fa text.fa", ""},
      {"gzip FASTQ", "$SARN -d 2 query.fq.gz text.fa", "query.fa text.fa", ""},
      {"byte-order mark", "$SARN -d 2 bom.fa text.fa", "query.fa text.fa", ""},
      {"one named pipe as both files", "cat text.fa > pipe.fa & $SARN -d 2 pipe.fa pipe.fa", "text.fa text.fa", ""},
      {"standard input as both files", "$SARN -d 2 - - < text.fa", "text.fa text.fa", ""},
      {"truncated gzip", "$SARN -o res.txt cut.fa.gz text.fa", nullptr,
       "* Error : file \"cut.fa.gz\" : compressed data cut short (truncated file?)\n"},
      {"corrupt gzip", "$SARN -o res.txt text.fa crc.fa.gz", nullptr,
       "* Error : file \"crc.fa.gz\" : corrupt compressed data near byte "},
      {"truncated gzip on standard input", "$SARN -o res.txt - text.fa < cut.fa.gz", nullptr,
       "* Error : file \"-\" : compressed data cut short (truncated file?)\n"},
      {"broken FASTQ", "$SARN -o res.txt broken.fq text.fa", nullptr,
       "* Error : file \"broken.fq\" : broken FASTQ record on line 6: more quality characters than letters\n"},
      {"endless device", "$SARN -o res.txt /dev/zero text.fa", nullptr,
       "* Error : file \"/dev/zero\" : no letter in 67108864 bytes (an endless stream?)\n"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const blackbox::Result got = sh(c.command);
    ASSERT_FALSE(got.timed_out);
    if (c.same_as != nullptr) {
      const blackbox::Result plain = sh(std::string("$SARN ") + (c.command.find("-d 2") != std::string::npos ? "-d 2 " : "") +
                                        c.same_as);
      ASSERT_EQ(plain.status, 0) << plain.err;
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_FALSE(plain.out.empty());
      EXPECT_EQ(got.out, plain.out);
    } else {
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
      EXPECT_EQ(got.err.find("** ERROR"), std::string::npos);
      EXPECT_EQ(dir_.read("res.txt"), "") << "a result was written";
    }
  }
}

// A stream with letters and no end is refused once it would hold about as
// much memory as the process may use (here an address-space limit of
// 800 MB). The sanitizers reserve far more address space than that.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(Input, EndlessStreamOfLettersIsRefusedBeforeMemoryRunsOut) {
  const blackbox::Result got = sh("yes ACGTACGTACGTACGTACGT | (ulimit -v 800000; exec $SARN -o res.txt - text.fa)");
  ASSERT_FALSE(got.timed_out);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("* Error : file \"-\" : more than "), std::string::npos) << got.err;
  EXPECT_NE(got.err.find(" bytes held in memory, as much as this process may use (an endless stream?)\n"),
            std::string::npos);
}
#endif

}  // namespace
