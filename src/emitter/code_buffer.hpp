// The bytecode stream while it is written: a byte vector whose elements past the written length
// are room already made, so an instruction checks the room once and then stores its bytes
// without the vector's bookkeeping per append.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "support/memory.hpp"

namespace ostrel {

class CodeBuffer {
 public:
  // The room made at a time, zero-filled when made: a small step, so that the room reserved for a
  // whole script is not touched (and faulted in) before the code reaches it, and the zeroed bytes
  // are still in the cache when the code is written over them.
  static constexpr std::size_t room_step = std::size_t{1} << 10;

  CodeBuffer() = default;
  explicit CodeBuffer(std::size_t size) : bytes_(size, 0) { at_ = limit_ = bytes_.data() + size; }
  // The cursors point into the vector's block, which a move hands over unchanged.
  CodeBuffer(CodeBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)), at_(std::exchange(other.at_, nullptr)),
        limit_(std::exchange(other.limit_, nullptr)) {}
  CodeBuffer& operator=(CodeBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    at_ = std::exchange(other.at_, nullptr);
    limit_ = std::exchange(other.limit_, nullptr);
    return *this;
  }
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;
  ~CodeBuffer() = default;

  std::size_t size() const noexcept { return static_cast<std::size_t>(at_ - bytes_.data()); }
  bool empty() const noexcept { return size() == 0; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  const std::uint8_t* begin() const noexcept { return bytes_.data(); }
  const std::uint8_t* end() const noexcept { return at_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

  // Capacity for `more` bytes beyond the written ones, without making room yet.
  void reserve(std::size_t more) {
    const std::size_t written = size();
    bytes_.reserve(written + more);
    rebase(written);
  }

  // Room for at least `count` more bytes; the pointer to the first of them. Nothing counts as
  // written until `advance`.
  std::uint8_t* room(std::size_t count) {
    if (!has_room(count)) make_room(count);
    return at_;
  }
  template <std::size_t count>
  std::uint8_t* room() {
    if (!has_room<count>()) make_room(count);
    return at_;
  }
  // As addresses: the end of the room wanted against the room's end is one compare, where the
  // room left would first be computed.
  bool has_room(std::size_t count) const noexcept {
    return reinterpret_cast<std::uintptr_t>(at_) + count <= reinterpret_cast<std::uintptr_t>(limit_);
  }
  // The same for a count known when built: one byte needs only the cursors compared.
  template <std::size_t count>
  bool has_room() const noexcept {
    if constexpr (count == 1) {
      return at_ < limit_;
    } else {
      return has_room(count);
    }
  }
  void advance(std::size_t count) noexcept { at_ += count; }

  void push_back(std::uint8_t byte) {
    *room<1>() = byte;
    ++at_;
  }
  void append(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(room(count), bytes, count);
    at_ += count;
  }
  void append(std::initializer_list<std::uint8_t> bytes) { append(bytes.begin(), bytes.size()); }
  // Shortens the stream, or lengthens it with zeros.
  void resize(std::size_t size) {
    const std::size_t written = this->size();
    if (size > written) std::fill_n(room(size - written), size - written, std::uint8_t{0});
    at_ = bytes_.data() + size;
  }

  // The written bytes as a plain vector; the buffer is left empty.
  Vector<std::uint8_t> release() && {
    bytes_.resize(size());
    at_ = limit_ = nullptr;
    return std::move(bytes_);
  }
  // Takes `bytes` as the written stream.
  void assign(Vector<std::uint8_t>&& bytes) noexcept {
    bytes_ = std::move(bytes);
    at_ = limit_ = bytes_.data() + bytes_.size();
  }

 private:
  void rebase(std::size_t written) noexcept {
    at_ = bytes_.data() + written;
    limit_ = bytes_.data() + bytes_.size();
  }
  // Within the capacity this only zero-fills a step; past it the vector grows geometrically.
  [[gnu::noinline]] void make_room(std::size_t count) {
    const std::size_t written = size();
    bytes_.resize(std::max(written + count, bytes_.size() + room_step));
    rebase(written);
  }

  // Sized to the room made; the bytes before at_ are the stream, those from at_ to limit_ room.
  Vector<std::uint8_t> bytes_;
  std::uint8_t* at_ = nullptr;
  std::uint8_t* limit_ = nullptr;
};

}  // namespace ostrel
