// The strategies of the neighbour search, each in its own file, in the order
// the planner (search_plan.cpp) weighs them. Every one leaves the table and
// the optional distances (K x MN) of the literal scan; one that returns
// false has written nothing (its scratch could not be had, or it does not
// apply) and the planner takes the next. None touches the distance row
// unless it says so: the planner ends every search that has one with the
// last pixel's literal scan.
#pragma once

#include <cstdint>

#include "matching/search_neighbours.h"

namespace nlstack {

struct SearchKernels;

// literal_scan.cpp: the rule itself, pixel by pixel.
// One pixel's scan, leaving its entries in the distance row (and a copy of
// them in its column of `distances`, when asked for).
void scanPixelLiterally(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, int32_t r,
                        int32_t c, double* table, double* distanceRow, double* distances);
// Every pixel on the calling thread, through the host's distance row.
void scanPixelsOnCallingThread(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                               double* table, double* distanceRow, double* distances);
// Every pixel over ranges on `threads` threads, each with a K-entry row of
// its own.
void scanPixelsOnThreads(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                         double* table, double* distances, int threads);
// Without a scan every slot stays unfilled.
void fillUnfilled(int32_t M, int32_t N, int32_t K, double* distances);

// shift_search.cpp: whole zero-padded patches searched from the image, one
// difference image per shift, in the tiles of `layout` (threads >= 1).
bool scanShiftTiles(const SearchKernels& kernels, const ShiftLayout& layout, const double* image, int32_t pr,
                    int32_t pc, int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances);

// mirrored_tiles_search.cpp: the patch matrix in mirrored tiles of `layout`
// (threads >= 1); mirrored_stripes_search.cpp has scanStripes.
bool scanMirroredTiles(const SearchKernels& kernels, const MirrorLayout& layout, const double* patches, int32_t P,
                       int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances);

// mirrored_stripes_search.cpp: the scratch every search in stripes shares,
// the block of `layout`'s stripes, then `full` (within the patch matrix's
// size); block null when it cannot be had. releaseStripeScratch frees it.
struct StripeScratch {
  double* block = nullptr;
  float* full = nullptr;
};
StripeScratch takeStripeScratch(const SearchKernels& kernels, const StripeLayout& layout, int32_t P, int32_t N,
                                int32_t ws);
void releaseStripeScratch(const StripeScratch& scratch);

// group_kernel_search.cpp: the group kernels over the patch matrix
// regrouped by column (regroup_patches.cpp), on `threads` threads.
bool scanWithGroupKernels(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                          int32_t ws, int32_t K, double* table, double* distances, int threads);

// regroup_patches.cpp: elements 1..P-1 of every patch by image column,
// elements[(c*(P-1) + e-1)*stride + r] = patches[P*(r + c*M) + e], on
// `threads` threads; the row stride elementStride chooses keeps the copy
// within P*MN doubles.
int64_t elementStride(int64_t P, int32_t M);
void regroupPatches(const double* patches, int64_t P, int32_t M, int32_t N, int64_t stride, double* elements,
                    int threads);

// nearest_search.cpp: the nearest selection's two ways, over the distances
// of the stripes of `layout` (false, having written nothing, where their
// scratch cannot be had) and pixel by pixel. `kept` <= K candidates a pixel,
// filed into its K slots.
bool selectNearestInStripes(const SearchKernels& kernels, const StripeLayout& layout, const double* patches,
                            int32_t P, int32_t M, int32_t N, int32_t ws, int32_t kept, int32_t K, double* table,
                            double* distances);
void selectNearestLiterally(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t kept,
                            int32_t K, double* table, double* distances, int threads);

}  // namespace nlstack
