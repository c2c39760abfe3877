#include "sequences/progress.h"

#include <cstdio>

#include "common/failure.h"

int64_t dots_per_row(int64_t strand_mode) { return strand_mode == 2 ? 40 : 80; }

int64_t* ComputeDotsTable(int64_t chunk_count, const int64_t* chunksize, int64_t row) {
  int64_t* dots =
      static_cast<int64_t*>(calloc_or_die(static_cast<size_t>(chunk_count), sizeof(int64_t),
                                          "* Allocation Error :\"dots\", function \"ComputeDotsTable()\"\n"));
  int64_t total = 0;
  for (int64_t i = 0; i < chunk_count; ++i) total += chunksize[i];
  // After chunk i, d is the smallest integer with total * d >= row * sum, so
  // rounding never drifts and the table sums to the row.
  int64_t d = 0;
  int64_t sum = 0;
  for (int64_t i = 0; i < chunk_count; ++i) {
    sum += chunksize[i];
    while (total * d < row * sum) {
      ++dots[i];
      ++d;
    }
  }
  return dots;
}

void display_progress(int64_t p, int64_t total, int64_t target, int64_t* dots_done) {
  while (*dots_done < target &&
         static_cast<double>(*dots_done) * static_cast<double>(total) <
             static_cast<double>(target) * static_cast<double>(p)) {
    std::fputc('.', stderr);
    std::fflush(nullptr);
    ++*dots_done;
  }
}
