/*
 * Collects the kernels built over emulated intrinsics into the table types that the dispatch uses,
 * and points the dispatch's test hooks at them or clears them. Every accessor returns a reference
 * to a table of static lifetime, so a hook can hold its address between calls. Callers ask
 * avx512Runs first, because the hooks are set without a look at the processor.
 */
#include "tests/emulated/emulated_kernels.h"

#include "bm3d/bm3d_denoise.h"
#include "matching/clamped_window_kernels.h"
#include "matching/search_neighbours.h"
#include "nlmeans/nlmeans_denoise.h"
#include "runtime/simd_level.h"
#include "stackconv/stack_convolve_plan.h"
#include "stackconv/stack_filter_grad.h"

namespace nlstack {

// Defined by the emulated units under their own names.
void searchGroupsAvx512Emulated(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end);
void searchShiftTilesAvx512Emulated(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end);
void searchMirrorTilesAvx512Emulated(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end);
void stripePassAvx512Emulated(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin,
                              int64_t end);
void scanClampedGroupsAvx512Emulated(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end);
namespace stackkernels::avx512_emulated {
// Without extern, a const object at namespace scope would have internal linkage and could not name
// the table defined in the emulated unit.
extern const KernelSet kernels;
}
namespace gradkernels::avx512_emulated {
extern const KernelSet kernels;
}
namespace nlmeanskernels::avx512_emulated {
extern const KernelSet kernels;
}
namespace bm3dkernels::avx512_emulated {
extern const KernelSet kernels;
}

namespace emulated {

const SearchKernels& avx512SearchKernels() {
  // The initialisers are positional: each width or row count must stay beside the function it
  // describes.
  static const SearchKernels kernels{searchGroupsAvx512Emulated, kAvx512GroupWidth, searchShiftTilesAvx512Emulated,
                                     kAvx512ShiftTileRows, SimdLevel::Avx512, searchMirrorTilesAvx512Emulated,
                                     stripePassAvx512Emulated, scanClampedGroupsAvx512Emulated};
  return kernels;
}

const stackkernels::KernelSet& avx512StackKernels() { return stackkernels::avx512_emulated::kernels; }

const gradkernels::KernelSet& avx512GradKernels() { return gradkernels::avx512_emulated::kernels; }

const nlmeanskernels::KernelSet& avx512NlmeansKernels() { return nlmeanskernels::avx512_emulated::kernels; }

const bm3dkernels::KernelSet& avx512Bm3dKernels() { return bm3dkernels::avx512_emulated::kernels; }

// Relies on SimdLevel's values rising with capability, so processors above AVX2 pass too.
bool avx512Runs() { return cpuSimdLevel() >= SimdLevel::Avx2; }

void useEmulatedAvx512(bool on) {
  testSearchKernels = on ? &avx512SearchKernels() : nullptr;
  testKernelSet = on ? &avx512StackKernels() : nullptr;
  testGradKernelSet = on ? &avx512GradKernels() : nullptr;
  testNlmeansKernels = on ? &avx512NlmeansKernels() : nullptr;
  testBm3dKernels = on ? &avx512Bm3dKernels() : nullptr;
}

ScopedEmulatedAvx512::ScopedEmulatedAvx512() { useEmulatedAvx512(true); }
// Clears the hooks rather than restoring earlier ones, so the end of an inner scope also ends
// emulation for an outer one.
ScopedEmulatedAvx512::~ScopedEmulatedAvx512() { useEmulatedAvx512(false); }

}  // namespace emulated
}  // namespace nlstack
