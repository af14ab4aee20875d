// The neighbour search without vector instructions: the same kernel over
// plain arrays of 4 lanes, each step one IEEE operation in C++.
#include <cstdint>

#include "matching/neighbour_kernel_template.h"
#include "matching/neighbour_shift_template.h"
#include "matching/neighbour_mirror_template.h"
#include "matching/neighbour_array_layer.h"

namespace nlstack {
namespace {

// Small blocks: one candidate per chunk, and modest windows then reach the
// row pieces of the kernel.
using PortableLayer = ArrayLayer<4, 4, 40>;

}  // namespace

void searchGroupsPortable(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end) {
  searchGroupsWith<PortableLayer>(job, slotScratch, begin, end);
}

static_assert(PortableLayer::kWidth * PortableLayer::kChains == kPortableShiftTileRows, "shift tile rows");

void searchShiftTilesPortable(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  searchShiftTilesWith<PortableLayer>(job, scratch, begin, end);
}

void searchMirrorTilesPortable(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  searchMirrorTilesWith<PortableLayer>(job, scratch, begin, end);
}

void stripePassPortable(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end) {
  stripePassWith<PortableLayer>(job, pass, stripe, begin, end);
}

}  // namespace nlstack
