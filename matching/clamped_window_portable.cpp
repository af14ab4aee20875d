// The scan of clamped windows without vector instructions: the same kernel
// over plain arrays of 4 lanes, each step one IEEE operation in C++.
#include <cstdint>

#include "matching/clamped_window_template.h"
#include "matching/clamped_window_array_layer.h"

namespace nlstack {
namespace {

using PortableClampedLayer = ClampedArrayLayer<4, 8>;
static_assert(PortableClampedLayer::kWidth == kClampedPortableWidth, "lanes");

}  // namespace

void scanClampedGroupsPortable(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end) {
  scanClampedGroupsWith<PortableClampedLayer>(job, scratch, begin, end);
}

}  // namespace nlstack
