// A module linked as the MATLAB routes must not link one, for
// check_module_runtime_refuses.sh: on the shared libstdc++, without the glibc
// floor (it binds the newest pthread_create), with a stray export.
#include <pthread.h>

#include <string>

#include "host/mex_api.h"

extern "C" __attribute__((visibility("default"))) int strayExport = 0;

extern "C" __attribute__((visibility("default"))) void mexFunction(int, mxArray*[], int, const mxArray*[]) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
    pthread_join(thread, nullptr);
  strayExport = static_cast<int>(std::to_string(strayExport).size());
}
