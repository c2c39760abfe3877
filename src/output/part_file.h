// Part files: what one shard of a sharded run found, for the merge.
//
// A part file is text, one record per line, fields separated by tabs:
//
//   sarn-part	1                          format and version
//   shard	K	N                            this part is shard K of N
//   word	W                                one per word of the run's command
//                                         line (options and files, without
//                                         the shard, output and thread options),
//                                         %XX-escaped
//   input	F	LETTERS	RECORDS	CHECKSUM     F = 0 first file, 1 second file;
//                                         CHECKSUM = 16 hex digits over the
//                                         loaded letters and record names
//   chunk	C	WORKER	MAS                 a query chunk this shard searched,
//                                         in chunk order, then its two strands
//                                         and its MAS alignments:
//   strand	S	<14 counters>	RAISED	<class>:<count>...
//                                         S = 0 forward, 1 reverse; the
//                                         counters and clocks of StrandTally
//                                         in order, then the -O score classes
//                                         that counted anything
//   ma	<MA fields>	TUPLES	<end>,<diag>,<size>...
//                                         in the chunk's list order; floats
//                                         in C99 hexadecimal, exact
//   end	CHUNKS	MAS	SECONDS               last line: what came before it,
//                                         and the shard's wall-clock time
//
// Anything else, or a file without its end line, is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ma_list.h"
#include "common/strand_tally.h"

struct PartInput {
  int64_t letters = 0;
  int64_t records = 0;
  uint64_t checksum = 0;
};

struct PartChunk {
  int64_t chunk = 0;
  int64_t worker = 0;
  StrandTally strands[2];
  MAList mas;  // owned by the part until handed on
};

struct PartFile {
  int64_t shard = 0;
  int64_t shard_count = 0;
  std::vector<std::string> words;
  PartInput inputs[2];
  int64_t input_count = 0;
  std::vector<PartChunk> chunks;
  int64_t elapsed_seconds = 0;
};

// Writes the whole part; false when the stream reports an error.
bool write_part_file(FILE* out, const PartFile& part);

// Reads a part file. On failure returns false with `error` saying why
// ("not a part file", "cut short", "line N: ..."); what was read is freed.
bool read_part_file(const char* name, PartFile* part, std::string* error);

// Frees the MAs of every chunk.
void free_part_file(PartFile& part);

// Checksum of letters and record names, as the input lines carry it.
uint64_t part_checksum(const int8_t* letters, int64_t size, char* const* names, int64_t records);
