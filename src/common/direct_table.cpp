/*
 * Builds row-pointer tables in a single allocation, with one template serving both cell types.
 */
#include "common/direct_table.h"

#include "common/failure.h"

template <typename Cell>
static Cell** directtable(int64_t rows, int64_t columns) {
  // Equal sizes let pointers and cells be counted together in units of 8 bytes.
  static_assert(sizeof(Cell) == 8 && sizeof(Cell*) == 8);
  if (rows < 0 || columns < 0) fatal("%s", kDirectTableAllocationError);
  size_t cells = checked_bytes(static_cast<size_t>(rows), static_cast<size_t>(columns),
                               kDirectTableAllocationError);
  size_t bytes = checked_bytes(cells + static_cast<size_t>(rows), 8, kDirectTableAllocationError);
  auto** table = static_cast<Cell**>(alloc_or_die(bytes, kDirectTableAllocationError));
  Cell* first = reinterpret_cast<Cell*>(table + rows);
  // For 3 rows of 4 columns the block takes (12 + 3) * 8 = 120 bytes, and table[2] points at first
  // + 8.
  for (int64_t r = 0; r < rows; ++r) table[r] = first + r * columns;
  return table;
}

int64_t** int_directtable(int64_t rows, int64_t columns) { return directtable<int64_t>(rows, columns); }

double** double_directtable(int64_t rows, int64_t columns) { return directtable<double>(rows, columns); }
