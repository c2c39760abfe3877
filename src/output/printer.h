// The result printer: nine display modes on standard output or the -o file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/ma.h"
#include "common/search_setup.h"

// Where a result is written, and the first write error met there.
struct ResultStream {
  FILE* stream = stdout;
  const char* name = nullptr;  // the -o name, null for standard output
  int write_errno = 0;         // errno of the first failed write, 0 while none did
};

// The stream of options.output_file (a stream opened by the caller), or
// standard output.
ResultStream result_stream_of(const Parameters& options);

// The command's result: standard output, or the -o file, written directly
// or under a temporary name beside it.
struct ResultFile {
  ResultStream out;
  std::string temporary;  // the file written while `target` keeps its old contents; empty when none
  std::string target;     // the -o file, its links resolved
};

// Opens the -o file `name`. A regular file, or a name not yet taken, is
// written under a temporary name beside it ("<name>.sarn-XXXXXX", with the
// file's permissions) that finish_result_file renames over it once the
// result is complete; until then the temporary file is removed by any
// failure that ends the process (exit_locked) and by SIGINT, SIGTERM or
// SIGHUP, so an earlier file stays as it was. Anything else (a device, a
// pipe, a terminal) is written directly. False, with errno, when the file
// cannot be created (a directory, no write permission on it or beside it).
bool open_result_file(const char* name, ResultFile* file);

// finish_result_stream, then a temporary file takes the target's place
// (closed and renamed; a failure there is a write error like any other).
void finish_result_file(ResultFile& file);

// Formatted write to the stream; the first failed write's errno is kept for
// finish_result_stream. `format` is always a fixed string.
void result_printf(ResultStream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Called by the driver at start-up: a closed pipe on the result stream turns
// into a write error (EPIPE) instead of killing the process with SIGPIPE.
void prepare_result_stream();

// Writes the list in display mode `mode` (0 to 8), at most max_output MAs.
// `threads` > 1 formats runs of records side by side; what reaches `out` is
// the same.
void display_MA_list(const SearchSetup& setup, int64_t mode, const MA* first, ResultStream& out,
                     int64_t threads = 1);

// Flushes the stream and checks it. On a write error prints
// "* Error : cannot write the result to \"<name>\": <reason>\n" and ends with
// status 1; a reader that closed the pipe early (EPIPE) ends it with status 1
// and no message, as the reader chose to stop.
void finish_result_stream(ResultStream& out);

// n! / (a! b! c! 3^n), n = a + b + c: the chance of that split of n
// substitutions over the three codon phases.
double triplet_mutation_probability(uint64_t a, uint64_t b, uint64_t c);
