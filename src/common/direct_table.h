// The table allocator used throughout sarn: one allocation holding `rows` row
// pointers followed by rows x columns 8-byte cells, row r pointing at the r-th
// group of cells. Cells are not cleared. The whole table is released with one
// std::free of the returned pointer.
#pragma once

#include <cstdint>

inline constexpr const char* kDirectTableAllocationError =
    "* Allocation Error :\"itable\", function \"int_directtable()\"\n";

int64_t** int_directtable(int64_t rows, int64_t columns);

// The same layout with double cells (the composition tables).
double** double_directtable(int64_t rows, int64_t columns);
