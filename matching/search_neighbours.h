// The neighbour search's entries and the layouts of its tiled strategies.
// Which strategy runs a call is decided in one place, search_plan.cpp; each
// strategy lives in a file of its own (search_strategies.h lists them).
#pragma once

#include <cstdint>

#include "runtime/simd_level.h"

namespace nlstack {

struct SearchKernels;

// Reset value of a distance-row entry; exact in single and double precision.
constexpr double kUnfilledDistance = 10000000000.0;

// The neighbour search of both matching modules: fills the K x MN table
// from the P x MN patches, given a 1 x K distance row that the entry points
// create through the host (so that nothing here calls the host). Runs the
// vector kernel of activeSimdLevel() on threadsForWork() threads; the
// result, the distance row's final entries (those of the last pixel)
// included, is the same bit for bit whatever the level and thread count.
// With `distances` (K x MN) it also stores every pixel's final distance-row
// entries there: the distance of the pixel filed in each slot, widened from
// single, and kUnfilledDistance for a slot never filed. Every search below
// takes the same optional output.
void scanNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                    double* table, double* distanceRow, double* distances = nullptr);

// The same search for peerseek, whose patches are the zero-padded
// (2 pr + 1) x (2 pc + 1) blocks of the M x N image: pixels whose window is
// never clamped are searched from the image, one difference image per
// shift; the table and the distance row are those of scanNeighbours.
void scanNeighboursOfImage(const double* image, int32_t pr, int32_t pc, const double* patches, int32_t P, int32_t M,
                           int32_t N, int32_t ws, int32_t K, double* table, double* distanceRow,
                           double* distances = nullptr);

// peerseek's search without a patch matrix: the shift search from the image
// alone, with at most 8 P MN bytes of scratch over all its threads (the
// size the patch matrix would have; its mirrored tiles take at most 24 MiB
// a thread), and the table and distances of scanNeighboursOfImage. False,
// having written nothing, where that search does not apply (windows far
// past the image, images shorter than a tile, P MN of 2^31 or more) or its
// scratch cannot be had: the caller then builds the patch matrix.
bool scanNeighboursOfImageOnly(const double* image, int32_t pr, int32_t pc, int32_t P, int32_t M, int32_t N,
                               int32_t ws, int32_t K, double* table, double* distances);

// The kernels of one instruction set, and both searches with a given set
// (the tests run kernels of every vector shape through them).
const SearchKernels& searchKernelsFor(SimdLevel level);

// When set, both searches run these kernels instead of those of
// activeSimdLevel(): a test binary's hook (for the emulated AVX-512 kernels);
// nullptr in the modules. Read on the calling thread at every call.
extern const SearchKernels* testSearchKernels;
void scanNeighboursWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K, double* table, double* distanceRow, double* distances = nullptr);
void scanNeighboursOfImageWith(const SearchKernels& kernels, const double* image, int32_t pr, int32_t pc,
                               const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                               double* table, double* distanceRow, double* distances = nullptr);

bool scanNeighboursOfImageOnlyWith(const SearchKernels& kernels, const double* image, int32_t pr, int32_t pc,
                                   int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                                   double* distances);

// How the shift search of scanNeighboursOfImageWith cuts an image into tiles
// of tileRows x tileColumns (mirrored, or the kernels' shiftTileRows x
// kShiftTileColumns unmirrored), on
// `threads` threads with perThread bytes of scratch each, all of it within
// the size of the patch matrix (8 P MN bytes); threads = 0 when even one
// thread's scratch does not fit.
struct ShiftLayout {
  int64_t tileRows = 0;
  int64_t tileColumns = 8;
  bool mirrored = false;
  int64_t tiles = 0;
  int64_t threads = 0;
  int64_t perThread = 0;
};
ShiftLayout chooseShiftLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t ws,
                              int32_t K);

// How the general search cuts an image into mirrored tiles of the kernels'
// shiftTileRows x tileColumns, on `threads` threads with perThread bytes of
// scratch each, all of it within the size of the patch matrix (8 P MN
// bytes); threads = 0 when it takes the group kernels instead.
struct MirrorLayout {
  int64_t tileColumns = 0;
  int64_t tiles = 0;
  int64_t threads = 0;
  int64_t perThread = 0;
};
// How the general search cuts an image into stripes of whole rows: block
// and `full` shared by all threads (bytes in all, within 8 P MN),
// shiftUnits units per stripe's pass of shifts; threads = 0 when they do
// not fit.
struct StripeLayout {
  int64_t stripeRows = 0;
  int64_t shiftChunks = 0;
  int64_t shiftUnits = 0;
  int64_t threads = 0;
  int64_t bytes = 0;
};
StripeLayout chooseStripeLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                int32_t K);
// Which mirrored layout the general search takes: stripes or tiles, where
// it fits (tiles on all the threads the call uses) and computes fewer
// distances; None when neither fits.
enum class MirroredSearch { None, Stripes, Tiles };
MirroredSearch chooseMirroredSearch(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                    int32_t K);
// The general search in the layout chooseMirroredSearch names (tiles also
// when the stripes' scratch cannot be had); false, having done nothing,
// when neither fits or their scratch cannot be had. Leaves the distance row
// alone.
bool scanMirroredWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                      int32_t ws, int32_t K, double* table, double* distances = nullptr);
// The stripe search with a given layout (stripeRows a multiple of the
// kernels' width, any chunks and threads), for the tests; false, having
// done nothing, when its scratch cannot be had.
bool scanStripes(const SearchKernels& kernels, const StripeLayout& layout, const double* patches, int32_t P,
                 int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances);
MirrorLayout chooseMirrorLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                int32_t K);

}  // namespace nlstack
