// The result printer: six display modes on standard output or the -o file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/ma.h"
#include "common/search_setup.h"

// Where a result is written, and the first write error met there.
struct ResultStream {
  FILE* stream = stdout;
  const char* name = nullptr;  // the -o name, null for standard output
  int write_errno = 0;         // errno of the first failed write, 0 while none did
};

// The -o file of the options, or standard output.
ResultStream result_stream_of(const Parameters& options);

// Formatted write to the stream; the first failed write's errno is kept for
// finish_result_stream. `format` is always a fixed string.
void result_printf(ResultStream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Called by the driver at start-up: a closed pipe on the result stream turns
// into a write error (EPIPE) instead of killing the process with SIGPIPE.
void prepare_result_stream();

// Writes the list in display mode `mode` (0 to 5), at most max_output MAs.
void display_MA_list(const SearchSetup& setup, int64_t mode, const MA* first, ResultStream& out);

// Flushes the stream and checks it. On a write error prints
// "* Error : cannot write the result to \"<name>\": <reason>\n" and ends with
// status 1; a reader that closed the pipe early (EPIPE) ends it with status 1
// and no message, as the reader chose to stop.
void finish_result_stream(ResultStream& out);

// n! / (a! b! c! 3^n), n = a + b + c: the chance of that split of n
// substitutions over the three codon phases.
double triplet_mutation_probability(uint64_t a, uint64_t b, uint64_t c);
