// nlstack._core: the module entries called from Python through the Python
// host (host/python), with the GIL released for the whole call. Arguments
// arrive shaped by nlstack/_arrays.py: a class name and an ndarray, float64
// Fortran-ordered when the class is "double" (a denoiser's image also in
// its own class: single, uint8, uint16, int16). Outputs are the created
// matrices themselves, handed to NumPy without a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/int_conversion.h"
#include "host/python/fortran_copy.h"
#include "host/python/neighbour_layout.h"
#include "host/module_entries.h"
#include "host/python/python_host.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace py = pybind11;
using nlstack::arrayhost::ClassId;
using nlstack::pythonhost::Input;
using nlstack::pythonhost::Output;

namespace {

// Set once by nlstack/__init__.py; never released (they outlive the module).
PyObject* warningFactory = nullptr;  // identifier -> warning category
PyObject* errorFactory = nullptr;

nlstack::pythonhost::EntryFunction entryNamed(const std::string& name) {
  if (name == "peerseek") return nlstack::peerseekEntry;
  if (name == "tiltseek") return nlstack::tiltseekEntry;
  if (name == "stackgather") return nlstack::stackgatherEntry;
  if (name == "stackscatter") return nlstack::stackscatterEntry;
  if (name == "stackfiltergrad") return nlstack::stackfiltergradEntry;
  if (name == "nlmeans") return nlstack::nlmeansEntry;
  if (name == "noise_sigma") return nlstack::noise_sigmaEntry;
  if (name == "nlmeans_settings") return nlstack::nlmeansSettingsEntry;
  if (name == "bm3d") return nlstack::bm3dEntry;
  throw py::value_error("no module named " + name);
}

ClassId classNamed(const std::string& name, bool* complex) {
  *complex = name == "complex";
  if (name == "double" || name == "complex") return ClassId::Double;
  if (name == "logical") return ClassId::Logical;
  if (name == "char") return ClassId::Char;
  if (name == "cell") return ClassId::Cell;
  if (name == "struct") return ClassId::Struct;
  if (name == "integer") return ClassId::Int32;
  if (name == "single") return ClassId::Single;
  if (name == "uint8") return ClassId::Uint8;
  if (name == "uint16") return ClassId::Uint16;
  if (name == "int16") return ClassId::Int16;
  throw py::value_error("unknown class " + name);
}

// NumPy's shape as the host's: a scalar is 1 x 1, a vector one row.
Input inputOf(const std::string& className, const py::array& array) {
  Input in;
  in.classId = classNamed(className, &in.complex);
  const py::ssize_t ndim = array.ndim();
  if (ndim == 0) in.dimensions = {1, 1};
  if (ndim == 1) in.dimensions = {1, static_cast<std::size_t>(array.shape(0))};
  for (py::ssize_t d = 0; ndim >= 2 && d < ndim; ++d) in.dimensions.push_back(static_cast<std::size_t>(array.shape(d)));
  while (in.dimensions.size() > 2 && in.dimensions.back() == 1) in.dimensions.pop_back();
  // An option's name or value: one string, its characters as the host reads them.
  // A 1 x length row, as the other hosts hold a character vector.
  if (className == "char" && array.size() == 1) {
    in.text = array.attr("item")().cast<std::string>();
    in.dimensions = {1, in.text.size()};
  }
  if (className == "double") {
    const int flags = py::detail::array_proxy(array.ptr())->flags;
    const bool fortran = (flags & py::detail::npy_api::NPY_ARRAY_F_CONTIGUOUS_) != 0;
    const bool aligned = (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    if (!fortran || !aligned || !py::isinstance<py::array_t<double>>(array))
      throw py::value_error("internal: a double argument must be aligned Fortran-ordered float64");
    in.data = array.data();
  }
  // A denoiser's image in its own class (nlstack/_arrays.py image_argument).
  if (in.classId == ClassId::Single || in.classId == ClassId::Uint8 || in.classId == ClassId::Uint16 ||
      in.classId == ClassId::Int16) {
    const int flags = py::detail::array_proxy(array.ptr())->flags;
    const bool fortran = (flags & py::detail::npy_api::NPY_ARRAY_F_CONTIGUOUS_) != 0;
    const bool aligned = (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    if (!fortran || !aligned || static_cast<std::size_t>(array.itemsize()) != nlstack::arrayhost::classWidth(in.classId))
      throw py::value_error("internal: an image argument must be aligned and Fortran-ordered in its class");
    in.data = array.data();
  }
  if (className == "logical") {
    const int flags = py::detail::array_proxy(array.ptr())->flags;
    if ((flags & py::detail::npy_api::NPY_ARRAY_F_CONTIGUOUS_) == 0 || !py::isinstance<py::array_t<bool>>(array))
      throw py::value_error("internal: a logical argument must be Fortran-ordered bool");
    in.data = array.data();
  }
  return in;
}

// Issues a module warning through Python's warnings, on the calling thread;
// a filter that makes it an error stops the call.
void warnThroughPython(void* stacklevel, const char* identifier, const char* message) {
  py::gil_scoped_acquire gil;
  py::object category = py::reinterpret_borrow<py::object>(warningFactory)(std::string(identifier));
  if (PyErr_WarnEx(category.ptr(), message, *static_cast<int*>(stacklevel)) < 0) throw py::error_already_set();
}

py::dtype dtypeOf(ClassId classId) {
  switch (classId) {
    case ClassId::Single: return py::dtype::of<float>();
    case ClassId::Uint8: return py::dtype::of<uint8_t>();
    case ClassId::Uint16: return py::dtype::of<uint16_t>();
    case ClassId::Int16: return py::dtype::of<int16_t>();
    default: return py::dtype::of<double>();
  }
}

py::array ownedArray(Output& out, bool asInt32) {
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(out.rows), static_cast<py::ssize_t>(out.columns)};
  void* data = out.data;
  out.data = nullptr;
  py::capsule owner(data, [](void* p) { std::free(p); });
  if (!out.dimensions.empty()) {  // an N-D output (a colour image), Fortran-ordered
    shape.assign(out.dimensions.begin(), out.dimensions.end());
    std::vector<py::ssize_t> strides;
    auto stride = static_cast<py::ssize_t>(nlstack::arrayhost::classWidth(out.classId));
    for (const py::ssize_t extent : shape) {
      strides.push_back(stride);
      stride *= extent;
    }
    return py::array(dtypeOf(out.classId), shape, strides, data, owner);
  }
  if (asInt32) {
    std::vector<py::ssize_t> strides{4, static_cast<py::ssize_t>(4 * out.rows)};
    return py::array(py::dtype::of<int32_t>(), shape, strides, data, owner);
  }
  const auto width = static_cast<py::ssize_t>(nlstack::arrayhost::classWidth(out.classId));
  std::vector<py::ssize_t> strides{width, static_cast<py::ssize_t>(width * static_cast<py::ssize_t>(out.rows))};
  return py::array(dtypeOf(out.classId), shape, strides, data, owner);
}

[[noreturn]] void raiseModuleError(const nlstack::pythonhost::HostError& e) {
  py::object error = py::reinterpret_borrow<py::object>(errorFactory)(e.identifier, e.message);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The 0-based pixel numbers of a table, held by the modules as doubles,
// as int32 in place (both fit: they are below 2^31).
void tableToInt32(Output& out) {
  const std::size_t n = out.rows * out.columns;
  auto* bytes = reinterpret_cast<unsigned char*>(out.data);
  // Number i goes to bytes 4i .. 4i+3, which belong to elements already read.
  for (std::size_t i = 0; i < n; ++i) {
    double v;
    std::memcpy(&v, bytes + 8 * i, sizeof v);
    const int32_t number = nlstack::truncToInt32(v);
    std::memcpy(bytes + 4 * i, &number, sizeof number);
  }
}

void freeAll(std::vector<Output>& outputs) {
  for (Output& o : outputs) std::free(o.data);
}

std::vector<Output> runWithoutGil(const std::string& name, int nlhs, const std::vector<Input>& inputs,
                                  int stacklevel, bool tableFirst) {
  const auto entry = entryNamed(name);
  std::vector<Output> outputs;
  std::exception_ptr failure;
  {
    py::gil_scoped_release nogil;
    try {
      outputs = nlstack::pythonhost::callEntry(entry, nlhs, inputs, warnThroughPython, &stacklevel);
      if (tableFirst) tableToInt32(outputs[0]);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const nlstack::pythonhost::HostError& e) {
      raiseModuleError(e);
    }
  }
  return outputs;
}

std::vector<Input> inputsOf(const py::list& arguments) {
  std::vector<Input> inputs;
  for (const py::handle item : arguments) {
    const auto pair = item.cast<py::tuple>();
    inputs.push_back(inputOf(pair[0].cast<std::string>(), pair[1].cast<py::array>()));
  }
  return inputs;
}

// Keeps the argument arrays alive (and their buffers where they are) for the call.
py::tuple call(const std::string& name, int nlhs, const py::list& arguments, int stacklevel, bool tableFirst) {
  const std::vector<Input> inputs = inputsOf(arguments);
  std::vector<Output> outputs = runWithoutGil(name, nlhs, inputs, stacklevel, tableFirst);
  py::tuple result(outputs.size());
  try {
    for (std::size_t i = 0; i < outputs.size(); ++i) result[i] = ownedArray(outputs[i], tableFirst && i == 0);
  } catch (...) {
    freeAll(outputs);
    throw;
  }
  return result;
}

// stackscatter's kernel columns summed per pixel onto 0.0 in ascending
// kernel order (column 0 first), in pixel order: the adjoint of stackgather with
// respect to its image, the same bits for every thread count and level.
py::array scatterSum(const py::list& arguments, int stacklevel) {
  const std::vector<Input> inputs = inputsOf(arguments);
  std::vector<Output> outputs = runWithoutGil("stackscatter", 1, inputs, stacklevel, false);
  Output& out = outputs[0];
  const std::size_t MN = out.rows;
  auto* sum = static_cast<double*>(std::calloc(MN == 0 ? 1 : MN, sizeof(double)));
  if (sum == nullptr) {
    freeAll(outputs);
    throw std::bad_alloc();
  }
  {
    py::gil_scoped_release nogil;
    // Split by pixels, each pixel's columns still added in ascending order: the same bits on any split.
    const double* columns = static_cast<const double*>(out.data);
    const std::size_t B = out.columns;
    const int threads = nlstack::threadsForWork(static_cast<double>(MN) * static_cast<double>(B));
    nlstack::parallelRanges(threads, static_cast<int64_t>(MN), [&](int64_t first, int64_t last) {
      for (std::size_t b = 0; b < B; ++b) {
        const double* column = columns + b * MN;
        for (auto pix = static_cast<std::size_t>(first); pix < static_cast<std::size_t>(last); ++pix)
          sum[pix] += column[pix];
      }
    });
  }
  freeAll(outputs);
  py::capsule owner(sum, [](void* p) { std::free(p); });
  return py::array(py::dtype::of<double>(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(MN)},
                   std::vector<py::ssize_t>{8}, sum, owner);
}

nlstack::pythonhost::ElementType elementTypeOf(const py::dtype& dtype) {
  using nlstack::pythonhost::ElementType;
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'f' && size == 8) return ElementType::Float64;
  if (kind == 'f' && size == 4) return ElementType::Float32;
  if (kind == 'i' && size == 1) return ElementType::Int8;
  if (kind == 'u' && size == 1) return ElementType::UInt8;
  if (kind == 'i' && size == 2) return ElementType::Int16;
  if (kind == 'u' && size == 2) return ElementType::UInt16;
  if (kind == 'i' && size == 4) return ElementType::Int32;
  if (kind == 'u' && size == 4) return ElementType::UInt32;
  if (kind == 'i' && size == 8) return ElementType::Int64;
  if (kind == 'u' && size == 8) return ElementType::UInt64;
  throw py::value_error(std::string("internal: no Fortran copy for dtype kind ") + kind);
}

// Fills destination (Fortran-ordered, of the source's shape; float64,
// float32 or the source's dtype) from source, any strides, native byte order.
void copyToFortran(const py::array& source, py::array& destination) {
  using nlstack::pythonhost::CopyTo;
  const auto flags = py::detail::array_proxy(destination.ptr())->flags;
  const CopyTo to = destination.dtype().is(py::dtype::of<double>())  ? CopyTo::Float64
                    : destination.dtype().is(py::dtype::of<float>()) ? CopyTo::Float32
                                                                      : CopyTo::SameType;
  bool fits = (flags & py::detail::npy_api::NPY_ARRAY_F_CONTIGUOUS_) != 0 && destination.ndim() == source.ndim() &&
              destination.writeable() && (to != CopyTo::SameType || destination.dtype().is(source.dtype()));
  for (py::ssize_t d = 0; fits && d < source.ndim(); ++d) fits = destination.shape(d) == source.shape(d);
  if (!fits) throw py::value_error("internal: the Fortran copy's destination does not fit its source");
  if (source.dtype().byteorder() == '>') throw py::value_error("internal: no Fortran copy across byte orders");
  std::vector<int64_t> shape(source.shape(), source.shape() + source.ndim());
  std::vector<int64_t> strides(source.strides(), source.strides() + source.ndim());
  nlstack::pythonhost::StridedArray s;
  s.data = source.data();
  s.type = elementTypeOf(source.dtype());
  s.dimensionCount = static_cast<int>(source.ndim());
  s.shape = shape.data();
  s.byteStrides = strides.data();
  void* out = destination.mutable_data();
  py::gil_scoped_release nogil;
  nlstack::pythonhost::copyToFortran(s, out, to);
}

// The modules' stack (H*W x K, Fortran float64) of C-order indices (H, W, K) int64.
py::array stackFromIndices(const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& indices) {
  if (indices.ndim() != 3) throw py::value_error("internal: indices must be (H, W, K)");
  const int64_t H = indices.shape(0), W = indices.shape(1), K = indices.shape(2);
  py::array_t<double, py::array::f_style> stack({static_cast<py::ssize_t>(H * W), static_cast<py::ssize_t>(K)});
  const int64_t* in = indices.data();
  double* out = stack.mutable_data();
  bool valid;
  {
    py::gil_scoped_release nogil;
    valid = nlstack::pythonhost::stackFromIndices(in, H, W, K, out);
  }
  if (!valid) throw py::value_error("nlstack: a neighbour index is neither -1 nor a pixel number 0 .. H*W-1");
  return stack;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The nlstack module entries under the Python host (use the nlstack package instead).";
  m.def("call", &call, py::arg("name"), py::arg("nlhs"), py::arg("arguments"), py::arg("stacklevel"),
        py::arg("table_first"));
  m.def("copy_to_fortran", &copyToFortran, py::arg("source"), py::arg("destination"));
  m.def("stack_from_indices", &stackFromIndices, py::arg("indices"));
  m.def("scatter_sum", &scatterSum, py::arg("arguments"), py::arg("stacklevel"));
  m.def("_set_hooks", [](py::object warnings, py::object factory) {
    warningFactory = warnings.release().ptr();
    errorFactory = factory.release().ptr();
  });
  m.def("set_thread_override", &nlstack::setThreadOverride);
  m.def("set_calling_thread_override", &nlstack::setCallingThreadOverride);
  m.def("requested_threads", &nlstack::requestedThreads);
  m.def("available_cores", &nlstack::availableCores);
  m.def("cpu_simd_level", [] { return std::string(nlstack::simdLevelName(nlstack::cpuSimdLevel())); });
  m.def("active_simd_level", [] { return std::string(nlstack::simdLevelName(nlstack::activeSimdLevel())); });
  // Test hooks: small inputs on as many threads as asked, and what a call used.
  m.def("_set_minimum_work_per_thread", &nlstack::setMinimumWorkPerThread);
  m.def("_thread_record", [] {
    const nlstack::ThreadRecord r = nlstack::threadRecord();
    return py::make_tuple(r.requested, r.widest);
  });
  m.def("_clear_thread_record", &nlstack::clearThreadRecord);
}
