// Compiles each input twice at once, on two threads sharing one configuration, and requires the
// same bytes and diagnostics from both: a compile must depend on nothing but its arguments. Each
// thread fills the diagnostics as the Python module does, checked against the plain encoder.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fill_check.hpp"
#include "fuzz_input.hpp"

namespace {

struct Job {
  const ostrel::fuzz::Input* input;
  const ostrel::CompileConfig* config;
  std::optional<ostrel::fuzz::Filled> result;
};

void* run(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  job.result = ostrel::fuzz::compile_and_fill(*job.input, *job.config);
  return nullptr;
}

// Both threads get the same stack, so that the stack guard draws the same line for both.
pthread_t start(Job& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{64} << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run, &job) != 0) std::abort();
  pthread_attr_destroy(&attributes);
  return thread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ostrel::fuzz::Input input = ostrel::fuzz::split(data, size);
  const ostrel::CompileConfig config = ostrel::fuzz::config_for(input);
  Job first{&input, &config, {}};
  Job second{&input, &config, {}};
  pthread_t a = start(first);
  pthread_t b = start(second);
  pthread_join(a, nullptr);
  pthread_join(b, nullptr);
  if (first.result->bytes != second.result->bytes) std::abort();
  if (first.result->numbers != second.result->numbers) std::abort();
  return 0;
}
