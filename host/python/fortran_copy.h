// Copies a strided N-D array (NumPy's layout: any order, any strides, in
// bytes, negative too) into a new Fortran-ordered one, element by element
// and exactly: the values as the source's type holds them, widened to
// double, kept in their own type, or (an output) rounded to float. C-ordered images are the common case,
// so the copy is a cache-blocked transpose run on the modules' threads.
#pragma once

#include <cstdint>

namespace nlstack::pythonhost {

enum class ElementType { Float64, Float32, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64 };

struct StridedArray {
  const void* data = nullptr;
  ElementType type = ElementType::Float64;
  int dimensionCount = 0;
  const int64_t* shape = nullptr;
  const int64_t* byteStrides = nullptr;
};

// What the copy writes: double, float (rounded to nearest, as a C++
// conversion does) or the source's own type.
enum class CopyTo { Float64, Float32, SameType };

// destination holds product(shape) elements, column-major. The threads come
// from threadsForWork, so the copy runs on as many threads as a module call.
void copyToFortran(const StridedArray& source, void* destination, CopyTo to);

}  // namespace nlstack::pythonhost
