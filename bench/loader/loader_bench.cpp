// Loader throughput and memory: loads one multi-FASTA file and reports the
// speed of each pass and the peak resident memory.
//
//   bench_loader [--mb N] [--repeat R] [--keep] [path]
//
// Without a path, writes N (default 200) MB of generated multi-FASTA to a
// temporary file first (removed at the end unless --keep) (60-letter lines, records of 0.1 to 5 Mb, mostly
// ACGT with lowercase runs and a few N). A path may be a pipe, e.g.
// <(cat file.fa), to time the in-memory second pass, or a gzip file
// (gzip or bgzip), to time the decompressing passes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "sequences/loader.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_between;

void mark_between(const char*) { g_between = Clock::now(); }

int64_t generate(const std::string& path, int64_t megabytes) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937_64 random(42);
  const int64_t target = megabytes * 1000000;
  std::string out;
  int64_t written = 0;
  int64_t record = 0;
  while (written < target) {
    out = ">chr" + std::to_string(++record) + " generated record\n";
    const int64_t length = 100000 + static_cast<int64_t>(random() % 4900000);
    bool lower = false;
    for (int64_t i = 0; i < length; ++i) {
      const uint64_t r = random();
      if (r % 5000 == 0) lower = !lower;
      char c = "ACGT"[(r >> 8) & 3];
      if ((r >> 16) % 2000 == 0) c = 'N';
      out += lower ? static_cast<char>(c + 32) : c;
      if (i % 60 == 59 || i + 1 == length) out += '\n';
      if (out.size() >= (size_t{1} << 20)) {
        written += static_cast<int64_t>(std::fwrite(out.data(), 1, out.size(), f));
        out.clear();
      }
    }
    written += static_cast<int64_t>(std::fwrite(out.data(), 1, out.size(), f));
  }
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return written;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = 200;
  int repeat = 3;
  bool keep = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) megabytes = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    else path = argv[i];
  }
  bool generated = false;
  if (path.empty()) {
    char pattern[] = "/tmp/sarn-loader-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      std::perror("mkstemp");
      return 1;
    }
    close(fd);
    path = pattern;
    const int64_t bytes = generate(path, megabytes);
    std::printf("generated %s: %lld bytes\n", path.c_str(), static_cast<long long>(bytes));
    generated = true;
  }

  // MB/s are of file bytes for a plain regular file; a pipe has no size to
  // ask for and can be read once, so it is timed once, in letters; a gzip
  // file is timed in letters too, since its size is the compressed one.
  struct stat status {};
  const bool regular = stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  if (!regular) repeat = 1;
  bool compressed = false;
  if (regular) {
    unsigned char magic[2] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    compressed = f != nullptr && std::fread(magic, 1, 2, f) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    if (f != nullptr) std::fclose(f);
  }
  const bool by_file_bytes = regular && !compressed;

  g_loader_between_passes = mark_between;
  double best_first = 0;
  double best_second = 0;
  for (int run = 0; run < repeat; ++run) {
    int8_t* data = nullptr;
    int64_t size = 0;
    int64_t chunks = 0;
    char** names = nullptr;
    int64_t* sizes = nullptr;
    int64_t* starts = nullptr;
    int64_t nucleotides[4] = {};
    int64_t triplets[64] = {};
    const Clock::time_point start = Clock::now();
    CreateData(path.c_str(), &data, &size, &chunks, &names, &sizes, &starts, nucleotides, triplets);
    const Clock::time_point end = Clock::now();

    const double first = seconds(g_between - start);
    const double second = seconds(end - g_between);
    const double mb = static_cast<double>(by_file_bytes ? status.st_size : size) / 1e6;
    int64_t tables = chunks * 3 * 8;
    for (int64_t k = 0; k < chunks; ++k) tables += static_cast<int64_t>(std::strlen(names[k])) + 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    std::printf(
        "run %d: %lld letters, %lld chunks; pass 1 %.3f s (%.0f MB/s), pass 2 %.3f s (%.0f MB/s); "
        "peak RSS %.1f MB = %.3f x (letters + chunk tables %.1f MB)\n",
        run + 1, static_cast<long long>(size), static_cast<long long>(chunks), first, mb / first, second,
        mb / second, peak / 1e6, peak / static_cast<double>(size + tables), static_cast<double>(size + tables) / 1e6);
    if (run == 0 || mb / first > best_first) best_first = mb / first;
    if (run == 0 || mb / second > best_second) best_second = mb / second;

    for (int64_t k = 0; k < chunks; ++k) std::free(names[k]);
    std::free(names);
    std::free(sizes);
    std::free(starts);
    std::free(data);
  }
  std::printf("best: pass 1 %.0f MB/s, pass 2 %.0f MB/s\n", best_first, best_second);
  if (generated && !keep) std::remove(path.c_str());
  return 0;
}
