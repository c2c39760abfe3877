// The text form of an input: FASTA, or FASTQ turned into FASTA on the way.
//
// A stream whose first byte other than a line end is '@' is FASTQ. Its
// records are rewritten in place into the FASTA the loader reads: the '@' of
// a name line becomes '>', sequence lines pass unchanged, the '+' line and
// the quality lines lose every byte but their line ends. Lines keep their
// numbers and sequence bytes their columns, so the loader's messages point
// into the FASTQ file itself. Line ends are counted as the loader counts
// them (each '\n' and each '\r'); empty lines are allowed anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TextForm : uint8_t { undecided, fasta, fastq };

enum class FastqPlace : uint8_t {
  record_start,   // before a record's '@' line
  name,           // inside the '@' line
  sequence_line,  // at the start of a sequence line (or of the '+' line)
  sequence,       // inside a sequence line
  plus_line,      // inside the '+' line
  quality_line,   // at the start of a quality line (or of the next record)
  quality,        // inside a quality line
};

struct TextFilter {
  TextForm form = TextForm::undecided;
  FastqPlace place = FastqPlace::record_start;
  int64_t line = 1;          // line of the next byte, counted as the loader does
  int64_t record_line = 0;   // line of the current record's '@'
  int64_t letters = 0;       // bytes of the current record's sequence lines
  int64_t qualities = 0;     // bytes of its quality lines so far
};

// Rewrites block[0..n) in place (FASTQ only shrinks it) and returns the new
// length. A broken FASTQ record ends the process with status 1, naming
// `path` and the line.
size_t filter_text(TextFilter& filter, uint8_t* block, size_t n, const char* path);

// At the end of the input: a FASTQ record left unfinished is an error.
void finish_text(const TextFilter& filter, const char* path);
