// The stand-in libmex: the error, warning and unload calls of MATLAB's libmex
// (libmex.map lists them), over the embedded host. An error unwinds to the
// caller by longjmp, as MATLAB's C API does.
#include <cstdarg>
#include <cstdio>

#include "tests/matlab/matlab_session.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The embedded host's own message bound.
using Message = char[2048];
}  // namespace

STANDIN_EXPORT void mexErrMsgTxt(const char* message) { nlstack::standin::raiseError(nullptr, message); }

STANDIN_EXPORT void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  Message message;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  nlstack::standin::raiseError(identifier, message);
}

STANDIN_EXPORT void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
  Message message;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  nlstack::standin::warn(identifier, message);
}

STANDIN_EXPORT int mexAtExit(void (*function)(void)) { return nlstack::standin::atExit(function); }
