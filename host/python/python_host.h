// The host of the Python package, free of Python itself: a module entry runs
// on the calling thread over input records that borrow the caller's buffers
// (no copy), creates its outputs with calloc, and reports an error by
// throwing HostError, which unwinds the entry (the modules create nothing
// with a destructor before their checks pass, and the Octave host unwinds
// them by exception too). Warnings go to the caller's sink, which may throw
// to make one an error. Calls on several threads at once are independent.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "host/arrays/array_host.h"
#include "host/mex_api.h"

namespace nlstack::pythonhost {

// An error of a module (or of the host: nlstack:outOfMemory); identifier is
// empty for the argument-count errors.
struct HostError : std::exception {
  std::string identifier;
  std::string message;
  HostError(std::string id, std::string text) : identifier(std::move(id)), message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

inline constexpr const char* kOutOfMemoryId = "nlstack:outOfMemory";

struct Input {
  arrayhost::ClassId classId = arrayhost::ClassId::Double;
  bool complex = false;
  // At least two; trailing dimensions of 1 after the second dropped.
  std::vector<std::size_t> dimensions;
  // Column-major elements of a numeric or logical input in its own class,
  // borrowed for the call; null for any other class (the modules refuse
  // those before reading).
  const void* data = nullptr;
  // A char input's characters (a name of a name-value option).
  std::string text;
};

// A created matrix, owned by the caller from now on (std::free): doubles,
// or the image's class for the denoisers' images (host/image_class.h).
struct Output {
  void* data = nullptr;
  arrayhost::ClassId classId = arrayhost::ClassId::Double;
  std::size_t rows = 0;
  std::size_t columns = 0;
  // Every dimension of an N-D output (more than two); empty for a matrix.
  std::vector<std::size_t> dimensions;
};

using EntryFunction = void (*)(int, mxArray*[], int, const mxArray*[]);
using WarningSink = void (*)(void* context, const char* identifier, const char* message);

// Runs one entry with nlhs outputs; throws HostError, std::bad_alloc or
// whatever the sink throws, having freed everything the call created.
std::vector<Output> callEntry(EntryFunction entry, int nlhs, const std::vector<Input>& inputs, WarningSink sink,
                              void* sinkContext);

}  // namespace nlstack::pythonhost
