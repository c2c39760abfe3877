#include "sequences/loader.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/letter_codes.h"
#include "sequences/input_stream.h"

void (*g_loader_between_passes)(const char* path) = nullptr;

namespace {

// Bytes are read in blocks this large; the behaviour is that of a
// byte-by-byte read, the blocks only spare the per-byte stream locking.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr int64_t kMaxNameLength = 1024;

// Class of every byte value: 0..31 the letter code, or one of these.
constexpr int8_t kLineEnd = -1;
constexpr int8_t kHeader = -2;
constexpr int8_t kBlank = -3;
constexpr int8_t kInvalid = -4;

constexpr std::array<int8_t, 256> make_byte_classes() {
  std::array<int8_t, 256> classes{};
  for (auto& c : classes) c = kInvalid;
  for (int8_t code = 0; code < kLetterCodes; ++code) classes[static_cast<uint8_t>(kLetterTable[code])] = code;
  classes['\n'] = kLineEnd;
  classes['\r'] = kLineEnd;
  classes['>'] = kHeader;
  classes['#'] = kHeader;
  classes[':'] = kHeader;
  classes[' '] = kBlank;
  classes['\t'] = kBlank;
  return classes;
}
constexpr std::array<int8_t, 256> kByteClass = make_byte_classes();

// Nucleotide counted for a letter code: A, C, G, T, and U as T; -1 for the
// ambiguity letters, which neither count nor advance the triplet state.
constexpr int8_t kCountedNucleotide[32] = {
    0, 1, 2, 3, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1,
    0, 1, 2, 3, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1,
};

// The same by byte value, so that both tables are read side by side.
constexpr std::array<int8_t, 256> make_byte_nucleotides() {
  std::array<int8_t, 256> nucleotides{};
  for (int b = 0; b < 256; ++b) {
    const int8_t c = kByteClass[b];
    nucleotides[b] = c >= 0 ? kCountedNucleotide[c] : -1;
  }
  return nucleotides;
}
constexpr std::array<int8_t, 256> kByteNucleotide = make_byte_nucleotides();

// Triplet state: the marker bits 26..31 leave the word after three
// nucleotides; bits 0..5 hold the last three.
constexpr uint32_t kTripletStart = 0xFC000000u;
constexpr uint32_t kTripletMiddle = 0x03FFFFC0u;  // bits 6..25

constexpr const char* kDataMessage = "* Allocation Error :\"data\", function \"CreateData()\"\n";
constexpr const char* kNamesMessage = "* Allocation Error :\"chunkname\", function \"CreateData()\"\n";
constexpr const char* kSizesMessage = "* Allocation Error :\"chunksize\", function \"CreateData()\"\n";
constexpr const char* kStartsMessage = "* Allocation Error :\"chunkstart\", function \"CreateData()\"\n";
constexpr const char* kNameMessage = "* Allocation Error :\"chunkname[j]\", function \"CreateData()\"\n";
constexpr const char* kBlockMessage = "* Allocation Error :\"block\", function \"CreateData()\"\n";

// The second pass found more bytes, letters or headers than the first, or
// fewer: the file was written to between the passes.
[[noreturn]] void file_changed(const char* path) {
  fatal("* Error : file \"%s\" changed while it was read\n", path);
}

struct InputCloser {
  void operator()(InputStream* in) const { close_input(*in); }
};
struct BlockFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, BlockFree>;

Block new_block() { return Block(static_cast<uint8_t*>(alloc_or_die(kBlockBytes, kBlockMessage))); }

// First pass: validation and counting. The column of a byte is its distance
// from the last line end plus 1, since every byte of a line but the line end
// moves the column on by one, and a header line is skipped whole.
struct CountPass {
  const char* path = nullptr;
  int64_t offset = 0;      // stream bytes consumed
  int64_t line = 1;
  int64_t line_start = 0;  // stream offset of the current line's first byte
  bool in_header = false;
  int64_t letters = 0;
  int64_t headers = 0;
  bool reported[256] = {};
};

void count_block(CountPass& pass, const uint8_t* block, size_t n) {
  int64_t letters = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = block[i];
    if (pass.in_header) {
      if (b == '\n' || b == '\r') {
        pass.in_header = false;
        ++pass.line;
        pass.line_start = pass.offset + static_cast<int64_t>(i) + 1;
      }
      continue;
    }
    const int8_t c = kByteClass[b];
    if (c >= 0) {
      ++letters;
      continue;
    }
    const int64_t column = pass.offset + static_cast<int64_t>(i) - pass.line_start + 1;
    switch (c) {
      case kLineEnd:
        ++pass.line;
        pass.line_start = pass.offset + static_cast<int64_t>(i) + 1;
        break;
      case kHeader:
        if (column != 1)
          fatal("* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n", pass.path, b,
                pass.line, column);
        pass.in_header = true;
        ++pass.headers;
        break;
      case kBlank:
        break;
      default:
        if (!pass.reported[b]) {
          pass.reported[b] = true;
          std::fprintf(stderr,
                       "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, column %ld "
                       "(ignored and not reported anymore on this file)\n",
                       pass.path, b, static_cast<unsigned>(b), pass.line, column);
        }
        break;
    }
  }
  if (__builtin_add_overflow(pass.letters, letters, &pass.letters))
    fatal("* Error : file \"%s\" is too large\n", pass.path);
  pass.offset += static_cast<int64_t>(n);
}

// Second pass: storing. The tables were sized by the first pass; every
// store is bounded by those counts, so a file that changed in between is
// caught before it can write out of bounds.
struct StorePass {
  const char* path = nullptr;
  int8_t* data = nullptr;
  int64_t size = 0;           // letters counted by the first pass
  int64_t header_count = 0;   // headers counted by the first pass
  char** names = nullptr;
  int64_t* sizes = nullptr;
  int64_t* starts = nullptr;

  int64_t p = 0;              // write position in data
  int64_t j = 0;              // chunks opened; 0 = no header seen yet
  int64_t s = 0;              // start of the current chunk
  uint32_t triplet = kTripletStart;
  int64_t letters_read = 0;   // letters met, including those later overwritten
  int64_t headers_read = 0;
  int64_t offset = 0;         // stream bytes consumed

  bool in_name = false;
  int64_t name_length = 0;
  char name[kMaxNameLength + 1] = {};

  int64_t nucleotides[4] = {};
  int64_t triplets[64] = {};
};

void open_chunk(StorePass& pass) {
  if (pass.headers_read == pass.header_count) file_changed(pass.path);
  ++pass.headers_read;
  if (pass.j == 0) {
    pass.p = 0;  // letters before the first header are overwritten
  } else if (pass.p > pass.s) {
    pass.sizes[pass.j - 1] = pass.p - pass.s;
  } else {
    --pass.j;  // the previous header had no letters: this one replaces it
  }
  pass.starts[pass.j] = pass.p;
  pass.in_name = true;
  pass.name_length = 0;
}

void close_name(StorePass& pass) {
  char* copy = static_cast<char*>(alloc_or_die(static_cast<size_t>(pass.name_length) + 1, kNameMessage));
  std::memcpy(copy, pass.name, static_cast<size_t>(pass.name_length));
  copy[pass.name_length] = '\0';
  std::free(pass.names[pass.j]);  // the name of a replaced empty header
  pass.names[pass.j] = copy;
  ++pass.j;
  pass.s = pass.p;
  pass.triplet = kTripletStart;
  pass.in_name = false;
}

// Stores the letters of block[i..n) up to the next header; returns the
// header's index, or n. The hot state lives in locals: `data` is int8_t and
// may alias anything, so counters reached through `pass` would be reloaded
// after every store.
size_t store_letters(StorePass& pass, const uint8_t* block, size_t i, size_t n) {
  int8_t* const data = pass.data;
  int64_t p = pass.p;
  // Until the next header p and letters_read move together, so one bound
  // on p keeps letters_read within the first pass's count.
  const int64_t behind = pass.letters_read - p;
  const int64_t p_limit = pass.size - behind;
  uint32_t t = pass.triplet;
  int64_t nucleotides[4];
  int64_t triplets[64];
  std::memcpy(nucleotides, pass.nucleotides, sizeof pass.nucleotides);
  std::memcpy(triplets, pass.triplets, sizeof triplets);
  for (; i < n; ++i) {
    const uint8_t b = block[i];
    const int8_t c = kByteClass[b];
    if (c >= 0) {
      if (p == p_limit) file_changed(pass.path);
      data[p++] = c;
      const int8_t nucleotide = kByteNucleotide[b];
      if (nucleotide >= 0) {
        ++nucleotides[nucleotide];
        t = ((t << 2) | static_cast<uint32_t>(nucleotide)) & ~kTripletMiddle;
        if ((t >> 26) == 0) ++triplets[t];
      }
    } else if (c == kHeader) {
      break;
    }
  }
  pass.p = p;
  pass.letters_read = p + behind;
  pass.triplet = t;
  std::memcpy(pass.nucleotides, nucleotides, sizeof pass.nucleotides);
  std::memcpy(pass.triplets, triplets, sizeof triplets);
  return i;
}

void store_block(StorePass& pass, const uint8_t* block, size_t n) {
  pass.offset += static_cast<int64_t>(n);
  size_t i = 0;
  while (i < n) {
    if (pass.in_name) {
      for (; i < n; ++i) {
        const uint8_t b = block[i];
        if (b == '\n' || b == '\r') break;
        if (pass.name_length < kMaxNameLength)
          pass.name[pass.name_length++] = (b == ' ' || b == '\t') ? '_' : static_cast<char>(b);
      }
      if (i == n) return;
      close_name(pass);
      ++i;
      continue;
    }
    const size_t stop = store_letters(pass, block, i, n);
    if (stop == n) return;
    open_chunk(pass);
    i = stop + 1;
  }
}

// The second pass writes `data` from end to end once: on a genome-sized
// file, faulting it in 4 KiB pages costs a fifth of the pass. Only a hint;
// nothing depends on it being taken.
void advise_huge_pages(void* memory, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kPage - 1);
  if (bytes >= (size_t{4} << 20) && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

char* copy_path(const char* path) {
  const size_t length = std::strlen(path);
  char* copy = static_cast<char*>(alloc_or_die(length + 1, kNameMessage));
  std::memcpy(copy, path, length + 1);
  return copy;
}

// The second pass's tables, sized by the first pass. calloc: bytes that no
// chunk covers (after letters before the first header) read as a fixed
// value rather than whatever the heap held.
void begin_store(StorePass& store, const CountPass& count, const char* path) {
  store.path = path;
  store.size = count.letters;
  store.header_count = count.headers;
  store.data = static_cast<int8_t*>(calloc_or_die(static_cast<size_t>(count.letters), 1, kDataMessage));
  advise_huge_pages(store.data, static_cast<size_t>(count.letters));
  const size_t entries = count.headers > 0 ? static_cast<size_t>(count.headers) : 1;
  store.names = static_cast<char**>(calloc_or_die(entries, sizeof(char*), kNamesMessage));
  store.sizes = static_cast<int64_t*>(calloc_or_die(entries, sizeof(int64_t), kSizesMessage));
  store.starts = static_cast<int64_t*>(calloc_or_die(entries, sizeof(int64_t), kStartsMessage));
}

// The end of the second pass: the chunk table and the counts handed out.
int64_t finish_store(StorePass& store, const CountPass& count, const char* path, int8_t** data, int64_t* size,
                     int64_t* chunk_count, char*** chunkname, int64_t** chunksize, int64_t** chunkstart,
                     int64_t* nucleotide_counts, int64_t* trinucleotide_counts) {
  if (store.in_name) close_name(store);
  if (store.offset != count.offset || store.letters_read != count.letters || store.headers_read != count.headers)
    file_changed(path);

  int64_t chunks = 0;
  if (count.headers > 0 && store.p > store.s) {
    store.sizes[store.j - 1] = store.p - store.s;
    chunks = store.j;
  } else if (count.headers > 0 && store.j > 1) {
    chunks = store.j - 1;  // the last header had no letters
    std::free(store.names[chunks]);
    store.names[chunks] = nullptr;
  } else {
    // No header, or a single header left at the end after all letters: one
    // chunk named by the path holds every letter from offset 0.
    std::free(store.names[0]);
    store.names[0] = copy_path(path);
    store.sizes[0] = count.letters;
    store.starts[0] = 0;
    chunks = 1;
  }

  if (nucleotide_counts != nullptr)
    for (int k = 0; k < 4; ++k) nucleotide_counts[k] += store.nucleotides[k];
  if (trinucleotide_counts != nullptr)
    for (int k = 0; k < 64; ++k) trinucleotide_counts[k] += store.triplets[k];

  *data = store.data;
  *size = count.letters;
  if (chunk_count != nullptr) *chunk_count = chunks;
  // Tables nobody asked for are given back.
  if (chunkname != nullptr) {
    *chunkname = store.names;
  } else {
    for (int64_t k = 0; k < chunks; ++k) std::free(store.names[k]);
    std::free(store.names);
  }
  if (chunksize != nullptr) *chunksize = store.sizes;
  else std::free(store.sizes);
  if (chunkstart != nullptr) *chunkstart = store.starts;
  else std::free(store.starts);
  return 0;
}

// A stream that cannot be read again is kept in memory by the first pass.
// Two limits stop an endless one (/dev/zero, a pipe from `yes`) with a clear
// message before memory runs out: the kept bytes may not pass what this
// process may hold, and a long stretch without any letter is no sequence.
constexpr int64_t kBlocksWithoutLetter = 64;

// Three quarters of the physical memory or of the control group's limit;
// half of an address-space or data limit, since the letters are allocated
// while the kept blocks are still mapped.
int64_t buffering_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  uint64_t limit = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 4 * 3
                                         : UINT64_MAX;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur / 2 < limit) limit = r.rlim_cur / 2;
  }
  // cgroup v2: "0::/path" in /proc/self/cgroup, the limit in memory.max.
  if (FILE* groups = std::fopen("/proc/self/cgroup", "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, groups) != nullptr) {
      if (std::strncmp(line, "0::", 3) != 0) continue;
      line[std::strcspn(line, "\n")] = '\0';
      const std::string max_path = std::string("/sys/fs/cgroup") + (line + 3) + "/memory.max";
      if (FILE* max = std::fopen(max_path.c_str(), "r")) {
        unsigned long long bytes = 0;
        if (std::fscanf(max, "%llu", &bytes) == 1 && bytes / 4 * 3 < limit) limit = bytes / 4 * 3;
        std::fclose(max);
      }
    }
    std::fclose(groups);
  }
  return limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(limit);
}

int64_t load_stream(InputStream& in, int8_t** data, int64_t* size, int64_t* chunk_count, char*** chunkname,
                    int64_t** chunksize, int64_t** chunkstart, int64_t* nucleotide_counts,
                    int64_t* trinucleotide_counts) {
  std::unique_ptr<InputStream, InputCloser> closer(&in);
  const char* path = in.path;
  // A regular file (compressed or not) is read again for the second pass,
  // so the peak memory is that of its letters alone; any other stream is
  // kept as the first pass reads it.
  const bool rewindable = input_rewindable(in);

  CountPass count;
  count.path = path;
  Block buffer;                // the one read block of a rewindable input
  std::vector<Block> kept;     // every block of any other stream
  std::vector<size_t> kept_bytes;
  const int64_t limit = rewindable ? 0 : buffering_limit();
  int64_t kept_total = 0;
  int64_t blocks_without_letter = 0;
  if (rewindable) buffer = new_block();
  for (;;) {
    if (!rewindable) {
      if (kept_total > limit - static_cast<int64_t>(kBlockBytes))
        fatal("* Error : file \"%s\" : more than %lld bytes held in memory, as much as this process may use "
              "(an endless stream?)\n",
              path, static_cast<long long>(kept_total));
      kept.push_back(new_block());
    }
    uint8_t* block = rewindable ? buffer.get() : kept.back().get();
    const size_t n = read_input(in, block, kBlockBytes);
    const int64_t letters_before = count.letters;
    count_block(count, block, n);
    if (!rewindable) {
      kept_bytes.push_back(n);
      kept_total += static_cast<int64_t>(n);
      blocks_without_letter = count.letters > letters_before ? 0 : blocks_without_letter + 1;
      if (blocks_without_letter == kBlocksWithoutLetter)
        fatal("* Error : file \"%s\" : no letter in %lld bytes (an endless stream?)\n", path,
              static_cast<long long>(kBlocksWithoutLetter * static_cast<int64_t>(kBlockBytes)));
    }
    if (n < kBlockBytes) break;
  }
  if (count.letters == 0) fatal("* Error : empty file \"%s\"\n", path);

  if (g_loader_between_passes != nullptr) g_loader_between_passes(path);

  StorePass store;
  begin_store(store, count, path);

  if (rewindable) {
    rewind_input(in);
    for (;;) {
      const size_t n = read_input(in, buffer.get(), kBlockBytes);
      store_block(store, buffer.get(), n);
      if (store.offset > count.offset) file_changed(path);
      if (n < kBlockBytes) break;
    }
  } else {
    for (size_t k = 0; k < kept.size(); ++k) {
      store_block(store, kept[k].get(), kept_bytes[k]);
      kept[k] = nullptr;  // give each block back as soon as it is stored
    }
  }
  return finish_store(store, count, path, data, size, chunk_count, chunkname, chunksize, chunkstart,
                      nucleotide_counts, trinucleotide_counts);
}

}  // namespace

int64_t CreateData(const char* path, int8_t** data, int64_t* size, int64_t* chunk_count, char*** chunkname,
                   int64_t** chunksize, int64_t** chunkstart, int64_t* nucleotide_counts,
                   int64_t* trinucleotide_counts) {
  InputStream in;
  open_input(in, path);
  return load_stream(in, data, size, chunk_count, chunkname, chunksize, chunkstart, nucleotide_counts,
                     trinucleotide_counts);
}

int64_t CreateDataFromBytes(const char* name, const uint8_t* bytes, size_t length, int8_t** data, int64_t* size,
                            int64_t* chunk_count, char*** chunkname, int64_t** chunksize, int64_t** chunkstart,
                            int64_t* nucleotide_counts, int64_t* trinucleotide_counts) {
  InputStream in;
  open_memory_input(in, name, bytes, length);
  return load_stream(in, data, size, chunk_count, chunkname, chunksize, chunkstart, nucleotide_counts,
                     trinucleotide_counts);
}
