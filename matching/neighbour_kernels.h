// The vector kernels of the neighbour search, one per instruction set. Plain
// declarations only: this header is included by the *_avx2/*_avx512 units,
// which must not see any inline or template code a portable unit could also
// instantiate.
#pragma once

#include <cstdint>

#include "runtime/simd_level.h"

namespace nlstack {

struct ClampedWindowJob;

// Slot counts up to this keep the slots of one tile of pixel groups on the
// kernel's stack; above it they live in scratch from the caller.
constexpr int32_t kMaxKernelSlots = 64;
// Pixel groups one kernel tile searches together.
constexpr int kSlotTileGroups = 4;

// One call's search. Element 0 of pixel pix is read from the patch matrix
// (at pix*P, which must fit 32 bits); elements 1..P-1 from `elements`, the
// patch matrix regrouped by image column: element e of the pixel in row r of
// column c lies at (c*(P-1) + e-1)*stride + r, stride >= M, so element e of
// consecutive rows is contiguous. P >= 0, M, N >= 1, ws >= 0,
// K >= 1. The table is written only at slots the search
// files; every other slot keeps its value. `distances`, when not null
// (K x MN like the table), takes every slot's final distance-row entry.
struct NeighbourSearchJob {
  const double* patches;
  const double* elements;
  int64_t stride;
  int32_t P;
  int32_t M;
  int32_t N;
  int32_t ws;
  int32_t K;
  double* table;
  double* distances;
};

// Pixel groups: `width` consecutive rows of one column, starting at a
// multiple of `width`; group g*N + c holds rows g*width.. of column c, so
// there are ceil(M / width)*N groups and the last band may be partial.
// Each function searches the groups [begin, end), a range within one band or
// a run of whole bands; groups are independent. slotScratch (aligned to 64
// bytes, groupSlotScratchBytes of it, one per concurrent call) is used only
// when K > kMaxKernelSlots and may be null otherwise.
constexpr int32_t kPortableGroupWidth = 4;
constexpr int32_t kAvx2GroupWidth = 4;
constexpr int32_t kAvx512GroupWidth = 8;
void searchGroupsPortable(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end);
void searchGroupsAvx2(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end);
void searchGroupsAvx512(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end);

// The peerseek search of every pixel from the image itself;
// pr, pc >= 0, P = (2 pr + 1)(2 pc + 1), M*N*P < 2^31.
// Tiles of tileRows (a multiple of the kernels' lanes) x tileColumns pixels,
// numbered row tile outer; each function searches tiles [begin, end) with
// the given scratch (aligned to 64 bytes) of shiftScratchBytes. With `mirrored` the second half of
// the shifts in scan order (dr > 0, or dr = 0 and dc > 0) is not computed
// but read from the distances of the first half, stored in the scratch as
// they are computed: d_p(s) = d_{p+s}(-s), the same squares in the same
// order.
struct ShiftSearchJob {
  const double* image;
  int32_t M;
  int32_t N;
  int32_t pr;
  int32_t pc;
  int32_t ws;
  int32_t K;
  double* table;
  double* distances;  // as in NeighbourSearchJob
  int32_t tileColumns;
  bool mirrored;
  int32_t tileRows;
};
constexpr int64_t kShiftTileColumns = 8;  // without mirroring
// Lanes x chains of each layer: the tile height without mirroring, and the
// step of the heights mirrored tiles take.
constexpr int64_t kPortableShiftTileRows = 16;
constexpr int64_t kAvx2ShiftTileRows = 48;
constexpr int64_t kAvx512ShiftTileRows = 128;
void searchShiftTilesPortable(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end);
void searchShiftTilesAvx2(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end);
void searchShiftTilesAvx512(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end);

// The general search in mirrored tiles of shiftTileRows x tileColumns
// pixels, numbered row tile outer; the patch matrix is read as given (P >= 1,
// M*N*P < 2^31) and each tile regroups the block it reads into its scratch
// (mirrorScratchBytes, aligned to 64 bytes). The second half of the shifts
// in scan order is read from the distances of the first half, stored as
// they are computed: d_p(s) = d_{p+s}(-s).
struct MirrorSearchJob {
  const double* patches;
  int32_t P;
  int32_t M;
  int32_t N;
  int32_t ws;
  int32_t K;
  double* table;
  double* distances;  // as in NeighbourSearchJob
  int32_t tileColumns;
};
// The same search in stripes of stripeRows rows (a multiple of the width),
// all threads on one stripe at a time, in passes: Fill copies the patches
// of block columns [begin, end) into the block, Shifts computes the units
// [begin, end) of the first half's shifts into `full` (each distance once:
// the second half is the first's mirror), File files the pixel columns
// [begin, end) from `full`. Each pass of a stripe reads what the one before
// it wrote; block and full are shared by all threads (stripeBlockDoubles,
// stripeFullFloats). K <= kMaxKernelSlots.
enum class StripePass { Fill, Shifts, File };
struct MirrorStripeJob {
  const double* patches;
  int32_t P;
  int32_t M;
  int32_t N;
  int32_t ws;
  int32_t K;
  double* table;
  double* distances;  // as in NeighbourSearchJob
  int64_t stripeRows;
  int64_t shiftChunks;  // column chunks of each grid of shifts
  double* block;
  float* full;
};
void stripePassPortable(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end);
void stripePassAvx2(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end);
void stripePassAvx512(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end);
void searchMirrorTilesPortable(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end);
void searchMirrorTilesAvx2(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end);
void searchMirrorTilesAvx512(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end);

// One instruction set's kernels, as the search drives them.
struct SearchKernels {
  void (*groups)(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end);
  int32_t groupWidth;
  void (*shiftTiles)(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end);
  int64_t shiftTileRows;
  SimdLevel level;  // what the dispatch record reports when these kernels start
  void (*mirrorTiles)(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end);
  void (*stripePass)(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end);
  // The scan of clamped windows (clamped_window_kernels.h), groups of
  // groupWidth lanes.
  void (*clampedGroups)(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end);
};

// Bytes of slot scratch one call of a group kernel of `width` lanes needs
// (K > kMaxKernelSlots): K singles and K indices per lane and group.
inline int64_t groupSlotScratchBytes(int32_t width, int32_t K) {
  return (8 * int64_t{kSlotTileGroups} * width * K + 63) / 64 * 64;
}

// The parts of one thread's shift-search scratch, in this order: slots (K
// singles and K indices per pixel of a tile), two rows of shift distances
// (2 ws + 1 singles per pixel each), the tile's padded image (doubles),
// one shift's squares (doubles) and, when mirrored, one shift's distances
// over the tile and its moved copy (`region`, singles) and the stored half
// (ws (2 ws + 2) shifts of a tile's singles).
struct ShiftScratchShape {
  int64_t paddedRows, paddedColumns;
  int64_t squareRows, squareColumns;
  int64_t regionRows, regionColumns;
  int64_t storedShifts;
};
ShiftScratchShape shiftScratchShape(int64_t tileRows, int32_t width, int64_t tileColumns, bool mirrored, int32_t pr,
                                    int32_t pc, int32_t ws);

// Bytes of scratch one thread of the shift search needs; `width` lanes per
// vector of the kernels.
int64_t shiftScratchBytes(int64_t tileRows, int32_t width, int64_t tileColumns, bool mirrored, int32_t pr,
                          int32_t pc, int32_t ws, int32_t K);

// The parts of one thread's mirrored-tile scratch, in this order: slots (K
// singles and K indices per pixel of a tile), two rows of shift distances
// (2 ws + 1 singles per pixel each), the patch block (blockColumns x
// blockBands bands of P x 2 width doubles, a band every width rows) and
// the stored half (ws
// (2 ws + 2) shifts of a tile's singles).
// Columns of zeros on each side of a mirrored tile's block, beyond its
// halo: the grids of own columns and shifts at the halo's ends read there.
constexpr int64_t kMirrorPadColumns = 8;
struct MirrorScratchShape {
  int64_t blockBands, blockColumns;
  int64_t storedShifts;
};
// Bands of a stripe's block (2 width rows each, one every width rows, from
// ws rows above the stripe to ws + width rows below it), and the sizes of
// the block (with kMirrorPadColumns columns on each side) and of `full`.
inline int64_t stripeBands(int64_t stripeRows, int32_t width, int32_t ws) {
  return (stripeRows + 2 * int64_t{ws} + 2 * width - 1) / width;
}
inline int64_t stripeBlockDoubles(int64_t stripeRows, int32_t width, int32_t ws, int32_t P, int32_t N) {
  return (N + 2 * kMirrorPadColumns) * stripeBands(stripeRows, width, ws) * P * 2 * width;
}
inline int64_t stripeFullFloats(int64_t stripeRows, int32_t ws, int32_t N) {
  return (2 * int64_t{ws} + 1) * (2 * int64_t{ws} + 1) * N * stripeRows;
}
MirrorScratchShape mirrorScratchShape(int64_t tileRows, int32_t width, int64_t tileColumns, int32_t ws) noexcept;
int64_t mirrorScratchBytes(int64_t tileRows, int32_t width, int64_t tileColumns, int32_t P, int32_t ws, int32_t K);

}  // namespace nlstack
