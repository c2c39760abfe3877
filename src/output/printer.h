// The result printer: six display modes on standard output or the -o file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/ma.h"

// The result stream: g_parameters.output_file, or standard output while unset.
FILE* result_stream();

// formatted write to the result stream; the first failed write's errno is
// kept for finish_result_stream. `format` is always a fixed string.
void result_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by the driver at start-up: a closed pipe on the result stream turns
// into a write error (EPIPE) instead of killing the process with SIGPIPE.
void prepare_result_stream();

void display_MA_list(MA* first);

// Flushes the result stream and checks it. On a write error prints
// "* Error : cannot write the result to \"<name>\": <reason>\n" and ends with
// status 1; a reader that closed the pipe early (EPIPE) ends it with status 1
// and no message, as the reader chose to stop.
void finish_result_stream();

// n! / (a! b! c! 3^n), n = a + b + c: the chance of that split of n
// substitutions over the three codon phases.
double triplet_mutation_probability(uint64_t a, uint64_t b, uint64_t c);
