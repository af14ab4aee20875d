// The general search in mirrored stripes of whole rows: the same mirrored
// distances as the tiles (neighbour_mirror_template.h), a stripe's block and
// `full` shared by all threads, so the halo is only the ws rows below.
#include <algorithm>
#include <new>

#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "matching/search_thread_split.h"
#include "runtime/dispatch_record.h"

namespace nlstack {

// The stripe search: per stripe one pass of shifts, then one filing the
// stripe while the next stripe's block is filled (the filing reads only
// `full`). Block and full are shared, within the patch matrix's size.
bool scanStripes(const SearchKernels& kernels, const StripeLayout& layout, const double* patches, int32_t P,
                 int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  const int32_t width = kernels.groupWidth;
  const int64_t blockDoubles = stripeBlockDoubles(layout.stripeRows, width, ws, P, N);
  const int64_t fullFloats = stripeFullFloats(layout.stripeRows, ws, N);
  char* scratch = static_cast<char*>(::operator new(static_cast<std::size_t>(8 * blockDoubles + 4 * fullFloats),
                                                    std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  const MirrorStripeJob job{patches, P,   M, N, ws, K, table, distances, layout.stripeRows, layout.shiftChunks,
                            reinterpret_cast<double*>(scratch), reinterpret_cast<float*>(scratch + 8 * blockDoubles)};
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
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

}  // namespace nlstack
