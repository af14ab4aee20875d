// Neighbour indices as NumPy users hold them, (H, W, K) in C order with
// pixel numbers r*W + c and -1 for an unfilled slot, turned into the
// stack the convolution modules read: H*W x K doubles, column-major, pixel
// number r + c*H, an unfilled slot the pixel itself. Exact (every number
// is below 2^53), on the modules' threads.
#pragma once

#include <cstdint>

namespace nlstack::pythonhost {

// False when an index is neither -1 nor a pixel number 0 .. H*W-1 (the
// stack is then not to be used).
bool stackFromIndices(const int64_t* indices, int64_t H, int64_t W, int64_t K, double* stack);

}  // namespace nlstack::pythonhost
