// The general search in mirrored stripes of whole rows: the same mirrored
// distances as the tiles (neighbour_mirror_template.h), a stripe's block and
// `full` shared by all threads, so the halo is only the ws rows below.
#include <algorithm>
#include <new>

#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"
#include "runtime/dispatch_record.h"

namespace nlstack {

StripeScratch takeStripeScratch(const SearchKernels& kernels, const StripeLayout& layout, int32_t P, int32_t N,
                                int32_t ws) {
  const int64_t blockDoubles = stripeBlockDoubles(layout.stripeRows, kernels.groupWidth, ws, P, N);
  const int64_t fullFloats = stripeFullFloats(layout.stripeRows, ws, N);
  char* bytes = static_cast<char*>(::operator new(static_cast<std::size_t>(8 * blockDoubles + 4 * fullFloats),
                                                  std::align_val_t{64}, std::nothrow));
  if (bytes == nullptr) return StripeScratch{};
  return StripeScratch{reinterpret_cast<double*>(bytes), reinterpret_cast<float*>(bytes + 8 * blockDoubles)};
}

void releaseStripeScratch(const StripeScratch& scratch) { ::operator delete(scratch.block, std::align_val_t{64}); }

// The stripe search: per stripe one pass of shifts, then one filing the
// stripe while the next stripe's block is filled (the filing reads only
// `full`). Block and full are shared, within the patch matrix's size.
bool scanStripes(const SearchKernels& kernels, const StripeLayout& layout, const double* patches, int32_t P,
                 int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  const StripeScratch scratch = takeStripeScratch(kernels, layout, P, N, ws);
  if (scratch.block == nullptr) return false;
  const MirrorStripeJob job{patches,          P, M, N, ws, K, table, distances, layout.stripeRows, layout.shiftChunks,
                            scratch.block, scratch.full};
  const int threads = static_cast<int>(layout.threads);
  const int64_t stripes = (int64_t{M} + layout.stripeRows - 1) / layout.stripeRows;
  const int64_t blockColumns = N + 2 * kMirrorPadColumns;
  // Columns are claimed a few at a time.
  constexpr int64_t kColumnsPerClaim = 4;
  const int64_t fillItems = (blockColumns + kColumnsPerClaim - 1) / kColumnsPerClaim;
  const int64_t fileItems = (int64_t{N} + kColumnsPerClaim - 1) / kColumnsPerClaim;
  auto fill = [&](int64_t stripe, int64_t item) {
    const int64_t begin = item * kColumnsPerClaim;
    kernels.stripePass(job, StripePass::Fill, stripe, begin, std::min(begin + kColumnsPerClaim, blockColumns));
  };
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  claimInTurn(threads, fillItems, [&](int64_t, int64_t item) { fill(0, item); });
  for (int64_t stripe = 0; stripe < stripes; ++stripe) {
    claimInTurn(threads, layout.shiftUnits,
                [&](int64_t, int64_t unit) { kernels.stripePass(job, StripePass::Shifts, stripe, unit, unit + 1); });
    const bool next = stripe + 1 < stripes;
    claimInTurn(threads, fileItems + (next ? fillItems : 0), [&](int64_t, int64_t item) {
      if (item >= fileItems) return fill(stripe + 1, item - fileItems);
      const int64_t begin = item * kColumnsPerClaim;
      kernels.stripePass(job, StripePass::File, stripe, begin, std::min(begin + kColumnsPerClaim, int64_t{N}));
    });
  }
  releaseStripeScratch(scratch);
  return true;
}

}  // namespace nlstack
