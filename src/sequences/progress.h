// Progress dots of the scan on standard error.
#pragma once

#include <cstdint>

// Dots of one row: both strand threads print a row each for every chunk, so
// a row holds 40 dots with both strands (strand_mode 2), 80 otherwise.
int64_t dots_per_row(int64_t strand_mode);

// Shares a row of dots among the chunks in proportion to length.
int64_t* ComputeDotsTable(int64_t chunk_count, const int64_t* chunksize, int64_t row);

// Prints the dots due for scan position p of total when `target` dots make
// the whole walk; *dots_done counts those already printed.
void display_progress(int64_t p, int64_t total, int64_t target, int64_t* dots_done);
