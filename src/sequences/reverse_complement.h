// Reverse complement of the first file.
#pragma once

#include <cstdint>


// Code of the complementary letter, case kept (U/u give A/a).
extern const int8_t complement[32];

// Writes the reverse complement of every chunk over the range of that chunk.
int64_t CreateDataReverseComplement(const int8_t* data, int64_t size, int64_t chunk_count,
                                    const int64_t* chunksize, const int64_t* chunkstart, int8_t** data_rev);
