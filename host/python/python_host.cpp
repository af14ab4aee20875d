#include "host/python/python_host.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace nlstack::pythonhost {
namespace {

struct FreeArray {
  void operator()(mxArray_tag* a) const {
    std::free(a->data);
    delete a;
  }
};

// What the MEX calls of the call running on this thread need.
struct CallState {
  std::vector<std::unique_ptr<mxArray_tag, FreeArray>> created;
  WarningSink sink = nullptr;
  void* sinkContext = nullptr;
};

thread_local CallState* current = nullptr;

// Restores the enclosing call's state (a warning sink may run a nested call).
struct CurrentCall {
  CallState* previous;
  explicit CurrentCall(CallState* state) : previous(current) { current = state; }
  ~CurrentCall() { current = previous; }
};

mxArray_tag recordOf(const Input& in) {
  mxArray_tag a;
  a.shape.classId = in.classId;
  a.shape.complex = in.complex;
  a.shape.rows = in.dimensions.empty() ? 0 : in.dimensions[0];
  a.shape.columns = 1;
  for (std::size_t i = 1; i < in.dimensions.size(); ++i) a.shape.columns *= in.dimensions[i];
  if (in.dimensions.size() < 2) a.shape.columns = in.dimensions.empty() ? 0 : 1;
  a.shape.dimensionCount = in.dimensions.size() < 2 ? 2 : in.dimensions.size();
  a.data = const_cast<void*>(in.data);
  if (in.dimensions.size() > 2)
    for (std::size_t d : in.dimensions) a.dimensions.push_back(static_cast<int>(d));
  a.text = in.text;
  return a;
}

}  // namespace

std::vector<Output> callEntry(EntryFunction entry, int nlhs, const std::vector<Input>& inputs, WarningSink sink,
                              void* sinkContext) {
  std::vector<mxArray_tag> records;
  records.reserve(inputs.size());
  for (const Input& in : inputs) records.push_back(recordOf(in));
  std::vector<const mxArray*> prhs;
  for (const mxArray_tag& r : records) prhs.push_back(&r);
  // Room for at least one output, as hosts always provide.
  std::vector<mxArray*> plhs(nlhs > 0 ? static_cast<std::size_t>(nlhs) : 1, nullptr);

  CallState state;
  state.sink = sink;
  state.sinkContext = sinkContext;
  {
    CurrentCall scope(&state);
    entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
  }
  // The outputs leave the call; everything else it created (the search's
  // distance row) is freed with the state.
  std::vector<Output> outputs;
  for (int i = 0; i < nlhs; ++i) {
    Output out;
    for (auto& owned : state.created) {
      if (owned.get() != plhs[i]) continue;
      out.data = owned->data;
      out.classId = owned->shape.classId;
      out.rows = owned->shape.rows;
      out.columns = owned->shape.columns;
      for (int d : owned->dimensions) out.dimensions.push_back(static_cast<std::size_t>(d));
      owned->data = nullptr;
    }
    outputs.push_back(out);
  }
  return outputs;
}

}  // namespace nlstack::pythonhost

namespace nlstack::arrayhost {

using pythonhost::current;
using pythonhost::HostError;

void noteHostCall(HostOp, const mxArray*) {}

namespace {

mxArray* createRecord(int rows, int columns, ClassId classId) {
  const std::size_t elements = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  auto a = std::unique_ptr<mxArray_tag, pythonhost::FreeArray>(new mxArray_tag);
  a->shape.classId = classId;
  a->shape.rows = static_cast<std::size_t>(rows);
  a->shape.columns = static_cast<std::size_t>(columns);
  // One element at least, so that an empty output still has a buffer to hand
  // over. Zeroed here, on the calling thread, as Octave's creation does: with
  // calloc's fresh pages the first touch would fall to the workers, whose
  // page faults then queue on the process's memory map.
  const std::size_t bytes = (elements == 0 ? 1 : elements) * classWidth(classId);
  a->data = std::malloc(bytes);
  if (a->data != nullptr) std::memset(a->data, 0, bytes);
  if (a->data == nullptr)
    throw HostError(pythonhost::kOutOfMemoryId, "out of memory: a " + std::to_string(rows) + " x " +
                                                    std::to_string(columns) + " matrix");
  current->created.push_back(std::move(a));
  return current->created.back().get();
}

}  // namespace

mxArray* createHostMatrix(int rows, int columns, int complexFlag) {
  if (rows < 0 || columns < 0 || complexFlag != 0)
    throw HostError("nlstack:badCreate", "mxCreateDoubleMatrix_700: negative size or complex flag");
  return createRecord(rows, columns, ClassId::Double);
}

mxArray* createHostArray(int dimensionCount, const int* dimensions, int classId, int complexFlag) {
  ClassId created = ClassId::Double;
  bool bad = dimensionCount < 2 || !classOfNumber(classId, &created) || complexFlag != 0;
  for (int i = 0; i < dimensionCount && !bad; ++i) bad = dimensions[i] < 0;
  if (bad) throw HostError("nlstack:badCreate", "mxCreateNumericArray_700: bad dimensions, class or flag");
  int count = dimensionCount;
  while (count > 2 && dimensions[count - 1] == 1) --count;
  int columns = 1;
  for (int i = 1; i < count; ++i) columns *= dimensions[i];  // the modules pass sizes below 2^31
  mxArray* a = createRecord(dimensions[0], columns, created);
  a->shape.dimensionCount = static_cast<std::size_t>(count);
  a->dimensions.assign(dimensions, dimensions + count);
  return a;
}

void raiseHostError(const char* identifier, const char* message) { throw HostError(identifier, message); }

void raiseHostWarning(const char* identifier, const char* message) {
  if (current->sink != nullptr) current->sink(current->sinkContext, identifier, message);
}

}  // namespace nlstack::arrayhost
