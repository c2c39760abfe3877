/*
 * Counts the working threads of a search as a mutex-guarded number of free slots, and picks that
 * number when the user gives none. A caller sets the budget first, then pairs a take, blocking or
 * not, with a later give, which wakes one waiter. The default count starts from the affinity mask
 * and is lowered by a cgroup CPU quota.
 */
#include "common/thread_budget.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The processors a cgroup's quota allows (cgroup v2 "cpu.max": quota and
// period in microseconds), rounded up; 0 when there is no quota.
int64_t cgroup_quota_processors() {
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (f == nullptr) return 0;
  char line[4096];
  std::string path;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // Only the unified (v2) hierarchy has the prefix 0::, followed by the group's path.
    if (std::strncmp(line, "0::", 3) != 0) continue;
    path = line + 3;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  }
  std::fclose(f);
  if (path.empty()) return 0;
  f = std::fopen(("/sys/fs/cgroup" + path + "/cpu.max").c_str(), "r");
  if (f == nullptr) return 0;
  char quota[64] = {};
  long long period = 0;
  const int got = std::fscanf(f, "%63s %lld", quota, &period);
  std::fclose(f);
  if (got != 2 || period <= 0 || std::strcmp(quota, "max") == 0) return 0;
  const long long q = std::atoll(quota);
  // Rounds up: quota 150000 over period 100000 gives 2 processors.
  return q > 0 ? (q + period - 1) / period : 0;
}

}  // namespace

void set_budget(ThreadBudget& budget, int64_t slots) {
  std::lock_guard<std::mutex> lock(budget.mutex);
  budget.free_slots = slots;
}

void take_slot(ThreadBudget& budget) {
  std::unique_lock<std::mutex> lock(budget.mutex);
  // The predicate is tested again after a wake-up, so a spurious one or a slot already taken
  // cannot push the count below zero.
  budget.freed.wait(lock, [&] { return budget.free_slots > 0; });
  budget.free_slots -= 1;
}

bool try_take_slot(ThreadBudget& budget) {
  std::lock_guard<std::mutex> lock(budget.mutex);
  if (budget.free_slots == 0) return false;
  budget.free_slots -= 1;
  return true;
}

void give_slot(ThreadBudget& budget) {
  {
    std::lock_guard<std::mutex> lock(budget.mutex);
    budget.free_slots += 1;
  }
  budget.freed.notify_one();
}

int64_t processors_available() {
  int64_t count = 0;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) count = CPU_COUNT(&mask);
  if (count <= 0) count = static_cast<int64_t>(std::thread::hardware_concurrency());
  const int64_t quota = cgroup_quota_processors();
  if (quota > 0 && quota < count) count = quota;
  return count > 0 ? count : 1;
}

int64_t threads_to_use(int64_t requested) { return requested > 0 ? requested : processors_available(); }
