// Progress dots of the scan on standard error.
#pragma once

#include <cstdint>

struct feature;

// Shares 40 (both strands) or 80 dots among the chunks in proportion to length.
int64_t* ComputeDotsTable(int64_t chunk_count, const int64_t* chunksize);

// Prints the dots due for scan position p of total.
void display_progress(int64_t p, int64_t total, feature* f);
