/*
 * Turns FASTQ text into FASTA inside the caller's buffer, one block at a time. filter_text settles
 * the form from the first byte that is not a line end, lets FASTA through untouched, and otherwise
 * runs a bytewise state machine. Its place and counters live in TextFilter, so a record may be
 * split between blocks at any byte. Blocks must therefore arrive in order with the same filter,
 * and finish_text follows the last one to catch a record cut short.
 */
#include "sequences/text_format.h"

#include "common/failure.h"

namespace {

bool is_line_end(uint8_t b) { return b == '\n' || b == '\r'; }

// Bytes the loader would take for a header: in a sequence line they would
// open a record of their own (or stop the load), so FASTQ refuses them.
bool is_header_byte(uint8_t b) { return b == '@' || b == '>' || b == '#' || b == ':'; }

[[noreturn]] void broken(const char* path, int64_t line, const char* reason) {
  fatal("* Error : file \"%s\" : broken FASTQ record on line %ld: %s\n", path, static_cast<long>(line), reason);
}

}  // namespace

size_t filter_text(TextFilter& f, uint8_t* block, size_t n, const char* path) {
  size_t i = 0;
  if (f.form == TextForm::undecided) {
    while (i < n && is_line_end(block[i])) {
      ++f.line;
      ++i;
    }
    // A block of nothing but line ends leaves the form undecided, and the next block carries on
    // the search.
    if (i == n) return n;
    f.form = block[i] == '@' ? TextForm::fastq : TextForm::fasta;
  }
  if (f.form == TextForm::fasta) return n;

  // Each byte read writes at most one byte, so out never overtakes i and unread input is never
  // overwritten.
  size_t out = i;
  for (; i < n; ++i) {
    const uint8_t b = block[i];
    const bool line_end = is_line_end(b);
    switch (f.place) {
      case FastqPlace::quality_line:
        // A quality line may itself start with '@' or '+', so the counts decide, not the byte.
        // With 8 letters and 5 qualities so far, '@' here is the sixth quality; at 8 of 8 the same
        // byte falls through and opens a record.
        if (f.qualities < f.letters) {
          if (line_end) {
            block[out++] = b;
          } else {
            f.place = FastqPlace::quality;
            ++f.qualities;
          }
          break;
        }
        f.place = FastqPlace::record_start;
        [[fallthrough]];
      case FastqPlace::record_start:
        if (line_end) {
          block[out++] = b;
        } else if (b == '@') {
          block[out++] = '>';
          f.place = FastqPlace::name;
          f.record_line = f.line;
          f.letters = 0;
          f.qualities = 0;
        } else {
          broken(path, f.line, "a record must start with '@'");
        }
        break;
      case FastqPlace::name:
        block[out++] = b;
        if (line_end) f.place = FastqPlace::sequence_line;
        break;
      case FastqPlace::sequence_line:
        // Tested only at the start of a line; a '+' further along counts as a letter.
        if (b == '+') {
          f.place = FastqPlace::plus_line;
          break;
        }
        if (!line_end) f.place = FastqPlace::sequence;
        [[fallthrough]];
      case FastqPlace::sequence:
        if (line_end) {
          f.place = FastqPlace::sequence_line;
        } else {
          if (is_header_byte(b)) broken(path, f.line, "'@', '>', '#' or ':' in a sequence line (no '+' line?)");
          ++f.letters;
        }
        block[out++] = b;
        break;
      case FastqPlace::plus_line:
        if (line_end) {
          block[out++] = b;
          f.place = FastqPlace::quality_line;
        }
        break;
      case FastqPlace::quality:
        if (line_end) {
          block[out++] = b;
          f.place = FastqPlace::quality_line;
        } else if (++f.qualities > f.letters) {
          broken(path, f.line, "more quality characters than letters");
        }
        break;
    }
    if (line_end) ++f.line;
  }
  return out;
}

void finish_text(const TextFilter& f, const char* path) {
  // Input that is empty or holds only line ends is still undecided here and passes.
  if (f.form != TextForm::fastq || f.place == FastqPlace::record_start) return;
  // A record of no letters may end with its '+' line.
  const bool complete = (f.place == FastqPlace::quality_line || f.place == FastqPlace::quality ||
                         f.place == FastqPlace::plus_line) &&
                        f.qualities == f.letters;
  if (!complete) broken(path, f.record_line, "the file ends inside this record");
}
