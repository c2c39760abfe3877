// Replays the fuzz targets on their seed corpus and on every input kept
// under tests/fuzz/regressions/ because it once found a fault, so that a
// plain (or sanitizer) build of the suite checks them without libFuzzer.
// Each input runs in its own child process: a broken check aborts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int fuzz_loader(const uint8_t* in, size_t n);
int fuzz_options(const uint8_t* in, size_t n);

namespace {

std::vector<std::filesystem::path> inputs(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const std::filesystem::path dir = std::filesystem::path(SARN_SOURCE_DIR) / "tests/fuzz" / kind / target;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void replay(const std::string& target, int (*run)(const uint8_t*, size_t)) {
  const std::vector<std::filesystem::path> files = inputs(target);
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << target;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string input = contents(file);
    EXPECT_EXIT(
        {
          run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(FuzzReplay, Loader) { replay("loader", fuzz_loader); }
TEST(FuzzReplay, Options) { replay("options", fuzz_options); }

}  // namespace
