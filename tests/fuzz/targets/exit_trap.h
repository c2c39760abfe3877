// Lets a fuzz target run code that ends the process on bad input by design:
// while a trap is alive, exit_locked throws an ExitCalled back into the
// target instead of ending the process, so a clean refusal (status 1 after
// its message) can be told from a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "common/failure.h"

struct ExitCalled {
  int status;
};

inline void throw_exit(int status) {
  unlock_for_exit();
  throw ExitCalled{status};
}

struct ExitTrap {
  ExitTrap() { g_exit_hook = throw_exit; }
  ~ExitTrap() { g_exit_hook = nullptr; }
  ExitTrap(const ExitTrap&) = delete;
  ExitTrap& operator=(const ExitTrap&) = delete;
};

// A broken promise of the code under test: report it and abort, which the
// fuzzer (and the replay test) records as a crash with this input.
[[noreturn]] inline void fuzz_fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
