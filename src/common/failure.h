// One failure policy for the whole program: a fatal error prints its message
// once and ends the process with status 1, whichever thread raises it.
#pragma once

#include <cstddef>

#include "common/process_state.h"

// Flushes standard error and ends the process with `status` without running
// destructors of shared tables that other threads may still be reading.
// The caller must hold the exit lock.
[[noreturn]] void exit_locked(int status);


// Prints `format` (a fixed format string, never data) to standard error and
// ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// malloc/calloc that print `message` verbatim (for example
// "* Allocation Error :\"data\", function \"CreateData()\"\n") and exit 1
// when the memory cannot be had. A request of 0 bytes returns a valid pointer.
void* alloc_or_die(size_t bytes, const char* message);
void* calloc_or_die(size_t count, size_t size, const char* message);
void* realloc_or_die(void* memory, size_t bytes, const char* message);

// For large tables read at random (diagonal tables, seed indexes): memory
// aligned to 2 MiB and its whole 2 MiB pages advised for huge pages, so that
// random reads miss the TLB far less often. Only a hint; freed with
// std::free. Same failure policy.
void* alloc_table_or_die(size_t bytes, const char* message);

// Overflow-checked count * size for allocation requests; fails with
// `message` when the product does not fit.
size_t checked_bytes(size_t count, size_t size, const char* message);
