/*
 * Hands out an assembly record's work buffer, allocated on the first call and reused afterwards
 * without being cleared again.
 */
#include "common/assembly_output.h"

#include <cstdlib>

#include "common/failure.h"

// Memory from calloc must go back through free, not delete.
void FreeCells::operator()(int64_t* cells) const { std::free(cells); }

int64_t* assembly_buffer(AssemblyOutput& out) {
  if (out.buffer01 == nullptr) {
    out.buffer01.reset(static_cast<int64_t*>(
        calloc_or_die(kBuffer01Cells + 1, sizeof(int64_t),
                      "* Allocation Error :\"feature->buffer01\", function \"initialise_aligment()\"\n")));
  }
  return out.buffer01.get();
}
