// Bridges, and X-drop extensions, run sixteen at a time, one per 16-bit
// lane.
//
// The bridge of gap_bridge_score (the layered band sketched in
// extension.cpp) spends most of a layer moving cells along the layer when
// it runs one bridge across the lanes. Here lane l holds bridge l and the
// band's diagonals are walked in a loop, so a gap run along a layer is one
// max per diagonal, and the letter score of a cell is one table look-up of
// its pair of nucleotides. Each bridge keeps its own band edges, limits,
// pruning level and layer count; a bridge's result is the one
// gap_bridge_score gives it. A lane whose bridge ends takes the next one.
//
// Taken: what gap_bridge_score would run on 16-bit cells (band of at most
// 30 diagonals, both stretches at most 512 letters, small scores, letter
// stretches apart in memory, AVX2), with at least one layer and every
// letter a nucleotide the byte tables' `pairs` score.
#pragma once

#include <cstdint>

#include "common/scoring.h"
#include "hits/extension.h"

inline constexpr int64_t kBridgeLanes = 16;

// One bridge, with gap_bridge_score's arguments; `result` is written, `tag`
// is the caller's. A plain record (assembly keeps a window of them on the
// stack for every hand-over, most of it unused): the caller sets every field.
struct BridgeTask {
  int64_t qp, qlen;
  int64_t tp, tlen;
  int64_t limit;
  int64_t result;
  int64_t tag;
};

// One X-drop extension, with left_xdrop_extension's (dir -1) or
// right_xdrop_extension's (dir +1) arguments; best, qout and tout are in-out
// as theirs. A plain record, as BridgeTask.
struct ExtensionTask {
  int64_t qp, qroom;
  int64_t tp, troom;
  int64_t dir;
  int64_t best, qout, tout;
  int64_t tag;
};

bool batched_bridge(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T,
                    const BridgeTask& task);

// Whether the lanes take an extension: a band of at most 30 diagonals,
// rooms of 1 to 512 letters, scores, X and the start best that 16-bit cells
// hold, letter stretches apart in memory, and every letter the cells read a
// nucleotide the byte tables' `pairs` score.
bool batched_extension(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T, int64_t X,
                       const ExtensionTask& task);

// The results of `count` extensions, each taken by batched_extension, in
// place.
void run_extensions(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T, int64_t X,
                    ExtensionTask* tasks, int64_t count);

// The results of `count` tasks, each taken by batched_bridge, over the
// letters Q and T; the tasks are reordered. `buffer` as gap_bridge_score's
// (a far corner the lanes cannot hold exactly is run there).
void run_bridges(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T,
                 BridgeTask* tasks, int64_t count, int64_t* buffer);
