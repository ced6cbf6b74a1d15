// The Python class Config: one CompileConfig, fixed when the object is made, and the count of
// compile calls reading it.
#pragma once

#include "python/binding.hpp"

#include <atomic>
#include <cstdint>

#include "diagnostic/config.hpp"

namespace ostrel::python {

struct ConfigObject {
  PyObject_HEAD
  CompileConfig config;
  std::atomic<std::uint64_t> borrows;
};

extern PyTypeObject config_type;

// A shared borrow of a Config for the length of one call; an exclusive borrow (all bits set) is
// never taken, so acquiring only fails in theory.
class ConfigBorrow {
 public:
  static constexpr std::uint64_t exclusive = ~std::uint64_t{0};

  explicit ConfigBorrow(ConfigObject* object) noexcept : object_(object) {
    std::uint64_t count = object_->borrows.load(std::memory_order_relaxed);
    do {
      if (count == exclusive) {
        object_ = nullptr;
        return;
      }
    } while (!object_->borrows.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                     std::memory_order_relaxed));
  }
  ConfigBorrow(const ConfigBorrow&) = delete;
  ConfigBorrow& operator=(const ConfigBorrow&) = delete;
  ~ConfigBorrow() {
    if (object_ != nullptr) object_->borrows.fetch_sub(1, std::memory_order_release);
  }

  explicit operator bool() const noexcept { return object_ != nullptr; }
  const CompileConfig& config() const noexcept { return object_->config; }

 private:
  ConfigObject* object_;
};

// Readies the class; false with an exception set on failure.
bool ready_config_type();

}  // namespace ostrel::python
