// The scratch of the tiled strategies, part by part (the order of the parts
// is in neighbour_kernels.h): what the layouts weigh against the patch
// matrix's size and what each kernel carves its thread's scratch by, so the
// two can never disagree. Portable code, called from every instruction set's
// unit.
#include "matching/neighbour_kernels.h"

namespace nlstack {

ShiftScratchShape shiftScratchShape(int64_t tileRows, int32_t width, int64_t tileColumns, bool mirrored, int32_t pr,
                                    int32_t pc, int32_t ws) {
  ShiftScratchShape shape{};
  // A mirrored row of shifts reaches up to ws rows below the tile's lanes,
  // in whole groups.
  const int64_t below = mirrored ? (int64_t{ws} + width - 1) / width * width : 0;
  shape.paddedRows = tileRows + 2 * int64_t{pr} + 2 * int64_t{ws} + width;
  shape.paddedColumns = tileColumns + 2 * int64_t{pc} + 2 * int64_t{ws};
  shape.squareRows = tileRows + below + 2 * int64_t{pr};
  shape.squareColumns = tileColumns + (mirrored ? ws : 0) + 2 * int64_t{pc};
  shape.regionRows = mirrored ? tileRows + below : 0;
  shape.regionColumns = mirrored ? tileColumns + ws : 0;
  shape.storedShifts = mirrored ? int64_t{ws} * (2 * int64_t{ws} + 2) : 0;
  return shape;
}

int64_t shiftScratchBytes(int64_t tileRows, int32_t width, int64_t tileColumns, bool mirrored, int32_t pr,
                          int32_t pc, int32_t ws, int32_t K) {
  const ShiftScratchShape s = shiftScratchShape(tileRows, width, tileColumns, mirrored, pr, pc, ws);
  const int64_t pixels = tileRows * tileColumns;
  const int64_t bytes = 8 * pixels * K + 4 * 2 * (2 * int64_t{ws} + 1) * pixels +
                        8 * (s.paddedRows * s.paddedColumns + s.squareRows * s.squareColumns) +
                        4 * (s.regionRows * s.regionColumns + s.storedShifts * pixels);
  return (bytes + 63) / 64 * 64;
}

MirrorScratchShape mirrorScratchShape(int64_t tileRows, int32_t width, int64_t tileColumns, int32_t ws) noexcept {
  MirrorScratchShape shape{};
  // Moved copies reach ws rows below the tile's lanes, in whole groups; a
  // band of 2 width rows starts every width rows, so the last band reaches
  // past the block's last row.
  const int64_t blockRows = tileRows + 2 * int64_t{ws} + width;
  shape.blockBands = (blockRows + width - 1) / width;
  shape.blockColumns = tileColumns + 2 * (int64_t{ws} + kMirrorPadColumns);
  shape.storedShifts = int64_t{ws} * (2 * int64_t{ws} + 2);
  return shape;
}

int64_t mirrorScratchBytes(int64_t tileRows, int32_t width, int64_t tileColumns, int32_t P, int32_t ws, int32_t K) {
  const MirrorScratchShape s = mirrorScratchShape(tileRows, width, tileColumns, ws);
  const int64_t pixels = tileRows * tileColumns;
  const int64_t bytes = 8 * pixels * K + 4 * 2 * (2 * int64_t{ws} + 1) * pixels +
                        8 * s.blockColumns * s.blockBands * P * 2 * width + 4 * s.storedShifts * pixels;
  return (bytes + 63) / 64 * 64;
}

}  // namespace nlstack
