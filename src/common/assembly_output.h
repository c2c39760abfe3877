// AssemblyOutput: what hit assembly writes. One record per assembly thread
// (the strand's own, and one per helper of a split batch); the thread that
// assembles owns it until the scan joins it. The scan reads it only after
// the join, and nothing the scan writes is reachable from it.
#pragma once

#include <cstdint>
#include <memory>

#include "common/ma_list.h"
#include "common/tuple_list.h"

inline constexpr int64_t kBuffer01Cells = 4194304;  // buffer01 holds this + 1 cells

// calloc'd, so that the pages a band never reaches are never touched.
struct FreeCells {
  void operator()(int64_t* cells) const;
};

struct AssemblyOutput {
  MAList mas;  // the alignments found, in creation order (CreateMA appends)

  // The score an alignment must exceed. Set by the chunk worker per chunk;
  // the -O limit raises it (raise_score_threshold).
  int64_t score_threshold = 0;
  // Extended candidates per power-of-two score class, for the -O limit;
  // accumulated over all chunks of the worker, never cleared.
  int64_t MAcount[64] = {};
  // A search ahead of the workers raises the threshold without telling: a
  // chunk where it does is searched again by its worker, which tells.
  bool quiet = false;

  int64_t align_tested = 0;    // tuple lists handed to AlignTupleList
  int64_t align_detected = 0;  // MAs created
  uint64_t cpu_align = 0;      // processor ticks of an assembly thread, added to the strand's clock at the join

  // Band arrays of the gapped extensions (kBuffer01Cells + 1 cells), or
  // null until the record is first used (assembly_buffer).
  std::unique_ptr<int64_t, FreeCells> buffer01;

  TupleReturns returns;  // pooled records given back, for the scan's pool
};

// The work buffer of `out`, allocated zeroed on first use.
int64_t* assembly_buffer(AssemblyOutput& out);
