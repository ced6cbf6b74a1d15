#include "support/stack.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ostrel {

namespace {

struct Bounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool main_thread = false;  // grows on demand up to the stack rlimit, which may change
};

Bounds read_bounds() noexcept {
  Bounds bounds;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address != nullptr) {
    std::size_t guard = 0;
    pthread_attr_getguardsize(&attributes, &guard);
    bounds.low = reinterpret_cast<std::uintptr_t>(address) + guard;
    bounds.high = reinterpret_cast<std::uintptr_t>(address) + size;
    bounds.main_thread = getpid() == gettid();
  }
  pthread_attr_destroy(&attributes);
  return bounds;
}

}  // namespace

StackLimit StackLimit::of_this_thread() noexcept {
  // A thread's stack stays where it is for the thread's life, and reading its limits costs a
  // system call or two (the main thread's, a read of /proc/self/maps): once per thread is enough.
  thread_local const Bounds bounds = read_bounds();
  StackLimit limit;
  limit.low_ = bounds.low;
  limit.high_ = bounds.high;
  rlimit stack{};
  if (bounds.main_thread && getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < bounds.high && bounds.high - stack.rlim_cur > limit.low_) {
    limit.low_ = bounds.high - stack.rlim_cur;
  }
  return limit;
}

}  // namespace ostrel
