#include "common/seq_file.h"

SeqFile g_first_file;
SeqFile g_second_file;
int64_t g_nucleotide_counts[8] = {};
int64_t g_trinucleotide_counts[128] = {};
