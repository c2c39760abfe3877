// Fuzz target of the multi-FASTA loader: the input is written to a file and
// loaded by CreateData, and loaded again from memory by CreateDataFromBytes
// (the path standing for its name). Each must either refuse it with status 1
// (a header character past column 1, no letter at all, broken gzip data, a
// broken FASTQ record) or load exactly what a plain reading of the format
// rules gives (gzip members decoded whole, the byte-order mark dropped,
// FASTQ rewritten line by line into FASTA); anything else, and every
// sanitizer report, is a fault.
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "exit_trap.h"
#include "sequences/loader.h"

namespace {

// What the rules say a file holds, read the slow and obvious way.
struct Expected {
  bool refused = false;
  std::string letters;  // letter codes of the second pass, after overwrites
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  std::vector<int64_t> starts;
  int64_t size = 0;
  int64_t nucleotides[4] = {};
  int64_t triplets[64] = {};
};

int letter_code(uint8_t b) {
  for (int c = 0; c < 32; ++c)
    if (static_cast<uint8_t>(kLetterTable[c]) == b) return c;
  return -1;
}

bool is_header(uint8_t b) { return b == '>' || b == '#' || b == ':'; }
bool is_line_end(uint8_t b) { return b == '\n' || b == '\r'; }

Expected read_by_the_rules(const uint8_t* in, size_t n, const std::string& path) {
  Expected e;
  // First pass: a header character must stand in column 1; count letters.
  int64_t column = 1;
  int64_t headers = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (is_line_end(b)) {
      column = 1;
    } else if (is_header(b)) {
      if (column != 1) {
        e.refused = true;
        return e;
      }
      ++headers;
      while (i < n && !is_line_end(in[i])) ++i;
    } else {
      if (letter_code(b) >= 0) ++e.size;
      ++column;
    }
  }
  if (e.size == 0) {
    e.refused = true;
    return e;
  }

  // Second pass.
  std::string data(static_cast<size_t>(e.size), '\0');
  int64_t p = 0;
  int64_t j = 0;
  int64_t s = 0;
  std::vector<int> recent;  // nucleotides of the current chunk, for triplets
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    const int c = letter_code(b);
    if (c >= 0) {
      data[static_cast<size_t>(p++)] = static_cast<char>(c);
      const char upper = kLetterTable[c % 16];
      const int nucleotide = upper == 'A' ? 0 : upper == 'C' ? 1 : upper == 'G' ? 2 : (upper == 'T' || upper == 'U') ? 3 : -1;
      if (nucleotide >= 0) {
        ++e.nucleotides[nucleotide];
        recent.push_back(nucleotide);
        const size_t r = recent.size();
        if (r >= 3) ++e.triplets[16 * recent[r - 3] + 4 * recent[r - 2] + recent[r - 1]];
      }
    } else if (is_header(b)) {
      if (j == 0) {
        p = 0;
      } else if (p > s) {
        e.sizes[static_cast<size_t>(j - 1)] = p - s;
      } else {
        --j;
        e.names.pop_back();
        e.sizes.pop_back();
        e.starts.pop_back();
      }
      std::string name;
      for (++i; i < n && !is_line_end(in[i]); ++i) {
        const char ch = (in[i] == ' ' || in[i] == '\t') ? '_' : static_cast<char>(in[i]);
        if (name.size() < 1024) name.push_back(ch);
      }
      e.names.push_back(name.substr(0, name.find('\0')));  // the name as C text
      e.sizes.push_back(0);
      e.starts.push_back(p);
      ++j;
      s = p;
      recent.clear();
    }
  }
  if (j > 0 && p > s) {
    e.sizes[static_cast<size_t>(j - 1)] = p - s;
  } else if (j > 0) {
    e.names.pop_back();
    e.sizes.pop_back();
    e.starts.pop_back();
  }
  if (e.names.empty()) {
    e.names = {path};
    e.sizes = {e.size};
    e.starts = {0};
  }
  for (size_t k = 0; k < e.names.size(); ++k)
    e.letters += data.substr(static_cast<size_t>(e.starts[k]), static_cast<size_t>(e.sizes[k]));
  return e;
}

// Every gzip member of the input decoded at once; false if any is broken
// or anything but a member follows one.
bool gunzip_whole(const uint8_t* in, size_t n, std::string& out) {
  auto st = std::make_unique<inflate_state>();
  std::vector<uint8_t> chunk(1 << 16);
  size_t at = 0;
  while (at < n) {
    if (n - at < 2 || in[at] != 0x1f || in[at + 1] != 0x8b) return false;
    isal_inflate_init(st.get());
    st->crc_flag = ISAL_GZIP;
    st->next_in = const_cast<uint8_t*>(in + at);
    st->avail_in = static_cast<uint32_t>(n - at);
    while (st->block_state != ISAL_BLOCK_FINISH) {
      st->next_out = chunk.data();
      st->avail_out = static_cast<uint32_t>(chunk.size());
      if (isal_inflate(st.get()) < 0) return false;
      const size_t made = chunk.size() - st->avail_out;
      out.append(reinterpret_cast<const char*>(chunk.data()), made);
      if (st->block_state != ISAL_BLOCK_FINISH && st->avail_in == 0 && made == 0) return false;
    }
    at = n - st->avail_in;
  }
  return true;
}

// FASTQ rewritten into FASTA line by line: '@' becomes '>', sequence lines
// stay, the '+' line and the quality lines keep only their line ends. Every
// '\n' and '\r' ends a line. False for a broken record.
bool fastq_to_fasta(const std::string& in, std::string& out) {
  struct Line {
    std::string text;
    std::string end;  // the line-end byte, or nothing for the last line
  };
  std::vector<Line> lines;
  for (size_t at = 0; at <= in.size();) {
    const size_t end = in.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      if (at < in.size()) lines.push_back({in.substr(at), ""});
      break;
    }
    lines.push_back({in.substr(at, end - at), in.substr(end, 1)});
    at = end + 1;
  }
  size_t k = 0;
  while (k < lines.size()) {
    if (lines[k].text.empty()) {
      out += lines[k++].end;
      continue;
    }
    if (lines[k].text[0] != '@') return false;
    out += '>';
    out.append(lines[k].text, 1, std::string::npos);
    out += lines[k].end;
    ++k;
    size_t letters = 0;
    while (k < lines.size() && (lines[k].text.empty() || lines[k].text[0] != '+')) {
      if (lines[k].text.find_first_of("@>#:") != std::string::npos) return false;
      letters += lines[k].text.size();
      out += lines[k].text;
      out += lines[k].end;
      ++k;
    }
    if (k == lines.size()) return false;  // no '+' line
    out += lines[k++].end;
    size_t qualities = 0;
    while (qualities < letters) {
      if (k == lines.size()) return false;
      qualities += lines[k].text.size();
      if (qualities > letters) return false;
      out += lines[k++].end;
    }
  }
  return true;
}

// Removed as the process ends: an atexit handler registered while the
// path was built would run after the path's own destructor.
struct ScratchFile {
  std::string path;
  ~ScratchFile() { unlink(path.c_str()); }
};

const std::string& scratch_path() {
  static const ScratchFile file = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/sarn-fuzz-loader-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) fuzz_fail("cannot create the scratch file");
    close(fd);
    return ScratchFile{pattern};
  }();
  return file.path;
}

}  // namespace

namespace {

// One load, from the file or from the bytes, checked against the rules.
void load_and_check(const uint8_t* in, size_t n, const std::string& path, const Expected& e, bool from_bytes) {
  int8_t* data = nullptr;
  int64_t size = -1;
  int64_t count = -1;
  char** names = nullptr;
  int64_t* sizes = nullptr;
  int64_t* starts = nullptr;
  int64_t nucleotides[4] = {};
  int64_t triplets[64] = {};
  int status = -1;
  try {
    ExitTrap trap;
    if (from_bytes) {
      CreateDataFromBytes(path.c_str(), in, n, &data, &size, &count, &names, &sizes, &starts, nucleotides,
                          triplets);
    } else {
      CreateData(path.c_str(), &data, &size, &count, &names, &sizes, &starts, nucleotides, triplets);
    }
  } catch (const ExitCalled& exit) {
    status = exit.status;
  }
  if (status != -1) {
    if (status != 1) fuzz_fail("the loader ended with a status other than 1");
    if (!e.refused) fuzz_fail("the loader refused a valid file");
    return;
  }
  if (e.refused) fuzz_fail("the loader accepted a file the rules refuse");

  if (size != e.size) fuzz_fail("size");
  if (count != static_cast<int64_t>(e.names.size())) fuzz_fail("chunk count");
  std::string letters;
  for (int64_t k = 0; k < count; ++k) {
    if (names[k] == nullptr || e.names[static_cast<size_t>(k)] != names[k]) fuzz_fail("chunk name");
    if (sizes[k] != e.sizes[static_cast<size_t>(k)]) fuzz_fail("chunk size");
    if (starts[k] != e.starts[static_cast<size_t>(k)]) fuzz_fail("chunk start");
    for (int64_t i = 0; i < sizes[k]; ++i) letters.push_back(static_cast<char>(data[starts[k] + i]));
  }
  if (letters != e.letters) fuzz_fail("letters");
  if (std::memcmp(nucleotides, e.nucleotides, sizeof nucleotides) != 0) fuzz_fail("nucleotide counts");
  if (std::memcmp(triplets, e.triplets, sizeof triplets) != 0) fuzz_fail("triplet counts");

  for (int64_t k = 0; k < count; ++k) std::free(names[k]);
  std::free(names);
  std::free(sizes);
  std::free(starts);
  std::free(data);
}

}  // namespace

int fuzz_loader(const uint8_t* in, size_t n) {
  const std::string& path = scratch_path();
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(in, 1, n, f) != n || std::fclose(f) != 0) fuzz_fail("cannot write the input");
  }
  // The text the loader must see: decoded, without the mark, as FASTA.
  std::string text(reinterpret_cast<const char*>(in), n);
  bool broken = false;
  if (n >= 2 && in[0] == 0x1f && in[1] == 0x8b) {
    text.clear();
    broken = !gunzip_whole(in, n, text);
  }
  if (!broken && text.compare(0, 3, "\xef\xbb\xbf") == 0) text.erase(0, 3);
  const size_t first = text.find_first_not_of("\r\n");
  if (!broken && first != std::string::npos && text[first] == '@') {
    std::string fasta;
    broken = !fastq_to_fasta(text, fasta);
    text = fasta;
  }
  Expected e;
  if (broken) e.refused = true;
  else e = read_by_the_rules(reinterpret_cast<const uint8_t*>(text.data()), text.size(), path);
  load_and_check(in, n, path, e, false);
  load_and_check(in, n, path, e, true);
  return 0;
}

#ifdef SARN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n) { return fuzz_loader(in, n); }
#endif
