// The group kernels over the whole window: each pixel group (width rows of
// one column) searches every candidate of its window, the tiles of groups
// shared among threads as search_thread_split.h cuts them. Scratch: the
// regrouped elements, (P-1)*stride*N doubles (at most P*MN, the size of the
// patch matrix), freed before return; each kernel keeps the slots and block
// distances of one tile of groups on its stack (see
// neighbour_kernel_template.h), or for K above kMaxKernelSlots the slots in
// groupSlotScratchBytes per thread (8 x 4 groups x width x K bytes, at most
// one table column per pixel of a thread's first tile).
#include <new>

#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"
#include "runtime/dispatch_record.h"

namespace nlstack {
namespace {

// Part p of the claiming threads gets slotScratch + p*slotBytes (when there
// is slot scratch: `threads` parts).
void runGroupKernels(const SearchKernels& kernels, const NeighbourSearchJob& job, int threads, char* slotScratch,
                     int64_t slotBytes) {
  auto scratchOf = [&](int64_t part) { return slotScratch == nullptr ? nullptr : slotScratch + part * slotBytes; };
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  const GroupUnits split = splitGroups(kernels.groupWidth, job.M, job.N, threads);
  const int64_t N = job.N;
  auto runUnit = [&](char* scratch, int64_t unit) {
    const int64_t strip = unit / split.pieces, piece = unit % split.pieces;
    const int64_t first = strip * split.stripBands;
    const int64_t last = first + split.stripBands < split.bands ? first + split.stripBands : split.bands;
    if (split.pieces == 1) return kernels.groups(job, scratch, first * N, last * N);
    const int64_t c0 = piece * N / split.pieces, c1 = (piece + 1) * N / split.pieces;
    for (int64_t band = first; band < last; ++band) kernels.groups(job, scratch, band * N + c0, band * N + c1);
  };
  if (threads <= 1 || split.units == 1) {
    for (int64_t unit = 0; unit < split.units; ++unit) runUnit(scratchOf(0), unit);
    return;
  }
  claimInTurn(threads, split.units, [&](int64_t part, int64_t unit) { runUnit(scratchOf(part), unit); });
}

}  // namespace

bool scanWithGroupKernels(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                          int32_t ws, int32_t K, double* table, double* distances, int threads) {
  const int32_t length = P > 0 ? P : 0;
  const int64_t stride = elementStride(length, M);
  const int64_t slotBytes = K > kMaxKernelSlots ? groupSlotScratchBytes(kernels.groupWidth, K) : 0;
  char* slotScratch =
      slotBytes > 0 ? static_cast<char*>(::operator new(static_cast<std::size_t>(slotBytes * threads),
                                                        std::align_val_t{64}, std::nothrow))
                    : nullptr;
  double* elements = slotBytes == 0 || slotScratch != nullptr
                         ? new (std::nothrow) double[length > 1 ? (length - 1) * stride * N : 1]
                         : nullptr;
  if (elements == nullptr) {
    if (slotScratch != nullptr) ::operator delete(slotScratch, std::align_val_t{64});
    return false;
  }
  regroupPatches(patches, length, M, N, stride, elements, threadsForWork(static_cast<double>(length) * M * N));
  const NeighbourSearchJob job{patches, elements, stride, length, M, N, ws, K, table, distances};
  runGroupKernels(kernels, job, threads, slotScratch, slotBytes);
  delete[] elements;
  if (slotScratch != nullptr) ::operator delete(slotScratch, std::align_val_t{64});
  return true;
}

}  // namespace nlstack
