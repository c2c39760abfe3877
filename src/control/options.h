// The command line: option parsing into a search's set-up, the usage text
// and the single failure path of option parsing.
#pragma once

#include <cstdint>

#include "common/search_setup.h"
#include "output/printer.h"

// Parses argv[1..argc-1] into the options, the seed table and the score
// matrix of `setup` (which holds the defaults). -h and -v end the process
// with status 0; every error goes through option_error and ends it with
// status 1.
void parse_command_line(int argc, char** argv, SearchSetup& setup);

// The same without requiring a file name (sequences handed in).
void parse_options(int argc, char** argv, SearchSetup& setup);

// The result stream of the command: the -o file, or standard output. Run
// after parse_command_line, before anything else is written: an -o file
// that is one of the input files, or that cannot be created, is an option
// error. See open_result_file for how the file is written; the driver
// ends with finish_result_file.
ResultFile open_output_file(const SearchSetup& setup);

// Writes "** ERROR:\n  " + prefix + subject + suffix + "\n" and the usage text
// (with the values of `setup`) to standard error, then ends the process with
// status 1. Safe from any thread.
[[noreturn]] void option_error(const SearchSetup& setup, const char* prefix, const char* subject, const char* suffix);

// Writes the usage text to standard error and ends the process with
// `status` (0 for -h).
[[noreturn]] void print_usage(const SearchSetup& setup, int status = 0);

// The usage text alone (the options' current values as defaults), written
// to standard error.
void write_usage_text(const SearchSetup& setup);

// Value readers: *index is advanced to the value argument; errors print the
// usage text of `setup`.
void read_int_option(const SearchSetup& setup, int argc, char** argv, int* index, int64_t lower, int64_t upper,
                     int64_t* target);
void read_int_pair_option(const SearchSetup& setup, int argc, char** argv, int* index, int64_t lower1,
                          int64_t upper1, int64_t* target1, int64_t lower2, int64_t upper2, int64_t* target2);
void read_real_option(const SearchSetup& setup, int argc, char** argv, int* index, double lower, double upper,
                      double* target);
