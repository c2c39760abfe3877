/*
 * Ends the process on fatal errors and wraps the allocators so that callers need no null checks. A
 * failure takes the exit lock, prints its message, then goes through exit_locked, which removes
 * the registered file and exits. The termination signals reach the same removal through their own
 * handler, without taking the lock.
 */
#include "common/failure.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
std::mutex& exit_mutex() {
  static std::mutex m;
  return m;
}

// The file of remove_on_failure. A fixed buffer and a flag, so that a signal
// handler may read them.
char g_removal_path[4096];
volatile sig_atomic_t g_removal_set = 0;

void remove_registered_file() {
  if (g_removal_set) {
    unlink(g_removal_path);
    g_removal_set = 0;
  }
}

constexpr int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_and_die(int signal_number) {
  remove_registered_file();
  // With the default action restored, raising the signal again ends the process by that signal, so
  // its parent sees the true cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
}  // namespace

bool remove_on_failure(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= sizeof g_removal_path) return false;
  // The flag is down while the path is copied, so a signal arriving midway cannot unlink a
  // half-written name.
  g_removal_set = 0;
  std::memcpy(g_removal_path, path, length + 1);
  g_removal_set = 1;
  for (int signal_number : kRemovalSignals) {
    struct sigaction now {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_and_die;
    sigemptyset(&act.sa_mask);
    sigaction(signal_number, &act, nullptr);
  }
  return true;
}

void keep_on_failure() { g_removal_set = 0; }

void (*g_exit_hook)(int status) = nullptr;

void lock_for_exit() { exit_mutex().lock(); }

void unlock_for_exit() { exit_mutex().unlock(); }

void exit_locked(int status) {
  std::fflush(stderr);
  // Removal precedes the hook, which may throw and never return here.
  remove_registered_file();
  if (g_exit_hook != nullptr) g_exit_hook(status);
  std::_Exit(status);
}

void fatal(const char* format, ...) {
  // Locking before printing keeps a second failing thread from adding its own message.
  lock_for_exit();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  exit_locked(1);
}

static void allocation_failed(const char* message) {
  lock_for_exit();
  std::fputs(message, stderr);
  exit_locked(1);
}

void* alloc_or_die(size_t bytes, const char* message) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) allocation_failed(message);
  return p;
}

void* calloc_or_die(size_t count, size_t size, const char* message) {
  void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (p == nullptr) allocation_failed(message);
  return p;
}

void* realloc_or_die(void* memory, size_t bytes, const char* message) {
  // A size of 0 could make realloc free the block and return null, which would pass for a failure.
  void* p = std::realloc(memory, bytes == 0 ? 1 : bytes);
  if (p == nullptr) allocation_failed(message);
  return p;
}

// Small requests take the ordinary path. A request of 3 MiB is rounded up to 4 MiB, but only its
// first 2 MiB are advised for huge pages.
void* alloc_table_or_die(size_t bytes, const char* message) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (bytes < kHugePage) return alloc_or_die(bytes, message);
  // aligned_alloc wants a multiple of the alignment.
  const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  // Rounding up near the top of size_t wraps to a small value, caught here.
  if (rounded < bytes) allocation_failed(message);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) allocation_failed(message);
#ifdef MADV_HUGEPAGE
  // Whole huge pages only: a huge page over the tail would be faulted in
  // whole, up to 2 MiB that the table never uses.
  madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  return p;
}

size_t checked_bytes(size_t count, size_t size, const char* message) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) allocation_failed(message);
  return bytes;
}
