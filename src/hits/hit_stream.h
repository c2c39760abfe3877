// The seed hits of a strand scan, made by a generator thread and taken by
// the scan in the order one thread would meet them.
//
// Walking the text makes the hits: a key per seed and position, its index
// cells, its run of query occurrences. Taking them updates the diagonal
// tables and the tuple lists. Only the taking depends on what came before;
// the making reads the index and the text alone. So the making runs ahead on
// a thread of its own and writes the hits, in walk order, into a ring of
// blocks; the scan reads them block by block and applies the hit rule and
// the batch steps exactly where the one-thread walk does. The scan's state
// is touched by the scan's thread only, so the result is the one-thread
// result by construction.
//
// Records are two 32-bit cells (narrow tables only: text ends below 2^30,
// query ends below 2^31): the text end with the seed in its two top bits,
// and the query end. A record of seed s < kMarkSeed is a hit of seed s,
// placement [te - span(s), te) against the query occurrence ending at qe;
// one of kMarkSeed is the batch point at position te (qe kBatchMark) or the
// end of the text chunk (qe kChunkEndMark). Eight bytes a hit instead of
// twelve: the ring is read and written once per hit, by two threads, and
// at dense hits its traffic competes with the scan's random reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/thread_budget.h"
#include "seeds/index.h"

struct HitRecord {
  uint32_t te_seed = 0;  // te | seed << kSeedShift
  int32_t qe = 0;
};

inline constexpr int kSeedShift = 30;
inline constexpr uint32_t kTextEndMask = (uint32_t{1} << kSeedShift) - 1;
inline constexpr uint32_t kMarkSeed = 3;  // seeds 0 .. 2 have hits: more seeds walk without a generator
inline constexpr int32_t kBatchMark = 0;
inline constexpr int32_t kChunkEndMark = 1;

inline constexpr int64_t kStreamBlockRecords = 8192;
inline constexpr int64_t kMaxStreamBlocks = 128;
inline constexpr int64_t kMinStreamBlocks = 32;

// The blocks of a scan's ring: a sixth of the bytes of its diagonal words
// and groups, within kMinStreamBlocks .. kMaxStreamBlocks. A short query chunk
// has small tables, and a ring of the largest size would be most of its
// share of the peak; on a bacterial pair 32 blocks keep the generator as
// far ahead as 128, and the 10 Mb repeat-rich pair runs as fast on its 108
// as on 128.
int64_t stream_blocks(int64_t table_bytes);

// One text chunk the generator walks, in the scan's order.
struct TextPiece {
  const int8_t* t = nullptr;
  int64_t n = 0;
};

// What the walk reads: the query chunk's index, the seed mask of the text
// letters, and the scan's variant limits. Read-only for both threads.
enum class ScanVariant { kTwoFiles, kSelfReverse, kSelfForward };

struct HitSource {
  const ChunkIndex* index = nullptr;
  const int64_t* seed_mask = nullptr;
  ScanVariant variant = ScanVariant::kTwoFiles;
  int64_t D0 = 0;
  int64_t qlen = 0;
  int64_t tandem = 0;
};

// The ring between the generator (writes blocks `produced` on) and the scan
// (reads blocks `consumed` .. produced - 1). A block is written only while
// the scan has released it, and read only once published.
struct HitStream {
  HitSource source;
  int64_t spans[kMarkSeed] = {};  // of the seeds, by their record tag
  std::vector<TextPiece> pieces;
  int64_t blocks = kMaxStreamBlocks;     // of the ring
  std::unique_ptr<HitRecord[]> records;  // `blocks` blocks of kStreamBlockRecords
  int64_t counts[kMaxStreamBlocks] = {};  // records in each block, set before publishing
  std::atomic<int64_t> produced{0};
  std::atomic<int64_t> consumed{0};
  ThreadBudget* budget = nullptr;  // the generator's slot goes back here; null: none taken
  uint64_t cpu = 0;                // the generator's processor time, read after the join
  std::thread thread;

  // The scan's side.
  int64_t next_block = 0;  // the next block to read
};
