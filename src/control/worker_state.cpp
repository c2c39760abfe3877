// Process-wide state of the chunk hand-out, apart from the worker code so
// that the run report can be linked and tested on its own.
#include "control/workers.h"

feature* g_features[4] = {nullptr, nullptr, nullptr, nullptr};
int64_t g_chunk_counter = 0;
int64_t g_chunk_limit = 0;
std::mutex g_chunk_counter_mutex;
int64_t g_selected_chunk_worker = -1;
