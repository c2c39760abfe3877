// The library runs any number of searches in one process and each gives
// byte for byte what the command gives for it in a process of its own:
// nothing of one search (options, shift table, results) is left for the
// next, nor shared with one running beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sarn/sarn.h"
#include "support/blackbox.h"

namespace {

std::string source_path(const std::string& relative) { return std::string(SARN_SOURCE_DIR) + "/" + relative; }

// What print writes, read back from a temporary file.
std::string printed(const sarn::Search& search, int mode) {
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  sarn::print(search, mode, f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// The command's result for the same words, in a process of its own.
std::string command_result(std::vector<std::string> words, int mode) {
  words.insert(words.begin(), {"-d", std::to_string(mode)});
  const blackbox::Result r = blackbox::run_sarn(words);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Two searches that differ in files and in -i: -i 0 and then -i 40 in one
// process once overran the first search's shift table.
const std::vector<std::vector<std::string>> kSearches = {
    {"-i", "0", source_path("examples/query.fa"), source_path("examples/text.fa")},
    {"-i", "40", source_path("tests/blackbox/fixtures/golden_a.fa"), source_path("tests/blackbox/fixtures/golden_b.fa")},
};
const int kModes[] = {1, 2, 5};

TEST(TwoSearches, OneAfterTheOtherEqualTwoProcesses) {
  std::vector<std::string> in_process;
  for (const auto& words : kSearches) {
    sarn::SearchHandle search = sarn::configure(words);
    sarn::run(*search);
    for (int mode : kModes) in_process.push_back(printed(*search, mode));
  }
  size_t k = 0;
  for (const auto& words : kSearches) {
    for (int mode : kModes) {
      const std::string expected = command_result(words, mode);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(in_process[k++], expected) << "search " << words[1] << ", mode " << mode;
    }
  }
}

TEST(TwoSearches, SideBySideEqualTwoProcesses) {
  std::string results[2];
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([s, &results] {
      sarn::SearchHandle search = sarn::configure(kSearches[static_cast<size_t>(s)]);
      sarn::run(*search);
      results[s] = printed(*search, 2);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int s = 0; s < 2; ++s) EXPECT_EQ(results[s], command_result(kSearches[static_cast<size_t>(s)], 2));
}

TEST(TwoSearches, HandedInSequencesReadAsTheSameFile) {
  const std::vector<sarn::Record> query = {
      {"q one", "ACGTTGCAAGGCTTACGATCGATCGGATCCTAGGCTAGCTAGGATCGATTACGGCATCGATCGACTAGCTAGCTAGCATCG"
                "ATCGGCTAGCTAGCATCGACTGACTAGCTAGCTAGCATCGATCGGGATCGATCGATTTACGACTAGCATCG"},
      {"q_two", "ttgcaaggcttacgatcgatcgNNNNNgatcctaggctagctaggatcgattacggcatcgatcgactagctagcta"},
  };
  const std::vector<sarn::Record> text = {
      {"t", "GGGGACGTTGCAAGGCTTACGATCGATCGGATCCTAGGCTAGCTAGGATCGATTACGGCATCGATCGACTAGCTAGCTAGC"
            "ATCGATCGGCTAGCTAGCATCGACTGACTAGCTAGCTAGCATCGATCGGGATCGATCGATTTACGACTAGCATCGCCCC"},
  };
  const auto fasta = [](const std::vector<sarn::Record>& records) {
    std::string text;
    for (const sarn::Record& r : records) text += ">" + r.name + "\n" + r.letters + "\n";
    return text;
  };
  blackbox::ScratchDir dir;
  dir.write("query", fasta(query));
  dir.write("text", fasta(text));
  sarn::SearchHandle search = sarn::configure({"-E", "1e-3"}, query, text);
  sarn::run(*search);
  const blackbox::Result r = blackbox::run_sarn({"-E", "1e-3", "-d", "2", "query", "text"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printed(*search, 2), r.out);
  const std::vector<sarn::Alignment> found = sarn::alignments(*search);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].query_name, "q_one");  // blanks in names read as '_', as in a file
  EXPECT_EQ(found[0].text_name, "t");
}

}  // namespace
