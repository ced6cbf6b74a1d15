// Runs test code on a thread with a chosen stack, to show that deep inputs fit where callers
// (a Python thread, say) may compile from.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

namespace ostrel::test {

// Sanitizers make frames several times larger: their builds get a generous stack instead.
constexpr std::size_t stack_bytes(std::size_t optimised) {
#if defined(__SANITIZE_ADDRESS__)
  return optimised < 64u * 1024 * 1024 ? 64u * 1024 * 1024 : optimised;
#else
  return optimised;
#endif
}

namespace detail {
inline void run_thread(pthread_attr_t& attributes, const std::function<void()>& body) {
  pthread_t thread;
  auto entry = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body)) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}
}  // namespace detail

inline void run_on_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  detail::run_thread(attributes, body);
}

// On a stack the caller has mapped, so that it can see afterwards how much of it was touched.
inline void run_on_stack(void* base, std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, base, bytes);
  detail::run_thread(attributes, body);
}

}  // namespace ostrel::test
