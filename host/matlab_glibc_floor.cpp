// The MATLAB modules load on glibc 2.28 (RHEL 8, the oldest system MATLAB
// supports) whatever glibc builds them. A call that a newer glibc gave a new
// version binds that version, so each such call of the modules and of the
// libstdc++.a they carry is renamed at the link (matlab_glibc_floor.options:
// --wrap=name makes every call of name one of __wrap_name) to one of the
// functions below, which binds the version every glibc since 2.2.5 has: the
// same function under its older name (glibc 2.34 moved the pthread calls
// into libc.so.6 and gave them GLIBC_2.34; before it they live in
// libpthread.so.0, which the modules therefore need too). Compiled into the
// MATLAB builds alone; tests/matlab/check_module_runtime.sh names any call
// this list misses. x86-64 Linux only, as MATLAB's Linux releases are.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#define NLSTACK_BIND_OLDEST(name, version) __asm__(".symver nlstack_oldest_" #name ", " #name "@" version)

extern "C" {

int nlstack_oldest_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int nlstack_oldest_pthread_join(pthread_t, void**);
int nlstack_oldest_pthread_detach(pthread_t);
int nlstack_oldest_pthread_mutex_trylock(pthread_mutex_t*);
int nlstack_oldest_pthread_sigmask(int, const sigset_t*, sigset_t*);
NLSTACK_BIND_OLDEST(pthread_create, "GLIBC_2.2.5");
NLSTACK_BIND_OLDEST(pthread_join, "GLIBC_2.2.5");
NLSTACK_BIND_OLDEST(pthread_detach, "GLIBC_2.2.5");
NLSTACK_BIND_OLDEST(pthread_mutex_trylock, "GLIBC_2.2.5");
NLSTACK_BIND_OLDEST(pthread_sigmask, "GLIBC_2.2.5");

__attribute__((visibility("hidden"))) int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                                void* (*start)(void*), void* argument) {
  return nlstack_oldest_pthread_create(thread, attributes, start, argument);
}
__attribute__((visibility("hidden"))) int __wrap_pthread_join(pthread_t thread, void** result) {
  return nlstack_oldest_pthread_join(thread, result);
}
__attribute__((visibility("hidden"))) int __wrap_pthread_detach(pthread_t thread) {
  return nlstack_oldest_pthread_detach(thread);
}
__attribute__((visibility("hidden"))) int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
  return nlstack_oldest_pthread_mutex_trylock(mutex);
}
__attribute__((visibility("hidden"))) int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  return nlstack_oldest_pthread_sigmask(how, set, old);
}

// glibc 2.32's flag that lets libstdc++ skip atomic operations while the
// process has one thread. Never set here: the atomic path is always right.
__attribute__((visibility("hidden"))) char __wrap___libc_single_threaded = 0;

// glibc 2.36's arc4random, which libstdc++.a's std::random_device calls (it
// comes in with the COW std::string, which names random_device): from the
// kernel's random source as glibc's own, through getentropy (glibc 2.25).
// No code of ours calls it.
__attribute__((visibility("hidden"))) std::uint32_t __wrap_arc4random() {
  std::uint32_t value;
  if (getentropy(&value, sizeof value) != 0) std::abort();
  return value;
}

}  // extern "C"
