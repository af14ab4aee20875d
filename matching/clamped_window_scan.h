// The neighbour search for windows that reach well past the image. Such a
// window only repeats border candidates: a clamped column repeats one
// candidate dc after dc, and clamped rows repeat one whole window row. First
// fit never shifts, so a repeat files until one pass over it files nothing,
// and from then on it files nothing again (that pass left the state as it
// was). Scanning each distinct row once, each run of one candidate once, and
// a repeated row only until a pass files nothing gives the literal scan's
// table and distances at a cost bounded by the image, whatever ws.
#pragma once

#include <cstdint>

namespace nlstack {

// Whether the window is so much larger than the image that the repeats
// outweigh the vector kernels' speed.
bool clampedScanPays(int32_t M, int32_t N, int32_t ws);

// The search of every pixel (ws >= 0, K >= 1, M, N >= 1) on `threads`
// threads, with the table, the optional distances (K x MN) and the distance
// row (the last pixel's entries) of the literal scan. Returns false, having
// written nothing, when its scratch (per thread K + N singles and K indices)
// cannot be had.
bool scanClampedWindows(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                        double* table, double* distanceRow, double* distances, int threads);

}  // namespace nlstack
