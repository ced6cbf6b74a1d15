#include "support/result.hpp"

#include <cstring>
#include <new>

namespace ostrel::failure_detail {

const FailureDetail* make(std::string_view message, std::source_location where) noexcept {
  // One block, the message's bytes behind the details. A failure must never end in a throw or a
  // crash, so an allocation that fails leaves the constant that says so.
  void* block = allocate_bytes_or_null(sizeof(FailureDetail) + message.size(), alignof(FailureDetail));
  if (block == nullptr) return &out_of_memory;
  char* text = static_cast<char*>(block) + sizeof(FailureDetail);
  if (!message.empty()) std::memcpy(text, message.data(), message.size());
  return ::new (block) FailureDetail{std::string_view(text, message.size()), where};
}

const FailureDetail* copy(const FailureDetail* detail) noexcept {
  if (detail == nullptr || detail == &empty || detail == &out_of_memory) return detail;
  return make(detail->message, detail->where);
}

void destroy(const FailureDetail* detail) noexcept {
  if (detail == &empty || detail == &out_of_memory) return;
  free_bytes(const_cast<FailureDetail*>(detail));
}

}  // namespace ostrel::failure_detail
