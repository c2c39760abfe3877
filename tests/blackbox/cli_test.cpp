// The command line seen from outside: messages, usage text and exit status
// of the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"

namespace {

// The reference usage text, as printed while the options it shows still hold their built-in
// values. The error rows compare it whole, and the help test edits a copy to get what it expects,
// so a changed usage line or default has to be changed in usage.txt too.
const std::string kUsage = blackbox::source_file("tests/blackbox/usage.txt");

// Puts each word in single quotes, so that an empty argument stays visible in a trace: {"-d", ""}
// gives '-d' ''. Quotes inside a word are not escaped; the result is for reading, not for a shell.
std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) {
    if (!s.empty()) s += ' ';
    s.append(1, '\'').append(a).append(1, '\'');
  }
  return s;
}

// Replaces the one occurrence of `from` in `text`; fails the test otherwise.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // An EXPECT because ASSERT cannot be used in a function that returns a value. The run therefore
  // goes on after a miss, and the test below keeps npos away from replace, which would throw.
  EXPECT_NE(at, std::string::npos) << "not in the usage text: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  // The search resumes just past the inserted text, so a `to` that itself contains `from` does not
  // count as a second occurrence.
  EXPECT_EQ(text.find(from, at + to.size()), std::string::npos) << "twice in the usage text: " << from;
  return text;
}

// Each test gets a fresh scratch directory and runs the program inside it, so the bare names in
// the argument lists resolve there. The rows of a table share one directory within their test.
class CommandLine : public ::testing::Test {
 protected:
  // Three readable files, one record of 20 letters each: a row that names them fails for the
  // reason it lists and not for a file that cannot be opened. Three are needed to reach the "third
  // one" message.
  void SetUp() override {
    for (const char* name : {"a.fa", "b.fa", "c.fa"}) dir_.write(name, ">s\nACGTACGTACGTACGTACGT\n");
  }
  blackbox::Result run(const std::vector<std::string>& args) { return blackbox::run_sarn(args, dir_.path(), 60); }
  blackbox::ScratchDir dir_;
};

// One refused command line. The last two members have defaults, so most rows give only the
// arguments and the message.
struct ErrorCase {
  std::vector<std::string> args;
  std::string message;          // the line that follows "** ERROR:\n  "
  // Compared as the very start of standard error, so it must hold the full warning text, line end
  // included.
  std::string before = "";      // warnings written before the error
  // Set to false when an option read before the error has already changed a value that the usage
  // shows, as the seeds do in the row of 33 patterns. The -C and -G rows that fail later on -q
  // keep true: their costs leave the expected usage text as it is.
  bool default_usage = true;    // the usage text still shows the built-in values
};

// The two lengths sit on either side of the limit: 16383 letters and the closing null fill 16384
// bytes, and one letter more is refused as too long. Both strings must stay above kErrorCases,
// which copies them during static initialization, in order of definition.
const std::string kLong(16384, 'x');      // does not fit the name buffer
const std::string kLongest(16383, 'y');   // fits, but no file system takes it

// n one-letter seeds joined by commas: 3 gives "#,#,#". Any n below 2 gives the single "#".
std::string many_patterns(int n) {
  std::string s = "#";
  for (int k = 1; k < n; ++k) s += ",#";
  return s;
}

// A list of n costs, all 1: 3 gives "1,1,1". The table uses 15 and 17 because they are refused
// with different messages, an incorrect number of arguments and too many.
std::string many_costs(int n) {
  std::string s = "1";
  for (int k = 1; k < n; ++k) s += ",1";
  return s;
}

// Messages are matched to the letter, so the leading and doubled spaces in some of them count, and
// the option is echoed in the form typed, short or long. Size decides between two integer
// messages: 2147483648 after --Tandems is read and found outside the range, while
// 99999999999999999999 after --Xdrop does not fit 64 bits and counts as not an integer. Rows with
// two possible errors fix which one wins: "missing.fa" as a third file is one too many before it
// is a file that cannot be opened.
const std::vector<ErrorCase> kErrorCases = {
    // files and argument words
    {{}, "No file found ... give at least one file ..."},
    {{"-l"}, "No file found ... give at least one file ..."},
    {{"a.fa", "--"}, "\"--\" is not a valid argument"},  // "-" alone is standard input
    {{""}, "Can't open file \"\""},
    {{"a.fa", "--bogus"}, "\"--bogus\" is not a valid argument"},
    {{"a.fa", "-dr", "1"}, "\"-dr\" is not a valid argument"},
    {{"a.fa", "--display=1"}, "\"--display=1\" is not a valid argument"},
    {{"a.fa", "-D", "1"}, "\"-D\" is not a valid argument"},
    {{"a.fa", "b.fa", "c.fa"}, "Too many files : \"c.fa\" is the third one ..."},
    {{"a.fa", "b.fa", "missing.fa"}, "Too many files : \"missing.fa\" is the third one ..."},
    {{"a.fa", "missing.fa"}, "Can't open file \"missing.fa\""},
    {{"missing.fa", "-h"}, "Can't open file \"missing.fa\""},
    {{kLong}, "file name \"" + kLong.substr(0, 60) + "...\" is too long (16384 bytes or more)"},
    {{kLongest}, "Can't open file \"" + kLongest + "\""},
    // -h, -l, -v take no value: what follows them is read on its own
    {{"-l", "--lowercase", "a.fa", "12"}, "Can't open file \"12\""},
    // -d
    {{"a.fa", "-d"}, "\"-d\" found without argument"},
    {{"a.fa", "-d", "9"}, "\"-d\" is followed by an integer outside the range"},
    {{"a.fa", "--display", "-1"}, "\"--display\" is followed by an integer outside the range"},
    {{"a.fa", "-d", ""}, "\"-d\" is not followed by an integer or by an integer outside the range"},
    // -r
    {{"a.fa", "-r", "3"}, "\"-r\" is followed by an integer outside the range"},
    {{"a.fa", "--reverse", "two"}, "\"--reverse\" is not followed by an integer or by an integer outside the range"},
    // -s
    {{"a.fa", "-s", "19"}, "\"-s\" is followed by integers outside the range"},
    {{"a.fa", "--sort", "89"}, "\"--sort\" is followed by integers outside the range"},
    {{"a.fa", "-s", "90"}, "\"-s\" is followed by an integer outside the range"},
    {{"a.fa", "-s", "-1"}, "\"-s\" is followed by an integer outside the range"},
    {{"a.fa", "-s"}, "\"-s\" found without argument"},
    // -o
    {{"a.fa", "-o"}, "\"-o\" found without filename"},
    {{"a.fa", "--output"}, "\"--output\" found without filename"},
    {{"a.fa", "-o", "no/such/dir/out.txt"}, "Can't create file \"no/such/dir/out.txt\""},
    {{"a.fa", "-o", ""}, "Can't create file \"\""},
    // -T, -O, -S
    {{"a.fa", "-T", "-1"}, "\"-T\" is followed by an integer outside the range"},
    {{"a.fa", "--Tandems", "2147483648"}, "\"--Tandems\" is followed by an integer outside the range"},
    {{"a.fa", "-O", "0"}, "\"-O\" is followed by an integer outside the range"},
    {{"a.fa", "--nbO"}, "\"--nbO\" found without argument"},
    {{"a.fa", "-S", "-1"}, "\"-S\" is followed by an integer outside the range"},
    {{"a.fa", "--nbs", "x1"}, "\"--nbs\" is not followed by an integer or by an integer outside the range"},
    // -M
    {{"a.fa", "-M", "5"}, "\"-M\" is followed by an integer outside the range"},
    {{"a.fa", "--Matrix", "-1"}, "\"--Matrix\" is followed by an integer outside the range"},
    // -C
    {{"a.fa", "-C"}, "\"-C\" found without argument"},
    {{"a.fa", "-C", ""}, "\"-C\" is not followed by a list of integers"},
    {{"a.fa", "-C", "1,,2"}, "\"-C\" is not followed by a list of integers"},
    {{"a.fa", "-C", "1,2,"}, "\"-C\" is not followed by a list of integers"},
    {{"a.fa", "--Costs", "a,1"}, "\"--Costs\" is not followed by a list of integers"},
    {{"a.fa", "-C", "99999999999999999999"}, "\"-C\" is not followed by a list of integers"},
    {{"a.fa", "-C", "-9223372036854775808"}, "\"-C\" is not followed by a list of integers"},
    {{"a.fa", "-C", "1,2,3,4,5"}, " -\"-C\" has an incorrect number of arguments"},
    {{"a.fa", "-C", many_costs(15)}, " -\"-C\" has an incorrect number of arguments"},
    {{"a.fa", "-C", many_costs(17)}, " -\"-C\" has too many arguments"},
    // -G
    {{"a.fa", "-G"}, "\"-G\" found without argument"},
    {{"a.fa", "-G", "3"}, "\"-G\" is not followed by an <int>,<int>"},
    {{"a.fa", "-G", "3;1"}, "\"-G\" is not followed by an <int>,<int>"},
    {{"a.fa", "--Gaps", "-100001,0"}, "\"--Gaps\" is followed by integers  outside the range"},
    {{"a.fa", "-G", "0,100001"}, "\"-G\" is followed by integers  outside the range"},
    {{"a.fa", "-G", "3,0", "-q"},
     "\"-q\" is not a valid argument",
     "* Warning : \"gaps costs are converted into negative values\" \n"},
    // -X
    {{"a.fa", "-X", "abc"}, "\"-X\" is not followed by an integer or by an integer outside the range"},
    {{"a.fa", "-X", "101"}, "\"-X\" is followed by an integer outside the range"},
    {{"a.fa", "--Xdrop", "99999999999999999999"},
     "\"--Xdrop\" is not followed by an integer or by an integer outside the range"},
    {{"a.fa", "-X", "-99999999999999999999"}, "\"-X\" is not followed by an integer or by an integer outside the range"},
    // -E
    {{"a.fa", "-E", "0"}, "\"-E\" is followed by a double outside the range"},
    {{"a.fa", "-E", "abc"}, "\"-E\" is not followed by a double"},
    {{"a.fa", "--Expectation", "1e999"}, "\"--Expectation\" is not followed by a double"},
    {{"a.fa", "-E", "nan"}, "\"-E\" is not followed by a double"},
    {{"a.fa", "-E", "inf"}, "\"-E\" is not followed by a double"},
    {{"a.fa", "-E", "."}, "\"-E\" is not followed by a double"},
    {{"a.fa", "-E", "1e11"}, "\"-E\" is followed by a double outside the range"},
    {{"a.fa", "-E"}, "\"-E\" found without argument"},
    // -L
    {{"a.fa", "-L", "1"}, "\"-L\" is not followed by an <real>,<real>"},
    {{"a.fa", "-L", "0.1,nan"}, "\"-L\" is not followed by an <real>,<real>"},
    {{"a.fa", "-L", "1e400,1"}, "\"-L\" is not followed by an <real>,<real>"},
    {{"a.fa", "-L", "0,1"}, "\"-L\" is followed by integers outside the range"},
    {{"a.fa", "--Lambda", "1,2e9"}, "\"--Lambda\" is followed by integers outside the range"},
    {{"a.fa", "-L"}, "\"-L\" found without argument"},
    // -W, -w
    {{"a.fa", "-W", "100"}, "\"-W\" is not followed by an <int>,<int>"},
    {{"a.fa", "--Windows", "-1,5"}, "\"--Windows\" is followed by integers  outside the range"},
    {{"a.fa", "-W", "1,2147483648"}, "\"-W\" is followed by integers  outside the range"},
    {{"a.fa", "-W", "1,99999999999999999999"}, "\"-W\" is not followed by an <int>,<int>"},
    {{"a.fa", "-w", "-1"}, "\"-w\" is followed by a double outside the range"},
    {{"a.fa", "--window", "2e16"}, "\"--window\" is followed by a double outside the range"},
    // -p
    {{"a.fa", "-p"}, "\"-p\" found without motif"},
    {{"a.fa", "-p", "---"}, " pattern \"---\"  doesn't have any \"#\" or \"@\" symbol"},
    {{"a.fa", "--pattern", ""}, " pattern \"\"  doesn't have any \"#\" or \"@\" symbol"},
    {{"a.fa", "-p", many_patterns(33)}, " pattern \"-p\" has too many seeds", "", false},
    // -c, -e, -t
    {{"a.fa", "-c", "3"}, "\"-c\" is followed by an integer outside the range"},
    {{"a.fa", "--hitcriterion", "0"}, "\"--hitcriterion\" is followed by an integer outside the range"},
    {{"a.fa", "-e", "6.5"}, "\"-e\" is followed by a double outside the range"},
    {{"a.fa", "--entropy", "x"}, "\"--entropy\" is not followed by a double"},
    {{"a.fa", "-t", "-0.1"}, "\"-t\" is followed by a double outside the range"},
    {{"a.fa", "--trim", "1e101"}, "\"--trim\" is followed by a double outside the range"},
    // -m, -a, -i
    {{"a.fa", "-m", "100"}, "\"-m\" is followed by an integer outside the range"},
    {{"a.fa", "--mutations"}, "\"--mutations\" found without argument"},
    {{"a.fa", "-a", "0"}, "\"-a\" is followed by an integer outside the range"},
    {{"a.fa", "--alpha", "100"}, "\"--alpha\" is followed by an integer outside the range"},
    {{"a.fa", "-i", "101"}, "\"-i\" is followed by an integer outside the range"},
    {{"a.fa", "--indels", "-1"}, "\"--indels\" is followed by an integer outside the range"},
    // -P
    {{"a.fa", "-P", "0"}, "\"-P\" is followed by an integer outside the range"},
    {{"a.fa", "--threads", "-2"}, "\"--threads\" is followed by an integer outside the range"},
    {{"a.fa", "-P", "2x"}, "\"-P\" is not followed by an integer or by an integer outside the range"},
    {{"a.fa", "--threads"}, "\"--threads\" found without argument"},
    // --shard
    {{"a.fa", "--shard", "0/3"}, "\"--shard\" is followed by integers outside the range (1 <= K <= N <= 1000000)"},
    {{"a.fa", "--shard", "4/3"}, "\"--shard\" is followed by integers outside the range (1 <= K <= N <= 1000000)"},
    {{"a.fa", "--shard", "2"}, "\"--shard\" is not followed by <int>/<int> (shard K of N)"},
    {{"-", "--shard", "1/2"}, "\"--shard\" needs named input files, not \"-\" (the merge reads them again)"},
    // -C warnings come before a later error
    {{"a.fa", "-C", "-6", "-q"},
     "\"-q\" is not a valid argument",
     "* Warning : \"match costs are converted into positive value\" \n"},
    {{"a.fa", "-C", "5,4", "-q"},
     "\"-q\" is not a valid argument",
     "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n"},
};

TEST_F(CommandLine, ErrorsPrintMessageAndUsageAndExitOne) {
  for (const ErrorCase& c : kErrorCases) {
    // Cut to 200 characters, since the rows with kLong and kLongest would otherwise print over
    // 16000 letters with each failure.
    SCOPED_TRACE(join(c.args).substr(0, 200));
    const blackbox::Result r = run(c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    // The usage text, like the message, belongs on standard error; standard output is kept for
    // results.
    EXPECT_EQ(r.out, "");
    const std::string head = c.before + "** ERROR:\n  " + c.message + "\n";
    // An ASSERT, as substr(head.size()) below throws when the output is shorter than the expected
    // head. It ends the whole test, so the rows after a failing one are not run.
    ASSERT_GE(r.err.size(), head.size()) << r.err;
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    const std::string rest = r.err.substr(head.size());
    // With changed values only the first line of the usage is compared, 10 characters with its
    // line end.
    if (c.default_usage) EXPECT_EQ(rest, kUsage);
    else EXPECT_EQ(rest.substr(0, 10), "*  usage:\n");
  }
}

// Help reports the values in force when -h is read, so options placed before it show up in the
// text and words after it are not looked at: "-h -q" succeeds although -q is not a valid argument.
TEST_F(CommandLine, HelpPrintsUsageWithCurrentValues) {
  struct HelpCase {
    std::vector<std::string> args;
    // Pairs of built-in text and expected text, applied in order.
    std::vector<std::pair<std::string, std::string>> changes;  // usage lines that differ
  };
  // The text shows values as parsed, not as typed: +12 prints as 12, 1e-5 as 1e-05 and -e 0 as
  // 0.00. Seeds come back with '_' written as '-' and, in both rows here, the shorter one first,
  // so "#_@_,##" reads "##,#-@-". An empty list of changes means the built-in text.
  const std::vector<HelpCase> cases = {
      {{"-h"}, {}},
      {{"--help"}, {}},
      {{"a.fa", "-h", "-q"}, {}},
      {{"-h", "-v"}, {}},
      {{"-X", "50", "-h"}, {{"(default 25)", "(default 50)"}}},
      {{"-X", "+12", "-h"}, {{"(default 25)", "(default 12)"}}},
      {{"-p", "#_@_,##", "-h"}, {{"(default  \"###-#@-##@##,###--#-#--#-###\")", "(default  \"##,#-@-\")"}}},
      {{"-p", "##,@", "--help"}, {{"(default  \"###-#@-##@##,###--#-#--#-###\")", "(default  \"@,##\")"}}},
      {{"-E", "1e-5", "-e", "0", "-t", "2", "-O", "7", "-S", "3", "-T", "0", "-c", "1", "-a", "1", "-i", "0", "-m",
        "0", "-W", "100,50", "-w", "0.5", "-h"},
       {{"(default 10)", "(default 1e-05)"},
        {"(default 2.80)", "(default 0.00)"},
        {"(default 0.001)", "(default 2)"},
        {"(default 1000000)", "(default 7)"},
        {"file (default 0)", "file (default 3)"},
        {"(default 16 bp)", "(default 0 bp)"},
        {"a hit (default 2)", "a hit (default 1)"},
        {"(default 5%)", "(default 1%)"},
        {"(default 8%)", "(default 0%)"},
        {"(default 25%)", "(default 0%)"},
        {"<64,65536>", "<100,50>"},
        {"(default 16)\n", "(default 0.5)\n"}}},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    std::string expected = kUsage;
    // Each change searches the text left by the earlier ones, so `from` must be unique at that
    // point. In the long row -t has already produced a "(default 2)" when the -c change is made;
    // the words "a hit" in front keep the two apart.
    for (const auto& [from, to] : c.changes) expected = replaced(expected, from, to);
    const blackbox::Result r = run(c.args);
    // Asking for help is a success, unlike the same usage text after an error, which comes with
    // status 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
  }
}

TEST_F(CommandLine, VersionEndsTheRunAtOnce) {
  // Whichever of -v and -h comes first wins: "-v -h" prints the version, while "-h -v" in the help
  // test prints the usage. The other rows show that a missing file or a bad -d value after -v goes
  // unreported.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-v"}, {"--version"}, {"-v", "missing.fa"}, {"a.fa", "-v", "-d", "9"}, {"-v", "-h"}}) {
    SCOPED_TRACE(join(args));
    const blackbox::Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The whole of standard error, so this string has to follow every change of the program's
    // version.
    EXPECT_EQ(r.err, "version 1.14\n");
  }
}

// The -o files are opened only once the command line has been read: a
// refused command line touches none of them.
TEST_F(CommandLine, OutputFileIsLeftAloneByARefusedCommandLine) {
  dir_.write("old.txt", "previous result\n");
  // The bad -d value stands last, so both -o options have been read by the time the error is met.
  // One names an existing file, which could be emptied, the other a new one, which could be
  // created.
  const blackbox::Result r = run({"a.fa", "-o", "old.txt", "-o", "new.txt", "-d", "9"});
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 can match only at the start, which makes this a prefix test: no warning
  // may come before the error.
  EXPECT_EQ(r.err.rfind("** ERROR:\n  \"-d\" is followed by an integer outside the range\n", 0), 0u) << r.err;
  EXPECT_EQ(dir_.read("old.txt"), "previous result\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("new.txt")));
}

}  // namespace
