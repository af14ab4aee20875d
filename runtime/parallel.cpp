#include "runtime/parallel.h"

#include <cerrno>
#include <cstdlib>

namespace nlstack {

int requestedThreads() {
  const char* text = std::getenv("NLSTACK_THREADS");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 0) return 1;
  if (n == 0) {
    unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
  }
  return n > 1024 ? 1024 : static_cast<int>(n);
}

}  // namespace nlstack
