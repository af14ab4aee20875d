/*
 * Copies a strided array into a contiguous column-major buffer, converting the elements to double
 * or single or keeping their type. copyToFortran turns the run-time element type into a template
 * argument, copyFrom does the same for the destination, and copyAll cuts the rows into blocks that
 * copyBlock copies in parallel. The threads share one ColumnWalk, which they only read, and each
 * block writes its own rows of every column, so no locking is needed.
 */
#include "host/python/fortran_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/parallel.h"

namespace nlstack::pythonhost {
namespace {

// Rows per block: a block writes this many consecutive destination
// elements per source column (whole cache lines) while the source lines of
// its rows stay cached across the columns that share them.
constexpr int64_t kBlockRows = 32;

// The axes after the first, walked with the smallest source stride
// innermost, so that a block reads each source line while it is cached.
struct ColumnWalk {
  // Entry a of all three describes the same axis. Source strides count bytes, destination strides
  // count elements.
  std::vector<int64_t> extent, sourceStride, destinationStride;  // innermost first
  int64_t columns = 1;
};

ColumnWalk columnWalk(const StridedArray& s) {
  ColumnWalk w;
  std::vector<int> axes;
  for (int d = 1; d < s.dimensionCount; ++d) axes.push_back(d);
  // Sorted by magnitude, since a reversed view has negative strides; equal strides keep their axis
  // order.
  std::stable_sort(axes.begin(), axes.end(), [&](int a, int b) {
    return std::llabs(s.byteStrides[a]) < std::llabs(s.byteStrides[b]);
  });
  std::vector<int64_t> fortranStride(static_cast<std::size_t>(s.dimensionCount), 1);
  // Taken in the original axis order, whatever the sort gave: shape 4 x 3 x 2 has the strides 1,
  // 4, 12.
  for (int d = 1; d < s.dimensionCount; ++d) fortranStride[d] = fortranStride[d - 1] * s.shape[d - 1];
  for (int d : axes) {
    w.extent.push_back(s.shape[d]);
    w.sourceStride.push_back(s.byteStrides[d]);
    w.destinationStride.push_back(fortranStride[d]);
    // Stays 1 when there are no further axes, so a vector or a scalar is one column; an empty axis
    // makes it 0.
    w.columns *= s.shape[d];
  }
  return w;
}

template <typename From, typename To>
void copyBlock(const StridedArray& s, const ColumnWalk& w, int64_t row0, int64_t row1, To* destination) {
  const auto* base = static_cast<const unsigned char*>(s.data);
  // An array without dimensions has no stride to read; copyAll treats it as a single row.
  const int64_t rowStride = s.dimensionCount > 0 ? s.byteStrides[0] : 0;
  const std::size_t depth = w.extent.size();
  std::vector<int64_t> index(depth, 0);
  int64_t sourceOffset = 0, destinationOffset = 0;
  for (int64_t column = 0; column < w.columns; ++column) {
    const unsigned char* from = base + sourceOffset + row0 * rowStride;
    To* to = destination + destinationOffset + row0;
    for (int64_t r = 0; r < row1 - row0; ++r) {
      From value;
      std::memcpy(&value, from + r * rowStride, sizeof value);  // NumPy's buffers may be unaligned
      to[r] = static_cast<To>(value);
    }
    // The next column: an odometer over the axes, innermost first.
    for (std::size_t a = 0; a < depth; ++a) {
      sourceOffset += w.sourceStride[a];
      destinationOffset += w.destinationStride[a];
      // An axis that reaches its extent is wound back to 0 and the next one advances. With extents
      // 2, 3 and destination strides 4, 8, the offsets run 0, 4, 8: the second step reaches 8,
      // goes back to 0, then adds 8.
      if (++index[a] < w.extent[a]) break;
      sourceOffset -= w.sourceStride[a] * w.extent[a];
      destinationOffset -= w.destinationStride[a] * w.extent[a];
      index[a] = 0;
    }
  }
}

template <typename From, typename To>
void copyAll(const StridedArray& s, void* destination) {
  const int64_t rows = s.dimensionCount > 0 ? s.shape[0] : 1;
  const ColumnWalk w = columnWalk(s);
  if (rows == 0 || w.columns == 0) return;
  // Rounded up, so 70 rows make 3 blocks, the last holding rows 64 to 69; the std::min below cuts
  // it short.
  const int64_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  const int threads = threadsForWork(static_cast<double>(rows) * static_cast<double>(w.columns));
  parallelRanges(threads, blocks, [&](int64_t first, int64_t last) {
    for (int64_t b = first; b < last; ++b)
      copyBlock<From, To>(s, w, b * kBlockRows, std::min(rows, (b + 1) * kBlockRows), static_cast<To*>(destination));
  });
}

template <typename From>
void copyFrom(const StridedArray& s, void* destination, CopyTo to) {
  // Any value other than these two copies the elements in their own type.
  if (to == CopyTo::Float64)
    copyAll<From, double>(s, destination);
  else if (to == CopyTo::Float32)
    copyAll<From, float>(s, destination);
  else
    copyAll<From, From>(s, destination);
}

}  // namespace

// The destination must hold the product of the extents in elements of the chosen type and be
// aligned for it, as it is written through a typed pointer.
void copyToFortran(const StridedArray& s, void* destination, CopyTo to) {
  switch (s.type) {
    case ElementType::Float64: return copyFrom<double>(s, destination, to);
    case ElementType::Float32: return copyFrom<float>(s, destination, to);
    case ElementType::Int8: return copyFrom<int8_t>(s, destination, to);
    case ElementType::UInt8: return copyFrom<uint8_t>(s, destination, to);
    case ElementType::Int16: return copyFrom<int16_t>(s, destination, to);
    case ElementType::UInt16: return copyFrom<uint16_t>(s, destination, to);
    case ElementType::Int32: return copyFrom<int32_t>(s, destination, to);
    case ElementType::UInt32: return copyFrom<uint32_t>(s, destination, to);
    case ElementType::Int64: return copyFrom<int64_t>(s, destination, to);
    case ElementType::UInt64: return copyFrom<uint64_t>(s, destination, to);
  }
}

}  // namespace nlstack::pythonhost
