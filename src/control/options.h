// The command line: option parsing into g_parameters, the usage text and the
// single failure path of option parsing.
#pragma once

#include <cstdint>

// Parses argv[1..argc-1] into g_parameters (and the seed table, ScoreMatrix).
// -h and -v end the process with status 0; every error goes through
// option_error and ends it with status 1.
void parse_command_line(int argc, char** argv);

// Writes "** ERROR:\n  " + prefix + subject + suffix + "\n" and the usage text
// to standard error, then ends the process with status 1. Safe from any thread.
[[noreturn]] void option_error(const char* prefix, const char* subject, const char* suffix);

// Writes the usage text (with the current parameter values) to standard error
// and ends the process with `status` (0 for -h).
[[noreturn]] void print_usage(int status = 0);

// The usage text alone, written to standard error.
void write_usage_text();

// Value readers: *index is advanced to the value argument.
void read_int_option(int argc, char** argv, int* index, int64_t lower, int64_t upper, int64_t* target);
void read_int_pair_option(int argc, char** argv, int* index, int64_t lower1, int64_t upper1, int64_t* target1,
                          int64_t lower2, int64_t upper2, int64_t* target2);
void read_real_option(int argc, char** argv, int* index, double lower, double upper, double* target);
