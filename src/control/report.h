// The closing run report on standard error.
#pragma once

#include <cstdint>

#include "common/search_setup.h"
#include "control/workers.h"

void display_parameters(const SearchSetup& setup);

// `elapsed_seconds`: wall-clock seconds of the search and output.
void display_statistics(const SearchSetup& setup, const SearchRun& run, int64_t elapsed_seconds);
