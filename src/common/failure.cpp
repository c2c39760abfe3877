#include "common/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>

namespace {
std::mutex& exit_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void (*g_exit_hook)(int status) = nullptr;

void lock_for_exit() { exit_mutex().lock(); }

void unlock_for_exit() { exit_mutex().unlock(); }

void exit_locked(int status) {
  std::fflush(stderr);
  if (g_exit_hook != nullptr) g_exit_hook(status);
  std::_Exit(status);
}

void fatal(const char* format, ...) {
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

void* alloc_table_or_die(size_t bytes, const char* message) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (bytes < kHugePage) return alloc_or_die(bytes, message);
  // aligned_alloc wants a multiple of the alignment.
  const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  if (rounded < bytes) allocation_failed(message);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) allocation_failed(message);
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

size_t checked_bytes(size_t count, size_t size, const char* message) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) allocation_failed(message);
  return bytes;
}
