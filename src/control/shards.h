// Sharded runs: `--shard K/N` searches shard K of the first file's chunks
// with the whole run's statistics and writes a part file (output/part_file.h)
// in place of the result; `--merge part...` turns the N parts into exactly
// what one run over the whole files writes, and its report.
//
// A shard is a set of whole chunks: the chunks the whole run would search,
// in chunk order, each to the shard with the fewest letters so far. Each
// chunk keeps the worker the whole run's plan gives it, so the merge can sum
// every counter by worker as one run does.
//
// The -O limit counts candidates per worker over all its chunks, so a chunk's
// search depends on what the worker's earlier chunks counted, which another
// shard may have searched. The merge replays the counts in the whole run's
// order: a chunk whose counts could not have reached the limit there, and
// did not in its shard, is what one run finds; from the first chunk of a
// worker where that fails, the merge searches that worker's remaining chunks
// itself, with the counts one run would have, so the result stays exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/search_setup.h"
#include "output/printer.h"

// Whether the command line asks for a merge.
bool merge_requested(int argc, char** argv);

// The merge: `sarn --merge part... [-o file] [-P threads]`.
int run_merge(int argc, char** argv);

// A shard run, after the set-up: searches its chunks and writes the part file
// to `out`, then the run report.
int run_shard(const SearchSetup& setup, ResultFile& out, int argc, char** argv);

// For each position of `planned` (chunk indexes, increasing): 1 when shard
// k of n searches that chunk.
std::vector<char> shard_members(const SeqFile& first, const std::vector<int64_t>& planned, int64_t k, int64_t n);

// The command's words that decide the result: every word after the program
// name, without --shard, -o and -P and their values.
std::vector<std::string> result_words(int argc, char** argv);
