// The int dimension list of the old 32-bit size ABI (mxGetDimensions_700),
// made from a host's own 64-bit list, for the Octave and MATLAB adapters.
// Included by each adapter alone (Octave's headers and ours do not mix).
#pragma once

#include <cstddef>
#include <cstdlib>

namespace nlstack {

// The calling thread's list, valid until its next call; null when no memory
// is left. A buffer grown with realloc and never freed: a thread_local with
// a destructor would make the C library keep the module loaded after the
// host closes it.
template <typename Size>
const int* dimensionsAsInts(const Size* own, std::size_t count) {
  struct Buffer {
    int* data;
    std::size_t capacity;
  };
  static thread_local Buffer buffer{nullptr, 0};
  if (count > buffer.capacity) {
    void* grown = std::realloc(buffer.data, count * sizeof(int));
    if (grown == nullptr) return nullptr;
    buffer.data = static_cast<int*>(grown);
    buffer.capacity = count;
  }
  for (std::size_t i = 0; i < count; ++i) buffer.data[i] = static_cast<int>(own[i]);
  return buffer.data;
}

}  // namespace nlstack
