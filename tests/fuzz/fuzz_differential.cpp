// Compiles each input twice at once, on two threads sharing one configuration, and requires the
// same bytes and diagnostics from both: a compile must depend on nothing but its arguments.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "compile/compiler.hpp"
#include "fuzz_input.hpp"

namespace {

struct Job {
  const ostrel::fuzz::Input* input;
  const ostrel::CompileConfig* config;
  std::optional<ostrel::CompileResult> result;
};

void* run(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  auto compiled = ostrel::compile(job.input->source, *job.config);
  if (!compiled) std::abort();
  job.result = std::move(compiled).value();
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
  ostrel::CompileConfig config;
  config.input_mode = input.mode;
  config.report_tags = 1;
  Job first{&input, &config, {}};
  Job second{&input, &config, {}};
  pthread_t a = start(first);
  pthread_t b = start(second);
  pthread_join(a, nullptr);
  pthread_join(b, nullptr);
  if (first.result->bytes != second.result->bytes) std::abort();
  if (first.result->diagnostics != second.result->diagnostics) std::abort();
  return 0;
}
