// Building the text's seed index (common/text_index.h).
#pragma once

#include "common/seed_table.h"
#include "common/seq_file.h"
#include "common/text_index.h"

// Builds `index` over `text` for every seed of `seeds` when some chunk of
// `first` would use it in a two-sided scan (`two_sided`: two files, or one
// file of several chunks), the text's offsets fit 32 bits and no seed is
// wider than 24 key bits; otherwise leaves it unbuilt.
void build_text_index(const SeedTable& seeds, const SeqFile& first, const SeqFile& text, bool two_sided,
                      TextIndex* index);
