// One input of the loader, read in blocks: a file, standard input ("-") or
// bytes in memory. On the way, gzip data (every member of a multi-member
// file, as bgzip writes them) is decompressed, a UTF-8 byte-order mark at
// the start is dropped, and FASTQ is turned into FASTA (text_format.h).
// Written and read by the loader alone, on the thread that loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sequences/text_format.h"

struct inflate_state;

struct InputStream {
  const char* path = nullptr;  // as typed; names the input in messages

  // The raw bytes: a file (owned unless it is standard input) or memory.
  FILE* file = nullptr;
  bool owns_file = false;
  bool regular = false;             // a regular file: it can be read again
  const uint8_t* memory = nullptr;  // bytes handed in, when there is no file
  size_t memory_length = 0;
  size_t memory_at = 0;
  uint8_t head[2] = {};             // the first raw bytes, read to spot the gzip magic
  size_t head_length = 0;
  size_t head_at = 0;
  bool raw_ended = false;

  // gzip: the inflater and its input buffer.
  bool compressed = false;
  inflate_state* inflater = nullptr;
  uint8_t* raw = nullptr;
  int64_t raw_offset = 0;    // compressed bytes taken in so far
  bool member_ended = false;

  bool at_start = true;      // the byte-order mark is looked for once
  bool ended = false;        // every byte has been handed out
  TextFilter text;
};

// Opens `path` ("-": standard input). A file that cannot be opened, or a
// directory, ends the process with status 1.
void open_input(InputStream& in, const char* path);

// Reads `length` bytes held in memory, `name` standing for the path.
void open_memory_input(InputStream& in, const char* name, const uint8_t* bytes, size_t length);

// Fills block[0..capacity) with text and returns the count: less than
// `capacity` only at the end of the input. Read errors, corrupt or
// truncated gzip data and broken FASTQ records end the process with status 1.
size_t read_input(InputStream& in, uint8_t* block, size_t capacity);

// Whether the input can be read again from its start (a regular file or
// bytes in memory); if so, rewind_input starts it over.
bool input_rewindable(const InputStream& in);
void rewind_input(InputStream& in);

void close_input(InputStream& in);
