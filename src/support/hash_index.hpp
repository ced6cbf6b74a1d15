// Open-addressing tables. SlotTable keeps in each slot what a probe compares; HashIndex, built on
// it, maps a 64-bit hash to small integer ids whose keys live elsewhere (the constant table, the
// interned names): the caller supplies the equality test, so the index never holds a pointer into
// storage that may move. KeyedMemo keeps its 64-bit keys and their values itself.
#pragma once

#include <cstdint>
#include <optional>

#include "support/memory.hpp"

namespace ostrel {

// Open addressing with linear probing, grown by doubling past `quarters`/4 load (half by
// default), over slots that hold what a probe compares. A Slot has `id_plus_one` (0: empty) and
// `home()`, the hash its probe starts from.
template <class Slot, unsigned quarters = 2>
class SlotTable {
  static_assert(quarters >= 1 && quarters <= 3);

 public:
  // The id plus one of the first slot from `home` on that `match` accepts; 0 once an empty slot is
  // reached. A plain number: an optional came back through memory, and reading it whole stalled on
  // the two narrower stores that had just made it.
  template <class Match>
  std::uint32_t find(std::uint64_t home, Match&& match) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.id_plus_one == 0) return 0;
      if (match(slot)) return slot.id_plus_one;
    }
  }

  // Adds a slot whose key is not in the table yet.
  void insert(Slot slot) {
    if ((size_ + 1) * 4 > slots_.size() * quarters) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    place(slot);
    ++size_;
  }

  std::size_t size() const noexcept { return size_; }

  // Room for `count` entries without growing (a caller that knows the number ahead spares the
  // copies of every doubling).
  void reserve(std::size_t count) {
    std::size_t slots = 16;
    while (slots * quarters < count * 4) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
  }

 private:
  // Moves the entries into `slots` fresh slots, a power of two.
  void rehash(std::size_t slots) {
    Vector<Slot> old(slots);
    old.swap(slots_);
    for (const Slot& kept : old)
      if (kept.id_plus_one != 0) place(kept);
  }
  void place(Slot slot) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = slot.home() & mask;
    while (slots_[at].id_plus_one != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  Vector<Slot> slots_;
  std::size_t size_ = 0;
};

class HashIndex {
 public:
  // The id stored for an entry equal to the probe, plus one; 0 when there is none. `equal(id)`
  // tells whether the entry with that id equals the probe.
  template <class Equal>
  std::uint32_t find(std::uint64_t hash, Equal&& equal) const {
    const std::uint32_t tag = fold(hash);
    return slots_.find(tag, [&](const Slot& slot) { return slot.hash == tag && equal(slot.id_plus_one - 1); });
  }

  // Adds an entry; the caller has checked that no equal entry exists.
  void insert(std::uint64_t hash, std::uint32_t id) { slots_.insert(Slot{id + 1, fold(hash)}); }

  std::size_t size() const noexcept { return slots_.size(); }

  static std::uint64_t mix(std::uint64_t value) noexcept {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    value ^= value >> 31;
    return value;
  }

 private:
  struct Slot {
    std::uint32_t id_plus_one = 0;  // 0: empty
    std::uint32_t hash = 0;
    std::uint64_t home() const noexcept { return hash; }
  };

  static std::uint32_t fold(std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
  }

  SlotTable<Slot> slots_;
};

// Values by a 64-bit key (the parser's memos: a position with a rule's parameters), kept in the
// table itself: open addressing with linear probing, no allocation per entry, grown by doubling.
template <class Value>
class KeyedMemo {
 public:
  bool empty() const noexcept { return size_ == 0; }
  // The stored value, or null.
  Value* find(std::uint64_t key) noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = mix(key) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }
  // Stores a value under a key that is not stored yet; returns it.
  Value& insert(std::uint64_t key, Value value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    ++size_;
    return place(key, value);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Value value{};
    bool used = false;
  };
  static std::uint64_t mix(std::uint64_t key) noexcept { return HashIndex::mix(key); }
  Value& place(std::uint64_t key, Value value) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = mix(key) & mask;
    while (slots_[at].used) at = (at + 1) & mask;
    slots_[at] = Slot{key, value, true};
    return slots_[at].value;
  }
  void grow() {
    Vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.used) place(slot.key, slot.value);
  }

  Vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace ostrel
