// The neighbour search for windows that reach past the image. Such a window
// only repeats border candidates: a clamped column repeats one candidate dc
// after dc, and clamped rows repeat one whole window row. First fit never
// shifts, so a repeat files until one pass over it files nothing, and from
// then on it files nothing again (that pass left the state as it was).
// Computing each distinct candidate once, filing each run of one candidate
// at once, and a repeated row only until a pass files nothing gives the
// literal scan's table and distances at a cost bounded by the image,
// whatever ws.
#pragma once

#include <cstdint>

namespace nlstack {

struct SearchKernels;

// Distance steps (lanes x elements) of the scan with these kernels' lanes:
// for every group of lanes, the rows its windows reach times the columns.
double clampedScanSteps(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws);

// The tests of the kernels' own clamped rows and columns set true: the scan
// then takes only windows whose repeats alone outweigh the kernels (above 8
// times the distinct candidates), the calls those tests were written for.
// Returns the previous value; clampedScanFarOnly() reads it for the
// planner (search_plan.cpp), which weighs this scan against the others.
bool setClampedScanFarOnly(bool farOnly);
bool clampedScanFarOnly();

// The search of every pixel (ws >= 0, K >= 1, M, N >= 1) on `threads`
// threads, with the table, the optional distances (K x MN) and the distance
// row (the last pixel's entries) of the literal scan. Returns false, having
// written nothing, when its scratch (clampedWindowScratchBytes per thread)
// cannot be had.
bool scanClampedWindows(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K, double* table, double* distanceRow, double* distances, int threads);

}  // namespace nlstack
