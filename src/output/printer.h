// The result printer: six display modes on standard output or the -o file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/ma.h"

// The result stream: g_parameters.output_file, or standard output while unset.
FILE* result_stream();

void display_MA_list(MA* first);

// Flushes the result stream and checks it; on a write error prints
// "* Error : " with the stream's name and the reason and ends with status 1.
void finish_result_stream();

double triplet_mutation_probability(uint64_t a, uint64_t b, uint64_t c);
