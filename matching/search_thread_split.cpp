/*
 * Cuts the image's rows into strips and its columns into pieces, from the thread count and image
 * size alone.
 */
#include "matching/search_thread_split.h"

namespace nlstack {
namespace {

// Rows a unit of work spans when there are enough of them.
constexpr int64_t kStripRows = 8;
constexpr int64_t kUnitsPerThread = 4;
constexpr int64_t kLeastPieceColumns = 4;

}  // namespace

GroupUnits splitGroups(int32_t width, int32_t M, int32_t N, int threads) {
  GroupUnits split;
  split.bands = (int64_t{M} + width - 1) / width;
  const int64_t wantedUnits = threads > 1 ? kUnitsPerThread * threads : 1;
  // For widths above 8 the plain quotient would be 0, a divisor below.
  const int64_t fullStrip = width >= kStripRows ? 1 : kStripRows / width;
  // Width 4, M = 20, 4 threads: 5 bands pair into 3 strips, short of 16 units, so 5 single bands,
  // 4 pieces each.
  split.stripBands = (split.bands + fullStrip - 1) / fullStrip >= wantedUnits ? fullStrip : 1;
  split.strips = (split.bands + split.stripBands - 1) / split.stripBands;
  const int64_t wanted = (wantedUnits + split.strips - 1) / split.strips;
  // Below 8 columns a strip stays whole.
  const int64_t widest = N / kLeastPieceColumns > 1 ? N / kLeastPieceColumns : 1;
  split.pieces = wanted < widest ? wanted : widest;
  split.units = split.strips * split.pieces;
  return split;
}

}  // namespace nlstack
