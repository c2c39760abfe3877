/*
 * Lookup tables indexed by letter code; entries 16 to 31 repeat 0 to 15.
 */
#include "common/letter_codes.h"

const int64_t code_to_nucleotide[32] = {
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
};

// R, Y and U stay allowed.
const int64_t kDefaultSeedMask[32] = {
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
};
