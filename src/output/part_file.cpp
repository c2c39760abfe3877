/*
 * Stores the result of one shard as tab-separated text and reads it back, checking each line.
 * write_part_file and read_part_file mirror each other: a magic line, the shard, words and inputs,
 * then per chunk a chunk line, two strand lines and its ma lines, and an end line with totals.
 * write_strand pairs with read_strand and write_ma with read_ma by field position, so a change to
 * one needs the same change in the other. After a successful read the MAs are released with
 * free_part_file.
 */
#include "output/part_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/alignment_records.h"

namespace {

// Holds a tab itself, so the reader compares the whole first line with it before any splitting.
constexpr const char* kMagic = "sarn-part\t1";

// Words may hold any byte: tabs, newlines, '%' and bytes outside printable
// ASCII are written %XX.
std::string escape(const std::string& word) {
  std::string out;
  // Unsigned, so that a byte such as 0xE9 compares as 233 and prints as %E9, not as a
  // sign-extended int.
  for (const unsigned char c : word) {
    if (c <= ' ' || c == '%' || c >= 127) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Undoes escape: a%20b gives "a b". On a broken escape it returns false, and word holds only what
// came before it.
bool unescape(const std::string& text, std::string* word) {
  word->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *word += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    char hex[3] = {text[i + 1], text[i + 2], 0};
    char* end = nullptr;
    const long v = std::strtol(hex, &end, 16);
    // strtol stops at a character that cannot continue the number, so %4G leaves end one short.
    if (end != hex + 2) return false;
    *word += static_cast<char>(v);
    i += 2;
  }
  return true;
}

// Keeps empty fields: n separators give n + 1 fields, so even an empty line has a field 0 for the
// reader to look at.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t next = line.find(sep, at);
    fields.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return fields;
    at = next + 1;
  }
}

// The number has to reach the end of the text and fit: 12x, an empty text and an overflow fail and
// leave *v alone.
bool to_int(const std::string& text, int64_t* v) {
  if (text.empty()) return false;
  // strtoll does not clear errno on success, so an old value has to go before the test.
  errno = 0;
  char* end = nullptr;
  const long long x = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *v = x;
  return true;
}

bool to_uint(const std::string& text, uint64_t* v, int base = 10) {
  // strtoull would take -1 and wrap it round to the largest value, hence the test for a minus
  // sign.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long x = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return false;
  *v = x;
  return true;
}

// Also reads the hexadecimal form that %a prints in write_ma, which brings a finite float back
// exactly.
bool to_float(const std::string& text, float* v) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float x = std::strtof(text.c_str(), &end);
  if (*end != '\0') return false;
  *v = x;
  return true;
}

uint64_t* tally_clock(StrandTally& t, int k) {
  uint64_t* clocks[4] = {&t.cpu_preproc, &t.cpu_hits, &t.cpu_align, &t.cpu_postproc};
  return clocks[k];
}

// Fixes the order of the counters in a strand line for writer and reader alike, as tally_clock
// does for the clocks. A new entry also shifts the field numbers 12, 16 and 17 used in
// read_strand.
int64_t* tally_counter(StrandTally& t, int k) {
  int64_t* counters[10] = {&t.keys_removed,   &t.single_hits,    &t.single_hit_tests, &t.single_hit_exts,
                           &t.chains_built,   &t.align_tested,   &t.align_detected,   &t.grouping_tests,
                           &t.align_linked,   &t.align_postpros};
  return counters[k];
}

void write_strand(FILE* out, int64_t s, const StrandTally& tally) {
  StrandTally t = tally;
  std::fprintf(out, "strand\t%" PRId64, s);
  for (int k = 0; k < 10; ++k) std::fprintf(out, "\t%" PRId64, *tally_counter(t, k));
  for (int k = 0; k < 4; ++k) std::fprintf(out, "\t%" PRIu64, *tally_clock(t, k));
  std::fprintf(out, "\t%" PRId64, t.raised);
  for (int64_t c = 0; c < 64; ++c) {
    // Zero classes are left out, so the line varies in length; a count of 3 in class 5 is written
    // 5:3.
    if (t.score_classes[c] != 0) std::fprintf(out, "\t%" PRId64 ":%" PRId64, c, t.score_classes[c]);
  }
  std::fputc('\n', out);
}

// Fields 1 to 8 are the chunks, strand, bounds and score, 9 and 10 the floats, 11 to 23 the
// statistics, 24 the tuple count, and from 25 on there is one end,diag,size triple per tuple.
// read_ma relies on these numbers.
void write_ma(FILE* out, const MA* m) {
  std::fprintf(out,
               "ma\t%" PRId64 "\t%" PRId64 "\t%u\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
               "\t%a\t%a",
               m->query_chunk, m->chunk, static_cast<unsigned>(m->reverse), m->left1, m->left2, m->right1, m->right2,
               m->score, static_cast<double>(m->entropy), static_cast<double>(m->mutual_info));
  const uint64_t stats[13] = {m->mutations1[0], m->mutations1[1], m->mutations1[2], m->transitions,
                              m->transversions,  m->indels,        m->q_base_insert,  m->t_base_insert,
                              m->q_num_insert,   m->t_num_insert,  m->mutations2[0],  m->mutations2[1],
                              m->mutations2[2]};
  for (const uint64_t v : stats) std::fprintf(out, "\t%" PRIu64, v);
  int64_t tuples = 0;
  for (const Tuple* t = m->tuples; t != nullptr; t = t->next) ++tuples;
  std::fprintf(out, "\t%" PRId64, tuples);
  for (const Tuple* t = m->tuples; t != nullptr; t = t->next) {
    std::fprintf(out, "\t%" PRId64 ",%" PRId64 ",%" PRId64, t->end, t->diag, t->size);
  }
  std::fputc('\n', out);
}

bool read_strand(const std::vector<std::string>& f, StrandTally* t, int64_t* s) {
  // 17 fields are fixed: the kind, the strand, 10 counters, 4 clocks and raised. The class fields
  // after them may be absent.
  if (f.size() < 17 || !to_int(f[1], s) || (*s != 0 && *s != 1)) return false;
  for (int k = 0; k < 10; ++k) {
    if (!to_int(f[2 + k], tally_counter(*t, k))) return false;
  }
  for (int k = 0; k < 4; ++k) {
    if (!to_uint(f[12 + k], tally_clock(*t, k))) return false;
  }
  if (!to_int(f[16], &t->raised) || (t->raised != 0 && t->raised != 1)) return false;
  for (size_t k = 17; k < f.size(); ++k) {
    const std::vector<std::string> pair = split(f[k], ':');
    int64_t c = 0;
    // The order of the tests matters: c has to be known to lie in 0 to 63 before it indexes
    // score_classes.
    if (pair.size() != 2 || !to_int(pair[0], &c) || c < 0 || c > 63 || !to_int(pair[1], &t->score_classes[c])) {
      return false;
    }
  }
  return true;
}

// Returns a new MA that the caller owns, or null for a bad line. The fields before the tuples are
// parsed ahead of new_MA, so those early returns have nothing to free.
MA* read_ma(const std::vector<std::string>& f) {
  if (f.size() < 25) return nullptr;
  int64_t v[8] = {};
  for (int k = 0; k < 8; ++k) {
    if (k != 2 && !to_int(f[1 + k], &v[k])) return nullptr;
  }
  uint64_t reverse = 0;
  if (!to_uint(f[3], &reverse) || reverse > 1) return nullptr;
  float entropy = 0, mutual_info = 0;
  if (!to_float(f[9], &entropy) || !to_float(f[10], &mutual_info)) return nullptr;
  uint64_t stats[13] = {};
  for (int k = 0; k < 13; ++k) {
    if (!to_uint(f[11 + k], &stats[k])) return nullptr;
  }
  int64_t tuples = 0;
  // The stated count must equal the fields left after the 25 fixed ones, which also bounds the
  // tuple block below by the length of the line.
  if (!to_int(f[24], &tuples) || tuples < 0 || static_cast<size_t>(tuples) != f.size() - 25) return nullptr;

  MA* m = new_MA(v[3], v[4], v[5], v[6], v[7]);
  m->query_chunk = v[0];
  m->chunk = v[1];
  m->reverse = static_cast<uint8_t>(reverse);
  m->entropy = entropy;
  m->mutual_info = mutual_info;
  m->mutations1[0] = stats[0];
  m->mutations1[1] = stats[1];
  m->mutations1[2] = stats[2];
  m->transitions = stats[3];
  m->transversions = stats[4];
  m->indels = stats[5];
  m->q_base_insert = stats[6];
  m->t_base_insert = stats[7];
  m->q_num_insert = stats[8];
  m->t_num_insert = stats[9];
  m->mutations2[0] = stats[10];
  m->mutations2[1] = stats[11];
  m->mutations2[2] = stats[12];
  m->tuples = new_tuple_block(tuples);
  Tuple* to = m->tuples;
  for (int64_t k = 0; k < tuples; ++k, to = to->next) {
    const std::vector<std::string> t = split(f[25 + static_cast<size_t>(k)], ',');
    int64_t end = 0, diag = 0, size = 0;
    if (t.size() != 3 || !to_int(t[0], &end) || !to_int(t[1], &diag) || !to_int(t[2], &size) || size < 0) {
      // From new_MA on, a failure has to release the MA along with its tuples.
      FreeMA(m);
      return nullptr;
    }
    to->end = end;
    to->diag = diag;
    to->size = size;
  }
  return m;
}

// Adds at the tail, so the list keeps the order of the file.
void append(MAList& list, MA* m) {
  m->next = nullptr;
  if (list.last != nullptr) list.last->next = m;
  else list.first = m;
  list.last = m;
}

bool fail(std::string* error, int64_t line, const char* why) {
  *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

// part.chunks has to be in ascending chunk order, since the reader refuses any other. out stays
// open for the caller to close.
bool write_part_file(FILE* out, const PartFile& part) {
  std::fprintf(out, "%s\n", kMagic);
  std::fprintf(out, "shard\t%" PRId64 "\t%" PRId64 "\n", part.shard, part.shard_count);
  for (const std::string& w : part.words) std::fprintf(out, "word\t%s\n", escape(w).c_str());
  for (int64_t f = 0; f < part.input_count; ++f) {
    const PartInput& in = part.inputs[f];
    std::fprintf(out, "input\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%016" PRIx64 "\n", f, in.letters, in.records,
                 in.checksum);
  }
  int64_t mas = 0;
  for (const PartChunk& c : part.chunks) {
    int64_t n = 0;
    for (const MA* m = c.mas.first; m != nullptr; m = m->next) ++n;
    std::fprintf(out, "chunk\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\n", c.chunk, c.worker, n);
    write_strand(out, 0, c.strands[0]);
    write_strand(out, 1, c.strands[1]);
    for (const MA* m = c.mas.first; m != nullptr; m = m->next) write_ma(out, m);
    mas += n;
  }
  // Comes last, so a file that stops early lacks it; the totals let the reader notice a lost chunk
  // or MA.
  std::fprintf(out, "end\t%zu\t%" PRId64 "\t%" PRId64 "\n", part.chunks.size(), mas, part.elapsed_seconds);
  // The fprintf results above can go untested because the stream's error flag stays set after a
  // failed write; the flush brings out errors of data still buffered.
  return std::fflush(out) == 0 && !std::ferror(out);
}

// Works as a state machine over lines. strands_left and mas_left say what the current chunk still
// owes: after a chunk line announcing 3 MAs they are 2 and 3, and only two strand lines followed
// by three ma lines bring both to 0, when other records are accepted again.
bool read_part_file(const char* name, PartFile* part, std::string* error) {
  *part = PartFile{};
  FILE* in = std::fopen(name, "rb");
  if (in == nullptr) {
    *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  char* buffer = nullptr;
  size_t capacity = 0;
  int64_t line_number = 0;
  bool ended = false;
  bool ok = true;
  int64_t mas_left = 0;
  int64_t strands_left = 0;
  int64_t mas_total = 0;
  for (ssize_t got; ok && (got = getline(&buffer, &capacity, in)) >= 0;) {
    ++line_number;
    std::string line(buffer, static_cast<size_t>(got));
    // getline keeps the newline, so a line without one was cut. Its last number could still parse,
    // 1234 shortened to 12 for instance, so the line is refused whole.
    if (line.empty() || line.back() != '\n') {
      ok = fail(error, line_number, "cut short");
      break;
    }
    line.pop_back();
    if (ended) {
      ok = fail(error, line_number, "data after the end line");
      break;
    }
    if (line_number == 1) {
      if (line != kMagic) {
        *error = "not a sarn part file";
        ok = false;
      }
      continue;
    }
    const std::vector<std::string> f = split(line, '\t');
    const std::string& kind = f[0];
    if (strands_left > 0 && kind != "strand") {
      ok = fail(error, line_number, "a chunk lacks its strand lines");
    } else if (strands_left == 0 && mas_left > 0 && kind != "ma") {
      ok = fail(error, line_number, "a chunk lacks alignments");
    } else if (kind == "shard") {
      ok = f.size() == 3 && to_int(f[1], &part->shard) && to_int(f[2], &part->shard_count) && part->shard >= 1 &&
           part->shard <= part->shard_count;
      if (!ok) fail(error, line_number, "bad shard line");
    } else if (kind == "word") {
      std::string word;
      ok = f.size() == 2 && unescape(f[1], &word);
      if (ok) part->words.push_back(word);
      else fail(error, line_number, "bad word line");
    } else if (kind == "input") {
      int64_t which = 0;
      PartInput pi;
      ok = f.size() == 5 && to_int(f[1], &which) && which == part->input_count && which < 2 &&
           to_int(f[2], &pi.letters) && to_int(f[3], &pi.records) && to_uint(f[4], &pi.checksum, 16);
      if (ok) part->inputs[part->input_count++] = pi;
      else fail(error, line_number, "bad input line");
    } else if (kind == "chunk") {
      PartChunk c;
      // mas_left is 0 here, or the line would have been refused above, so it can take the new
      // count directly. Chunk numbers must rise strictly, which also rules out duplicates.
      ok = f.size() == 4 && to_int(f[1], &c.chunk) && to_int(f[2], &c.worker) && (c.worker == 0 || c.worker == 1) &&
           to_int(f[3], &mas_left) && mas_left >= 0 &&
           (part->chunks.empty() || part->chunks.back().chunk < c.chunk);
      if (ok) {
        part->chunks.push_back(c);
        strands_left = 2;
      } else {
        fail(error, line_number, "bad chunk line");
      }
    } else if (kind == "strand") {
      int64_t s = 0;
      StrandTally t;
      // Strand 0 has to come first: with 2 lines left s must be 0, with 1 left it must be 1.
      ok = strands_left > 0 && read_strand(f, &t, &s) && s == 2 - strands_left;
      if (ok) {
        part->chunks.back().strands[s] = t;
        --strands_left;
      } else {
        fail(error, line_number, "bad strand line");
      }
    } else if (kind == "ma") {
      MA* m = mas_left > 0 ? read_ma(f) : nullptr;
      ok = m != nullptr;
      if (ok) {
        append(part->chunks.back().mas, m);
        --mas_left;
        ++mas_total;
      } else {
        fail(error, line_number, "bad alignment line");
      }
    } else if (kind == "end") {
      int64_t chunks = 0, mas = 0;
      ok = f.size() == 4 && to_int(f[1], &chunks) && to_int(f[2], &mas) && to_int(f[3], &part->elapsed_seconds) &&
           chunks == static_cast<int64_t>(part->chunks.size()) && mas == mas_total;
      if (ok) ended = true;
      else fail(error, line_number, "the end line does not match what came before it");
    } else {
      ok = fail(error, line_number, "unknown record");
    }
  }
  // getline returns a negative value both at the end of the file and on an error; ferror tells
  // them apart.
  if (ok && std::ferror(in)) {
    *error = std::string("cannot be read (") + std::strerror(errno) + ")";
    ok = false;
  }
  if (ok && !ended) {
    *error = line_number == 0 ? "is empty" : "cut short (no end line)";
    ok = false;
  }
  // An accepted shard line sets shard to at least 1, so 0 means there was none.
  if (ok && (part->shard == 0 || part->input_count == 0 || part->words.empty())) {
    *error = "lacks its shard, word or input lines";
    ok = false;
  }
  std::free(buffer);
  std::fclose(in);
  // Releases the MAs read before the failure, so a caller has to free the part only after a true
  // return.
  if (!ok) free_part_file(*part);
  return ok;
}

void free_part_file(PartFile& part) {
  for (PartChunk& c : part.chunks) free_MA_list(c.mas);
}

// Hashes the letter codes first and then the names, one byte after another, so the order of the
// records counts.
uint64_t part_checksum(const int8_t* letters, int64_t size, char* const* names, int64_t records) {
  // FNV-1a, 64 bits.
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ull;
  };
  for (int64_t i = 0; i < size; ++i) mix(static_cast<unsigned char>(letters[i]));
  for (int64_t r = 0; r < records; ++r) {
    for (const char* p = names[r]; *p != '\0'; ++p) mix(static_cast<unsigned char>(*p));
    // A zero byte changes nothing in the xor but still multiplies h, so name ends count: the names
    // ab, c and the names a, bc feed different byte sequences.
    mix(0);
  }
  return h;
}
