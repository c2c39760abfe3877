// How many threads of one search may work at the same moment (-P).
//
// A thread holds a slot while it works and gives it back while it waits for
// other threads, so a wait never holds up the work it waits for. Threads
// that are only a way to do more at once (the assembly helpers) start only
// on a slot that is free at that moment; otherwise their caller does the
// work itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct ThreadBudget {
  std::mutex mutex;
  std::condition_variable freed;
  int64_t free_slots = 1;
};

void set_budget(ThreadBudget& budget, int64_t slots);
void take_slot(ThreadBudget& budget);      // waits for a free slot
bool try_take_slot(ThreadBudget& budget);  // takes one only if it is free now
void give_slot(ThreadBudget& budget);

// The processors this process may run on: its affinity mask, so taskset,
// cgroup cpusets and batch schedulers are honoured; at least 1.
int64_t processors_available();

// The threads a search works with: `requested` (-P), or when it is 0 the
// processors available.
int64_t threads_to_use(int64_t requested);
