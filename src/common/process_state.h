// What the whole process shares. Everything else belongs to one search (its
// SearchSetup, SearchRun and records) or to one thread.
//
//   - the exit lock: a fatal error in any thread, of any search, prints one
//     message and ends the process;
//   - the standard streams: progress dots, messages and the report go to
//     standard error as they come;
//   - the one file removed when the process ends on a failure: the -o
//     result while it is written under its temporary name;
//   - two hooks for tests, null in the program.
#pragma once

// Takes the exit lock. The first caller keeps it until the process ends;
// any later caller (another thread failing at the same time) blocks for
// good, so exactly one failure message is written.
void lock_for_exit();
void unlock_for_exit();

// The file to remove if the process ends on a failure: exit_locked and the
// signals SIGINT, SIGTERM and SIGHUP (unless ignored) remove it first. One
// path for the whole process, copied; set by the command's result stream
// (output/printer.h) and cleared once that file was renamed into place.
// False when the path is too long to keep (4096 bytes or more).
bool remove_on_failure(const char* path);
void keep_on_failure();

// Fuzz targets only: when set, exit_locked calls it (after flushing standard
// error) instead of ending the process, so that a target can tell a clean
// refusal from a crash. The hook must release the exit lock with
// unlock_for_exit and leave by throwing; if it returns, the process ends as
// usual.
extern void (*g_exit_hook)(int status);

// Tests and benchmarks only: when set, the loader calls it with the path
// once the first pass has ended and before the second begins.
extern void (*g_loader_between_passes)(const char* path);
