/*
 * Holds the global options; a reset assigns a default-constructed record.
 */
#include "common/parameters.h"

Parameters g_parameters;

void reset_parameters() { g_parameters = Parameters{}; }
