/*
 * Runs CreateData and CreateDataFromBytes on small hand-made texts, on generated texts of several
 * megabytes and on broken input, and compares the letters, chunk tables, counters and standard
 * error with what is expected. Loads that should succeed go through loaded_by, which copies the
 * loader's output into a Loaded and frees it, so that two loads can be compared as values. Loads
 * that should fail go through load_only or load_bytes_only inside EXPECT_EXIT, because the loader
 * reports an error by ending the process with status 1. A few cases are written out by hand in
 * tables; others take one load as the reference for another form of the same text, such as gzip,
 * FASTQ, a pipe or a shifted position. Since the path shows up in warnings and in the names of
 * chunks without a header, those comparisons first rewrite it in the reference.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/letter_codes.h"
#include "sequences/loader.h"
#include "support/blackbox.h"
#include "support/gzip_writer.h"

namespace {

// Inputs are sized from this so that they cross block edges. Nothing here checks it against the
// loader: with a different block size there, BlockEdgesDoNotChangeTheResult could still pass
// without touching an edge.
constexpr size_t kBlock = size_t{1} << 20;  // the loader's read block

// A load as plain values, independent of the loader's buffers. Both counter arrays must start at
// zero, because the loader adds to what it is given.
struct Loaded {
  std::string letters;  // data as letters (code 0 reads as 'A')
  int64_t size = 0;
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  std::vector<int64_t> starts;
  std::vector<int64_t> nucleotides = std::vector<int64_t>(4, 0);
  std::vector<int64_t> triplets = std::vector<int64_t>(64, 0);
  std::string err;
};

// Takes in `err` too, so equal loads also gave the same warnings in the same order. Loads from
// different paths need renamed() or replace_all first.
bool operator==(const Loaded& a, const Loaded& b) {
  return a.letters == b.letters && a.size == b.size && a.names == b.names && a.sizes == b.sizes &&
         a.starts == b.starts && a.nucleotides == b.nucleotides && a.triplets == b.triplets && a.err == b.err;
}

// For death tests, whose standard error GoogleTest captures itself.
void load_only(const std::string& path) {
  // Nothing is freed, as the call is expected to end the process. If it returns instead, the
  // EXPECT_EXIT around it fails because its statement did not exit.
  int8_t* data = nullptr;
  int64_t size = 0;
  int64_t nucleotides[4] = {};
  int64_t triplets[64] = {};
  CreateData(path.c_str(), &data, &size, nullptr, nullptr, nullptr, nullptr, nucleotides, triplets);
}

// The in-memory twin of load_only, with `name` in place of the path in messages.
void load_bytes_only(const std::string& name, const std::string& bytes) {
  int8_t* data = nullptr;
  int64_t size = 0;
  int64_t nucleotides[4] = {};
  int64_t triplets[64] = {};
  CreateDataFromBytes(name.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &data, &size,
                      nullptr, nullptr, nullptr, nullptr, nucleotides, triplets);
}

// The loader's tables as a Loaded, freed; `err` is what it wrote meanwhile.
template <typename Call>
Loaded loaded_by(Call&& call) {
  // `call` gets eight pointers in the order of the parameters that CreateData and
  // CreateDataFromBytes share after their input, so one lambda with a parameter pack can pass them
  // on to either.
  int8_t* data = nullptr;
  int64_t size = 0;
  int64_t count = 0;
  char** names = nullptr;
  int64_t* sizes = nullptr;
  int64_t* starts = nullptr;
  Loaded out;
  // GoogleTest allows one capture of standard error at a time, so this helper must not run inside
  // another capture or a death test.
  testing::internal::CaptureStderr();
  call(&data, &size, &count, &names, &sizes, &starts, out.nucleotides.data(), out.triplets.data());
  out.err = testing::internal::GetCapturedStderr();
  out.size = size;
  // Walks all `size` bytes, not just those that belong to chunks. In the case
  // LettersBeforeFirstHeaderOverwritten size is 6 while the only chunk holds 2 letters, and the
  // remaining bytes are compared as well.
  for (int64_t i = 0; i < size; ++i) out.letters += kLetterTable[data[i]];
  for (int64_t k = 0; k < count; ++k) {
    out.names.emplace_back(names[k]);
    out.sizes.push_back(sizes[k]);
    out.starts.push_back(starts[k]);
    // Each name is an allocation of its own and goes once it is copied; the arrays themselves are
    // freed after the loop.
    std::free(names[k]);
  }
  std::free(data);
  std::free(names);
  std::free(sizes);
  std::free(starts);
  return out;
}

// Loads a file that is expected to be accepted; an error would end the whole test program.
Loaded load(const std::string& path) {
  return loaded_by([&](auto... tables) { CreateData(path.c_str(), tables...); });
}

// The same from bytes in memory, `name` standing for the path.
Loaded load_bytes(const std::string& name, const std::string& bytes) {
  return loaded_by([&](auto... tables) {
    CreateDataFromBytes(name.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), tables...);
  });
}

// The search goes on behind the inserted text, which matters when `to` contains `from`: turning
// "in.fa" into "in.fa.gz" would otherwise find the same place again without end. `from` must not
// be empty.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Builds the loader's warning independently, so a change of its wording has to be made here too.
// The message must fit the buffer, because snprintf returns the full length even when it cuts the
// text.
std::string warning(const std::string& path, unsigned char byte, long line, long column) {
  char buffer[2048];
  const int n = std::snprintf(buffer, sizeof buffer,
                              "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, column %ld "
                              "(ignored and not reported anymore on this file)\n",
                              path.c_str(), byte, static_cast<unsigned>(byte), line, column);
  // The explicit length keeps a zero byte printed by %c, which the case NulByteIsReported needs; a
  // string made from the bare pointer would end there. The %2X pads with a blank, so that byte
  // reads "0x 0".
  return std::string(buffer, static_cast<size_t>(n));
}

// The whole standard error of a death test, matched literally.
std::string exactly(const std::string& text) {
  // Puts a backslash before characters that are special in a regular expression and anchors both
  // ends: "a.b" becomes "^a\.b$". Without the anchors, extra output before or after the message
  // would go unnoticed.
  std::string pattern = "^";
  for (char c : text) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// A warning expected on standard error. Lines and columns count from 1, and the byte is unsigned
// so that 0xe9 prints as E9 and not as a sign-extended value.
struct Warning {
  unsigned char byte;
  long line;
  long column;
};

// Expected values derived by hand and checked with an independent Python
// reading of the rules. "PATH" stands for the fixture's path.
struct LoaderCase {
  // Doubles as the test's name in the suite, so it must be unique and made of letters and digits.
  const char* label;
  std::string content;
  std::string letters;  // all `size` letters, unwritten bytes as 'A' (code 0)
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  std::vector<int64_t> starts;
  std::vector<int64_t> nucleotides;
  // With A, C, G, T as 0 to 3, ACG is 16*0 + 4*1 + 2 = 6 and CGT is 16*1 + 4*2 + 3 = 27. Triplets
  // not listed must be counted 0 times.
  std::vector<std::pair<int, int64_t>> triplets;  // index 16a + 4b + c, count
  std::vector<Warning> warnings;
};

const LoaderCase kCases[] = {
    {"NoHeaderIsOneChunkNamedByPath", "ACGT\nacgu\n", "ACGTacgu", {"PATH"}, {8}, {0}, {2, 2, 2, 2},
     {{6, 2}, {27, 2}, {44, 1}, {49, 1}}, {}},
    {"ThreeHeaderForms", ">one\nAC\n#two\nGT\n:three\nNN\n", "ACGTNN", {"one", "two", "three"}, {2, 2, 2},
     {0, 2, 4}, {1, 1, 1, 1}, {}, {}},
    {"BlanksAndTabsInNameBecomeUnderscores", "> a b\tc\nACGT\n", "ACGT", {"_a_b_c"}, {4}, {0}, {1, 1, 1, 1},
     {{6, 1}, {27, 1}}, {}},
    {"HeaderCharactersAndInvalidBytesInsideNameKept", ">a>b X\nAC\n", "AC", {"a>b_X"}, {2}, {0}, {1, 1, 0, 0}, {},
     {}},
    {"TwoHeadersInARowKeepTheSecond", ">x\n>y\nACG\n", "ACG", {"y"}, {3}, {0}, {1, 1, 1, 0}, {{6, 1}}, {}},
    {"EmptyHeaderInTheMiddleDropped", ">a\nAC\n>b\n>c\nGT\n", "ACGT", {"a", "c"}, {2, 2}, {0, 2},
     {1, 1, 1, 1}, {}, {}},
    {"HeaderAtTheEndDropped", ">x\nAC\n>z\n", "AC", {"x"}, {2}, {0}, {1, 1, 0, 0}, {}, {}},
    {"HeaderAtTheEndWithoutLineEnd", ">a\nAC\n>b", "AC", {"a"}, {2}, {0}, {1, 1, 0, 0}, {}, {}},
    // The four G's count, but only two of them stay in data, after chunk a.
    {"LettersBeforeFirstHeaderOverwritten", "GGGG\n>a\nAC\n", "ACGGAA", {"a"}, {2}, {0}, {1, 1, 4, 0},
     {{42, 2}}, {}},
    {"SingleHeaderAfterAllLettersNamedByPath", "ACGT\n>a\n", "ACGT", {"PATH"}, {4}, {0}, {1, 1, 1, 1},
     {{6, 1}, {27, 1}}, {}},
    {"AmbiguityLetterInsideTriplet", ">s\nACNGTA\n", "ACNGTA", {"s"}, {6}, {0}, {2, 1, 1, 1},
     {{6, 1}, {27, 1}, {44, 1}}, {}},
    {"TripletsSpanLinesNotChunks", ">s\nAC\nG T\n>t\nGTA\n", "ACGTGTA", {"s", "t"}, {4, 3}, {0, 4},
     {2, 1, 2, 2}, {{6, 1}, {27, 1}, {44, 1}}, {}},
    {"LowercaseKeepsCodesAndUCountsAsT", ">s\nacgtUu\n", "acgtUu", {"s"}, {6}, {0}, {1, 1, 1, 3},
     {{6, 1}, {27, 1}, {47, 1}, {63, 1}}, {}},
    {"CarriageReturnLineFeedCountsTwoLines", ">a\r\nAC\r\nX\r\n", "AC", {"a"}, {2}, {0}, {1, 1, 0, 0}, {},
     {{'X', 5, 1}}},
    {"EachInvalidByteReportedOnce", "ACGT\nX\nAXZ\nX\n", "ACGTA", {"PATH"}, {5}, {0}, {2, 1, 1, 1},
     {{6, 1}, {27, 1}, {44, 1}}, {{'X', 2, 1}, {'Z', 3, 3}}},
    {"BlanksMoveTheColumn", "A \tX\n", "A", {"PATH"}, {1}, {0}, {1, 0, 0, 0}, {}, {{'X', 1, 4}}},
    {"NulByteIsReported", std::string("AC\0G\n", 5), "ACG", {"PATH"}, {3}, {0}, {1, 1, 1, 0}, {{6, 1}},
     {{0, 1, 3}}},
    {"HighByteIsReported", "AC\xe9G\xe9\n", "ACG", {"PATH"}, {3}, {0}, {1, 1, 1, 0}, {{6, 1}}, {{0xe9, 1, 3}}},
    // A UTF-8 byte-order mark is no part of the text: columns start after it.
    {"ByteOrderMarkSkipped", "\xef\xbb\xbf>a b\nAC\n", "AC", {"a_b"}, {2}, {0}, {1, 1, 0, 0}, {}, {}},
    {"ByteOrderMarkTakesNoColumn", "\xef\xbb\xbf" "AX\n", "A", {"PATH"}, {1}, {0}, {1, 0, 0, 0}, {}, {{'X', 1, 2}}},
    // FASTQ: names from the '@' lines, letters from the sequence lines;
    // quality lines may start with '@' or '+'.
    {"FastqRecords", "@r1 x\nACGT\n+\nIIII\n@r2\nGG\n+r2\n@@\n", "ACGTGG", {"r1_x", "r2"}, {4, 2}, {0, 4},
     {1, 1, 3, 1}, {{6, 1}, {27, 1}}, {}},
    {"FastqMultiLineRecords", "@a\nAC\nGT\n+\n+I\n@I\n@b\nGG\n+\nII\n", "ACGTGG", {"a", "b"}, {4, 2}, {0, 4},
     {1, 1, 3, 1}, {{6, 1}, {27, 1}}, {}},
    {"FastqCrLf", "@a\r\nACGT\r\n+\r\nIIII\r\n", "ACGT", {"a"}, {4}, {0}, {1, 1, 1, 1}, {{6, 1}, {27, 1}}, {}},
    {"FastqInvalidByteWarnedAtItsLine", "@a\nAXC\n+\nIII\n", "AC", {"a"}, {2}, {0}, {1, 1, 0, 0}, {},
     {{'X', 2, 2}}},
    {"FastqEmptyRecordReplacedByTheNext", "@a\n+\n\n@b\nAC\n+\nII\n", "AC", {"b"}, {2}, {0}, {1, 1, 0, 0}, {}, {}},
    {"FastqAfterEmptyLinesWithoutLastLineEnd", "\n\n@a\nAC\n+\nII", "AC", {"a"}, {2}, {0}, {1, 1, 0, 0}, {}, {}},
    {"ByteOrderMarkBeforeFastq", "\xef\xbb\xbf@a\nAC\n+\nII\n", "AC", {"a"}, {2}, {0}, {1, 1, 0, 0}, {}, {}},
};

// GoogleTest finds this by argument lookup and prints the label for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.label; }

class LoaderTable : public testing::TestWithParam<LoaderCase> {};

// Checks field by field rather than with operator==, so that a failure shows which part of the
// load differs.
TEST_P(LoaderTable, Loads) {
  const LoaderCase& c = GetParam();
  blackbox::ScratchDir dir;
  dir.write("in.fa", c.content);
  const std::string path = dir.file("in.fa");
  const Loaded got = load(path);

  EXPECT_EQ(got.size, static_cast<int64_t>(c.letters.size()));
  EXPECT_EQ(got.letters, c.letters);
  std::vector<std::string> names;
  // The real path is known only after the scratch directory exists, hence the placeholder in the
  // table.
  for (const std::string& n : c.names) names.push_back(n == "PATH" ? path : n);
  EXPECT_EQ(got.names, names);
  EXPECT_EQ(got.sizes, c.sizes);
  EXPECT_EQ(got.starts, c.starts);
  EXPECT_EQ(got.nucleotides, c.nucleotides);
  // Expands the sparse list to all 64 counters, so a triplet counted by mistake fails the test
  // too.
  std::vector<int64_t> triplets(64, 0);
  for (auto [index, count] : c.triplets) triplets[index] = count;
  EXPECT_EQ(got.triplets, triplets);
  std::string err;
  for (const Warning& w : c.warnings) err += warning(path, w.byte, w.line, w.column);
  EXPECT_EQ(got.err, err);
}

// Text handed in (the library) follows the same rules as a file, its name
// standing in for the path in names and warnings.
TEST_P(LoaderTable, FromBytesLoadsLikeTheFile) {
  // The path itself is handed in as the name, so both loads can be compared without renaming.
  const LoaderCase& c = GetParam();
  blackbox::ScratchDir dir;
  dir.write("in.fa", c.content);
  const std::string path = dir.file("in.fa");
  EXPECT_TRUE(load_bytes(path, c.content) == load(path));
}

// The load with every mention of the path `from` made `to`.
Loaded renamed(Loaded loaded, const std::string& from, const std::string& to) {
  // Warnings hold the path inside a longer text and need a substring replacement, while a chunk
  // name is changed only if it is the whole path. `loaded` is a copy, so the reference can be used
  // again.
  loaded.err = replace_all(loaded.err, from, to);
  for (std::string& name : loaded.names)
    if (name == from) name = to;
  return loaded;
}

// gzip data, in one member or in members of three bytes each, loads as the
// plain text does, from a file and from memory.
TEST_P(LoaderTable, GzipLoadsLikeThePlainText) {
  const LoaderCase& c = GetParam();
  blackbox::ScratchDir dir;
  dir.write("in.fa", c.content);
  const Loaded plain = load(dir.file("in.fa"));
  // Three-byte members make lines, headers and even a byte-order mark run across member ends, so
  // state has to carry over from one member to the next.
  for (const std::string& packed : {gzip_writer::member(c.content), gzip_writer::members(c.content, 3)}) {
    dir.write("in.fa.gz", packed);
    const std::string path = dir.file("in.fa.gz");
    const Loaded expected = renamed(plain, dir.file("in.fa"), path);
    EXPECT_TRUE(load(path) == expected);
    EXPECT_TRUE(load_bytes(path, packed) == expected);
  }
}

// Each row of kCases runs through all three TEST_P bodies of LoaderTable.
INSTANTIATE_TEST_SUITE_P(Rules, LoaderTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoaderCase>& info) { return info.param.label; });

TEST(Loader, NameCutAt1024Characters) {
  blackbox::ScratchDir dir;
  // The header line is longer than the name limit, and what is cut off must be dropped instead of
  // being read as sequence. The size of 4 for the first chunk shows this, since 'n' would be a
  // valid letter.
  dir.write("in.fa", std::string(">") + std::string(1500, 'n') + " tail\nACGT\n>b\nA\n");
  const Loaded got = load(dir.file("in.fa"));
  ASSERT_EQ(got.names.size(), 2u);
  EXPECT_EQ(got.names[0], std::string(1024, 'n'));
  EXPECT_EQ(got.names[1], "b");
  EXPECT_EQ(got.sizes, (std::vector<int64_t>{4, 1}));
}

// "ACG" holds one A, one C, one G and the single triplet 6, so 10, 20, 30 rise by one, 40 stays,
// and the 5 becomes 6.
TEST(Loader, CountsAreAddedToTheGivenCounters) {
  blackbox::ScratchDir dir;
  dir.write("in.fa", "ACG\n");
  int64_t nucleotides[4] = {10, 20, 30, 40};
  int64_t triplets[64] = {};
  triplets[6] = 5;
  int8_t* data = nullptr;
  int64_t size = 0;
  // The chunk outputs are optional.
  EXPECT_EQ(CreateData(dir.file("in.fa").c_str(), &data, &size, nullptr, nullptr, nullptr, nullptr, nucleotides,
                       triplets),
            0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::vector<int64_t>(nucleotides, nucleotides + 4), (std::vector<int64_t>{11, 21, 31, 40}));
  EXPECT_EQ(triplets[6], 6);
  std::free(data);
}

// Structures that straddle a read block must load as they do alone: the
// snippet is placed after a filler chunk so that it starts at every offset
// around the block edge.
TEST(Loader, BlockEdgesDoNotChangeTheResult) {
  // The first snippet packs CR LF, a name with blanks, a tab, two invalid bytes and a second
  // header into 32 bytes. The second has a name beyond the 1024-character limit, so the cut itself
  // can meet a block edge.
  const std::string snippets[] = {
      "> s n\r\nAC GT\tNX\r\nacgZ\n#t\r\nuU\nGA\n",
      std::string(">") + std::string(1100, 'q') + "\nACGT\n",
  };
  blackbox::ScratchDir dir;
  const std::string path = dir.file("in.fa");
  for (const std::string& snippet : snippets) {
    dir.write("in.fa", snippet);
    const Loaded alone = load(path);
    // `back` is how many bytes of the snippet lie before the block edge: 0 starts it exactly on
    // the edge, its full size ends it there. The 32-byte snippet is tried at each offset; the
    // 1107-byte one at 0 to 40 and then in steps of 97, which keeps the number of megabyte loads
    // down.
    for (size_t back = 0; back <= snippet.size(); back += (back < 40 || snippet.size() - back < 40) ? 1 : 97) {
      SCOPED_TRACE(back);
      // ">f\n" + filler + "\n" puts the snippet at offset filler + 4.
      const size_t filler = kBlock - back - 4;
      dir.write("in.fa", std::string(">f\n") + std::string(filler, 'A') + "\n" + snippet);
      const Loaded got = load(path);

      // The expected load is the snippet's own load with chunk "f" put in front: starts move by
      // the filler's length, while the sizes and names of the snippet's chunks stay as they were.
      Loaded expected = alone;
      const auto shift = static_cast<int64_t>(filler);
      expected.letters = std::string(filler, 'A') + alone.letters;
      expected.size += shift;
      expected.names.insert(expected.names.begin(), "f");
      expected.sizes.insert(expected.sizes.begin(), shift);
      for (int64_t& s : expected.starts) s += shift;
      expected.starts.insert(expected.starts.begin(), 0);
      expected.nucleotides[0] += shift;
      // A run of n letters holds n - 2 triplets. No further ones arise at the join, because
      // triplets stop at a chunk's end.
      expected.triplets[0] += shift - 2;  // AAA
      // Two lines precede the snippet.
      expected.err.clear();
      // Reads the byte, line and column back out of each warning and writes it anew two lines
      // further down; the column is unaffected. The search starts at the hexadecimal form, so the
      // raw character printed before it need not be parsed.
      for (const char* line = alone.err.c_str(); *line != '\0';) {
        unsigned byte = 0;
        long at_line = 0;
        long column = 0;
        const char* tail = std::strstr(line, "(\"0x");
        ASSERT_NE(tail, nullptr);
        ASSERT_EQ(std::sscanf(tail, "(\"0x%2X\") on line %ld, column %ld", &byte, &at_line, &column), 3);
        expected.err += warning(path, static_cast<unsigned char>(byte), at_line + 2, column);
        line = std::strchr(line, '\n') + 1;
      }
      EXPECT_TRUE(got == expected);
    }
  }
}

// A few megabytes of every kind of line: letters of both cases, blanks,
// invalid bytes, CR LF and LF ends, empty and repeated headers.
std::string random_fasta(unsigned seed, size_t bytes) {
  // The fixed seed gives the same text on each run, so a failure can be repeated. The result may
  // be longer than `bytes`, as the last line is finished.
  std::mt19937 random(seed);
  std::string out;
  const std::string junk = "XZ*-.0\x01\xff";
  while (out.size() < bytes) {
    const unsigned kind = random() % 20;
    if (kind == 0) {
      // About one line in twenty is a header. Numbers below 1000 make names repeat, and two
      // headers in a row give empty chunks that the loader has to drop.
      out += ">h" + std::to_string(random() % 1000) + " x\t" + std::string(random() % 3, 'y');
    } else {
      // A length of 0 leaves an empty line.
      const size_t length = random() % 120;
      for (size_t i = 0; i < length; ++i) {
        // Out of 100 draws, about 60 give one of the first four codes, 30 one of the four codes 16
        // higher, 5 any of the 32 letters, 3 a blank and 2 a junk byte.
        const unsigned r = random() % 100;
        if (r < 90) out += kLetterTable[random() % 4 + (r < 60 ? 0 : 16)];
        else if (r < 95) out += kLetterTable[random() % 32];
        else if (r < 98) out += ' ';
        else out += junk[random() % junk.size()];
      }
    }
    out += (random() % 4 == 0) ? "\r\n" : "\n";
  }
  return out;
}

// Streams that cannot be rewound are kept in memory by the first pass and
// must give exactly what the same bytes give from a regular file.
TEST(Loader, StreamsThatCannotSeekLoadLikeAFile) {
  // More than three read blocks, so what the first pass keeps in memory spans several of them.
  const std::string content = random_fasta(7, 3 * kBlock + 12345);
  blackbox::ScratchDir dir;
  dir.write("in.fa", content);
  const Loaded from_file = load(dir.file("in.fa"));
  // Guards the test itself: without many headers and at least one warning in the text, equal loads
  // would prove little.
  ASSERT_GT(from_file.names.size(), 100u);
  ASSERT_FALSE(from_file.err.empty());

  // write may take only part of the data, so the loop continues from `done`. Closing the
  // descriptor is what tells the reader that the stream has ended.
  auto feed = [&content](int fd) {
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  };

  {  // a named FIFO
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs a
    // thread of its own while this one runs the load.
    std::thread writer([&] { feed(open(fifo.c_str(), O_WRONLY)); });
    const Loaded got = load(fifo);
    writer.join();
    Loaded expected = from_file;
    expected.err = replace_all(from_file.err, dir.file("in.fa"), fifo);
    EXPECT_TRUE(got == expected);
  }
  {  // an anonymous pipe, as process substitution hands it over
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The text is far larger than a pipe's buffer; written from this thread before the load, it
    // would block forever.
    std::thread writer([&] { feed(fds[1]); });
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    const Loaded got = load(path);
    writer.join();
    close(fds[0]);
    Loaded expected = from_file;
    expected.err = replace_all(from_file.err, dir.file("in.fa"), path);
    EXPECT_TRUE(got == expected);
  }
}

// run_edit is a plain function and cannot capture anything, so the edit with its captured state is
// kept in this global. One edit can be set at a time.
std::function<void(const char*)> g_edit;
void run_edit(const char* path) { g_edit(path); }

// Installs an edit that the loader runs between its two passes and removes the hook at the end of
// the scope, so later loads are undisturbed. The edit is stored before the hook is set, since
// run_edit calls whatever g_edit holds.
struct HookGuard {
  explicit HookGuard(std::function<void(const char*)> edit) {
    g_edit = std::move(edit);
    g_loader_between_passes = run_edit;
  }
  ~HookGuard() { g_loader_between_passes = nullptr; }
};

// Mode "w" truncates and refills the same inode, so the loader's open descriptor sees the new
// content. This is the opposite of the rename test, where the opened file stays as it was.
void overwrite(const char* path, const std::string& content) {
  FILE* f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// A file replaced by rename keeps the inode the loader has open, so both
// passes read the same bytes and the load is sound.
TEST(Loader, FileRenamedOverBetweenPassesLoadsTheOpenedOne) {
  blackbox::ScratchDir dir;
  dir.write("in.fa", ">a\nACGT\n");
  dir.write("other.fa", ">b\nGG\n>c\nTTTTT\n");
  const std::string other = dir.file("other.fa");
  HookGuard hook([&other](const char* path) { ASSERT_EQ(std::rename(other.c_str(), path), 0); });
  const Loaded got = load(dir.file("in.fa"));
  EXPECT_EQ(got.letters, "ACGT");
  EXPECT_EQ(got.names, std::vector<std::string>{"a"});
}

// Half of the cases change the file's length. The others keep it at 17 bytes and alter only the
// number of letters or headers, so comparing sizes alone would not be enough: "GG XT" leaves 7
// letters instead of 8.
struct ChangeCase {
  const char* label;
  std::string after;  // content written over the file between the passes
};

// The first pass sees ">a\nACGT\n>b\nGG TT\n": 17 bytes, 8 letters, 2 headers.
const ChangeCase kChanges[] = {
    {"Grown", ">a\nACGT\n>b\nGG TT\nACGTACGT\n"},
    {"GrownByMoreThanABlock", ">a\nACGT\n>b\nGG TT\n" + std::string(3 * kBlock, 'C')},
    {"Shrunk", ">a\nACGT\n"},
    {"Emptied", ""},
    {"SameBytesOneLetterLess", ">a\nACGT\n>b\nGG XT\n"},
    {"SameBytesOneLetterMore", ">a\nACGT\n>b\nGGATT\n"},
    {"SameBytesOneHeaderMore", ">a\nACGT\n>b\nGG\n>T\n"},
    {"SameBytesOneHeaderLess", ">a\nACGT\nGG TT\n\n\n\n"},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class LoaderChanged : public testing::TestWithParam<ChangeCase> {};

TEST_P(LoaderChanged, IsRefused) {
  blackbox::ScratchDir dir;
  dir.write("in.fa", ">a\nACGT\n>b\nGG TT\n");
  const std::string path = dir.file("in.fa");
  const std::string after = GetParam().after;
  // The guard is created inside the statement, so the hook is set only in the child process. The
  // literal match also demands that the X brought in by SameBytesOneLetterLess draws no warning.
  EXPECT_EXIT(
      {
        HookGuard hook([&after](const char* p) { overwrite(p, after); });
        load_only(path);
      },
      testing::ExitedWithCode(1), exactly("* Error : file \"" + path + "\" changed while it was read\n"));
}

INSTANTIATE_TEST_SUITE_P(BetweenPasses, LoaderChanged, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.label; });

// An input that must be refused, with the complete standard error expected, including warnings
// that come before the error.
struct ErrorCase {
  const char* label;
  std::string content;
  std::string message;  // "PATH" stands for the path
};

const ErrorCase kErrors[] = {
    {"HeaderAtColumnTwo", "A>b\n", "* Error : file \"PATH\" : invalid header char '>' on line 1, column 2\n"},
    {"HeaderAfterBlank", " #x\n", "* Error : file \"PATH\" : invalid header char '#' on line 1, column 2\n"},
    {"HeaderLateOnCrLfLines", "AC\r\nG:\n", "* Error : file \"PATH\" : invalid header char ':' on line 3, column 2\n"},
    {"ZeroBytes", "", "* Error : empty file \"PATH\"\n"},
    {"HeadersOnly", "\n>a\n>b\n", "* Error : empty file \"PATH\"\n"},
    {"InvalidBytesOnly", "XX\n",
     "* Warning : file \"PATH\" : invalid character 'X' (\"0x58\") on line 1, column 1 (ignored and not reported "
     "anymore on this file)\n* Error : empty file \"PATH\"\n"},
    {"FastqQualityShort", "@r1\nACGT\n+\nIII\n",
     "* Error : file \"PATH\" : broken FASTQ record on line 1: the file ends inside this record\n"},
    {"FastqNoQuality", "@r1\nACGT\n",
     "* Error : file \"PATH\" : broken FASTQ record on line 1: the file ends inside this record\n"},
    {"FastqQualityLong", "\xef\xbb\xbf@r1\nACGT\n+\nIIIII\n",
     "* Error : file \"PATH\" : broken FASTQ record on line 4: more quality characters than letters\n"},
    {"FastqNoPlusLine", "@r1\nACGT\n@r2\nAC\n+\nII\n",
     "* Error : file \"PATH\" : broken FASTQ record on line 3: '@', '>', '#' or ':' in a sequence line (no '+' "
     "line?)\n"},
    {"FastqLettersBetweenRecords", "@r1\nACGT\n+\nIIII\nACGT\n",
     "* Error : file \"PATH\" : broken FASTQ record on line 5: a record must start with '@'\n"},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class LoaderErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(LoaderErrors, ExitWithStatusOne) {
  blackbox::ScratchDir dir;
  dir.write("in.fa", GetParam().content);
  const std::string path = dir.file("in.fa");
  EXPECT_EXIT(load_only(path), testing::ExitedWithCode(1), exactly(replace_all(GetParam().message, "PATH", path)));
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderErrors, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.label; });

// Headers alone are refused with the same message as no bytes at all.
TEST(LoaderBytes, EmptyTextIsRefused) {
  EXPECT_EXIT(load_bytes_only("handed", ""), testing::ExitedWithCode(1),
              exactly("* Error : empty file \"handed\"\n"));
  EXPECT_EXIT(load_bytes_only("handed", ">a\n>b\n"), testing::ExitedWithCode(1),
              exactly("* Error : empty file \"handed\"\n"));
}

// The number in the message is Linux's errno, here ENOENT.
TEST(LoaderOpen, MissingFile) {
  blackbox::ScratchDir dir;
  const std::string path = dir.file("gone.fa");
  EXPECT_EXIT(load_only(path), testing::ExitedWithCode(1),
              exactly("* Error : unable to open \"" + path + "\": errno = 2 \n"));
}

// Errno 21 is EISDIR.
TEST(LoaderOpen, Directory) {
  blackbox::ScratchDir dir;
  EXPECT_EXIT(load_only(dir.path()), testing::ExitedWithCode(1),
              exactly("* Error : unable to open \"" + dir.path() + "\": errno = 21 \n"));
}

TEST(LoaderOpen, Unreadable) {
  blackbox::ScratchDir dir;
  dir.write("in.fa", ">a\nACGT\n");
  const std::string path = dir.file("in.fa");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Lets the ordinary user pass through the directory, so that errno 13 (EACCES) comes from the
  // file's own mode and not from the directory.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        // Root reads anything: drop to an ordinary user in the child.
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(3);
        load_only(path);
      },
      testing::ExitedWithCode(1), exactly("* Error : unable to open \"" + path + "\": errno = 13 \n"));
}

// /proc/self/mem opens as a regular file, but reading at offset 0 fails
// with EIO: the load must stop rather than use half-read data.
TEST(LoaderOpen, ReadError) {
  EXPECT_EXIT(load_only("/proc/self/mem"), testing::ExitedWithCode(1),
              exactly("* Error : unable to read \"/proc/self/mem\": errno = 5 \n"));
}

// A stream of several megabytes in members that end at every kind of
// offset against the read blocks, from a file and through a pipe.
TEST(LoaderGzip, ManyMembersLoadLikeThePlainText) {
  // Members of 300007 plain bytes do not divide the block size evenly, so their ends drift against
  // the block edges.
  const std::string content = random_fasta(11, 3 * kBlock + 777);
  const std::string packed = gzip_writer::members(content, 300007);
  blackbox::ScratchDir dir;
  dir.write("in.fa", content);
  dir.write("in.fa.gz", packed);
  const Loaded plain = load(dir.file("in.fa"));
  ASSERT_GT(plain.names.size(), 100u);
  EXPECT_TRUE(load(dir.file("in.fa.gz")) == renamed(plain, dir.file("in.fa"), dir.file("in.fa.gz")));

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has to be fed from a second thread while load reads it; a partial write resumes at
  // `done`.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (size_t done = 0; done < packed.size();) {
      const ssize_t n = write(fd, packed.data() + done, packed.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  const Loaded got = load(fifo);
  writer.join();
  EXPECT_TRUE(got == renamed(plain, dir.file("in.fa"), fifo));
}

struct DamageCase {
  const char* label;
  std::function<std::string(const std::string&)> damage;  // applied to a valid member
  const char* message;  // regular expression after "* Error : file "PATH" : "
};

// XOR with a nonzero value is sure to change the byte. `s` is a copy, so the valid member stays
// intact.
std::string flip(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x55);
  return s;
}

// A gzip member ends in 8 bytes, the CRC-32 and then the length, 4 bytes each. Size - 6 therefore
// hits the checksum and size - 2 the length, and both are reported as a checksum mismatch. Byte 2
// of the header is the compression method, where only 8 (deflate) is in use. In SecondMemberCut
// the first member is whole, so the damage shows only after good data was read.
const DamageCase kDamages[] = {
    {"CutInTheHeader", [](const std::string& g) { return g.substr(0, 6); }, "compressed data cut short \\(truncated file\\?\\)"},
    {"CutInTheData", [](const std::string& g) { return g.substr(0, g.size() / 2); },
     "compressed data cut short \\(truncated file\\?\\)"},
    {"CutInTheTrailer", [](const std::string& g) { return g.substr(0, g.size() - 3); },
     "compressed data cut short \\(truncated file\\?\\)"},
    {"SecondMemberCut", [](const std::string& g) { return g + g.substr(0, 20); },
     "compressed data cut short \\(truncated file\\?\\)"},
    {"ChecksumWrong", [](const std::string& g) { return flip(g, g.size() - 6); },
     "corrupt compressed data near byte [0-9]+ \\(checksum mismatch\\)"},
    {"LengthWrong", [](const std::string& g) { return flip(g, g.size() - 2); },
     "corrupt compressed data near byte [0-9]+ \\(checksum mismatch\\)"},
    {"DataBroken", [](const std::string& g) { return flip(g, g.size() / 2); },
     "corrupt compressed data near byte [0-9]+ \\([a-z -]+\\)"},
    {"UnknownMethod", [](const std::string& g) { std::string s = g; s[2] = 7; return s; },
     "corrupt compressed data near byte [0-9]+ \\(unsupported compression method\\)"},
    {"GarbageAfterTheMember", [](const std::string& g) { return g + "ACGT\n"; },
     "corrupt compressed data near byte [0-9]+ \\(not a gzip member\\)"},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class LoaderGzipDamage : public testing::TestWithParam<DamageCase> {};

// Whatever the damage, the load stops with one message naming the file.
TEST_P(LoaderGzipDamage, IsRefused) {
  // The fixed seed makes the damage hit the same bytes on each run. 20000 random letters make the
  // member long enough that its middle lies in the compressed data and not in the header or
  // trailer.
  std::mt19937 random(3);
  std::string text = ">a\n";
  for (int i = 0; i < 20000; ++i) text += "ACGT"[random() % 4];
  const std::string packed = GetParam().damage(gzip_writer::member(text + "\n"));
  blackbox::ScratchDir dir;
  dir.write("in.fa.gz", packed);
  const std::string path = dir.file("in.fa.gz");
  // The path must match literally but the message is a regular expression, so only the prefix goes
  // through exactly(); its closing '$' is taken off before the message is added.
  const std::string pattern = exactly("* Error : file \"" + path + "\" : ");
  const std::string expected = pattern.substr(0, pattern.size() - 1) + GetParam().message + "\n$";
  EXPECT_EXIT(load_only(path), testing::ExitedWithCode(1), expected);
  EXPECT_EXIT(load_bytes_only(path, packed), testing::ExitedWithCode(1), expected);
}

INSTANTIATE_TEST_SUITE_P(Damaged, LoaderGzipDamage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

// The same records as FASTQ and as FASTA load alike: sequence lines of any
// width, quality lines that start with '@' or '+', across read blocks.
TEST(LoaderFastq, LoadsLikeTheSameRecordsInFasta) {
  std::mt19937 random(5);
  std::string fastq;
  std::string fasta;
  for (int r = 0; fastq.size() < 3 * kBlock; ++r) {
    const std::string name = "read" + std::to_string(r) + " lane " + std::to_string(random() % 8);
    std::string letters;
    const size_t length = random() % 600;
    // Draws from all 32 letters, so ambiguity codes and both cases occur as well. A length of 0
    // gives a record without letters, which must be dropped in both formats.
    for (size_t i = 0; i < length; ++i) letters += kLetterTable[random() % 32];
    fastq += "@" + name + "\n";
    fasta += ">" + name + "\n";
    // The width is drawn once per record, and substr shortens the last line.
    for (size_t at = 0, width = 1 + random() % 100; at < length; at += width) {
      fastq += letters.substr(at, width) + "\n";
      fasta += letters.substr(at, width) + "\n";
    }
    fastq += random() % 2 ? "+\n" : "+" + name + "\n";
    std::string quality;
    // Covers the 94 characters from '!' to '~', among them '@', '+' and '>'.
    for (size_t i = 0; i < length; ++i) quality += static_cast<char>('!' + random() % 94);
    // Quality lines get a width of their own, so their breaks differ from those of the sequence. A
    // reader can find the end of the record only by counting characters, not lines.
    for (size_t at = 0, width = 1 + random() % 100; at < length; at += width) fastq += quality.substr(at, width) + "\n";
  }
  blackbox::ScratchDir dir;
  dir.write("in.fq", fastq);
  dir.write("in.fa", fasta);
  const Loaded from_fasta = load(dir.file("in.fa"));
  ASSERT_GT(from_fasta.names.size(), 1000u);
  EXPECT_TRUE(load(dir.file("in.fq")) == from_fasta);
}

// An endless stream without letters (here empty lines; /dev/zero in the
// black-box tests) is given up on long before memory runs out.
TEST(LoaderEndless, StreamWithoutLettersIsRefused) {
  // The pipe and its writer live in the child and end with it. The thread is detached because its
  // loop has no end of its own, and destroying a joinable std::thread would terminate the process.
  // The limit of 67108864 bytes is 64 MiB; the descriptor's number is not known beforehand, so the
  // path is matched by a pattern.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(3);
        std::thread([fd = fds[1]] {
          const std::string lines(65536, '\n');
          while (write(fd, lines.data(), lines.size()) > 0) {
          }
        }).detach();
        load_only("/dev/fd/" + std::to_string(fds[0]));
      },
      testing::ExitedWithCode(1), "^\\* Error : file \"/dev/fd/[0-9]+\" : no letter in 67108864 bytes \\(an endless stream\\?\\)\n$");
}

}  // namespace
