// One failure policy for the whole program: a fatal error prints its message
// once and ends the process with status 1, whichever thread raises it.
#pragma once

#include <cstddef>

// Takes the process-wide exit lock. The first caller keeps it until the
// process ends; any later caller (another thread failing at the same time)
// blocks for good, so exactly one failure message is written.
void lock_for_exit();

// Flushes standard error and ends the process with `status` without running
// destructors of shared tables that other threads may still be reading.
// The caller must hold the exit lock.
[[noreturn]] void exit_locked(int status);

// Fuzz targets only: when set, exit_locked calls it (after flushing standard
// error) instead of ending the process, so that a target can tell a clean
// refusal from a crash. The hook must release the exit lock with
// unlock_for_exit and leave by throwing; if it returns, the process ends as
// usual. Null in the program.
extern void (*g_exit_hook)(int status);
void unlock_for_exit();

// Prints `format` (a fixed format string, never data) to standard error and
// ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// malloc/calloc that print `message` verbatim (for example
// "* Allocation Error :\"data\", function \"CreateData()\"\n") and exit 1
// when the memory cannot be had. A request of 0 bytes returns a valid pointer.
void* alloc_or_die(size_t bytes, const char* message);
void* calloc_or_die(size_t count, size_t size, const char* message);

// For large tables read at random (diagonal tables, seed indexes): memory
// aligned to 2 MiB and advised for huge pages, so that random reads miss the
// TLB far less often. Only a hint; freed with std::free. Same failure policy.
void* alloc_table_or_die(size_t bytes, const char* message);

// Overflow-checked count * size for allocation requests; fails with
// `message` when the product does not fit.
size_t checked_bytes(size_t count, size_t size, const char* message);
