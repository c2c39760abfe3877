#include "sequences/reverse_complement.h"

#include <cstring>

#include "common/failure.h"

//                           A  C  G  T  R  Y  N  U  K   W  S   M  V   H   D   B
const int8_t complement[32] = {3, 2, 1, 0, 5, 4, 6, 0, 11, 9, 10, 8, 15, 14, 13, 12,
                               19, 18, 17, 16, 21, 20, 22, 16, 27, 25, 26, 24, 31, 30, 29, 28};

int64_t CreateDataReverseComplement(const int8_t* data, int64_t size, int64_t chunk_count,
                                    const int64_t* chunksize, const int64_t* chunkstart, int8_t** data_rev) {
  // Zeroed: bytes that belong to no chunk read as a fixed value. On huge
  // pages where it is large: the reverse strand's hits read it at random.
  const size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  int8_t* reverse = static_cast<int8_t*>(alloc_table_or_die(
      bytes, "* Allocation Error :\"data_rev\", function \"CreateDataReverseComplement()\"\n"));
  std::memset(reverse, 0, bytes);
  for (int64_t k = 0; k < chunk_count; ++k) {
    const int8_t* forward = data + chunkstart[k];
    int8_t* backward = reverse + chunkstart[k];
    const int64_t length = chunksize[k];
    for (int64_t j = 0; j < length; ++j) backward[j] = complement[forward[length - 1 - j]];
  }
  *data_rev = reverse;
  return 0;
}
