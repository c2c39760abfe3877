// The closing run report on standard error.
#pragma once

#include <cstdint>

void display_parameters();

// `elapsed_seconds`: wall-clock seconds of the search and output.
void display_statistics(int64_t elapsed_seconds);
