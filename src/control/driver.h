// The run driver: the stages of one search, in order. The command line
// (run_sarn) and the library (include/sarn/sarn.h) call the same steps.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/search_setup.h"
#include "control/workers.h"
#include "output/printer.h"

// Built-in defaults: the two seeds and the score matrix of preset 3.
void set_default_setup(SearchSetup& setup);

// Values derived from the options, before loading: the seed mask of -l,
// the rates as fractions, rho, delta, the shift table and the gap costs.
void derive_parameters(SearchSetup& setup);

// Points each file's counts at its part of the setup's count blocks
// (first file, then second), before anything is loaded into them.
void point_counts(SearchSetup& setup);

// Loads the files named in the options: two files, or one compared with itself.
void load_sequences(SearchSetup& setup);

// A one-file run: the first file takes the second's letters, chunk table
// and counts, so both sides are the same sequence.
void share_first_with_second(SearchSetup& setup);

// After loading (or handing in) the sequences: the progress dots table,
// composition, the matrix adjustment, lambda and K, and the reverse
// complement of the first file unless only the forward strand is searched.
void prepare_sequences(SearchSetup& setup);

// The search: chunk selection, both chunk workers, and the last sort of the
// result list for the sort groups that need it. Returns the wall-clock
// seconds from its start.
int64_t run_search(const SearchSetup& setup, SearchRun& run);
// The two halves of run_search: the chunk selection and the workers' plan;
// then the workers and the last sort.
void prepare_search(const SearchSetup& setup, SearchRun& run);
void search_planned(const SearchSetup& setup, SearchRun& run);
// The last sort of the result list, for the sort groups that need it.
void final_sort(const SearchSetup& setup, ResultList& result);

// The end of a run: the result list written and its file closed, then the
// run report (wall-clock time from `start`); returns 0.
int write_result_and_report(const SearchSetup& setup, SearchRun& run, ResultFile& result, time_t start);

// The whole program; returns the exit status of a completed run (0).
int run_sarn(int argc, char** argv);
