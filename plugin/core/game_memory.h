// Reading and writing the game's memory where no interface describes it
// (the entity system, the schema records, the string tables' data).
//
// Every read is checked: an object pointer must be plausible (0x10000 to
// 0x7FFFFFFFFFFE and a multiple of 8) before it is followed, and the bytes
// read must lie in memory IsReadableMemory accepts. Name and string
// pointers need no alignment. A read that fails changes nothing and
// returns false; nothing here faults on a bad pointer.
//
// The readability probe is a system call (a couple of microseconds), so an
// object whose fields are read together is checked once over the span of
// those fields (GameObject); no check is dropped for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/platform.h"

namespace vexo {

inline bool IsPlausiblePointer(uintptr_t p) {
  return p >= 0x10000 && p <= 0x7FFFFFFFFFFEull && (p & 7) == 0;
}

// `size` bytes at `address`, after IsReadableMemory accepted them.
bool ReadGameBytes(uintptr_t address, void* out, size_t size);
template <typename T>
bool ReadGame(uintptr_t address, T* out) {
  return ReadGameBytes(address, out, sizeof(T));
}
// A word at `address` that must be a plausible object pointer.
bool ReadGamePointer(uintptr_t address, uintptr_t* out);

// IsReadableMemory of each range at once (one system call for many).
void CheckReadableMemory(const platform::MemoryRange* ranges, size_t count, bool* readable);

// Ranges checked together in one call, before any of them is read: a read
// that lies inside one found readable needs no check of its own; any other
// read is checked by itself. For chains of objects whose addresses are known
// from the last time (checked first, then followed and compared).
class CheckedSpans {
 public:
  static constexpr int kMaxSpans = 8;
  void Add(uintptr_t address, size_t length);
  void Check();
  bool Covers(uintptr_t address, size_t length) const;
  bool Readable(uintptr_t address, size_t length) const;
  bool Read(uintptr_t address, void* out, size_t size) const;

 private:
  platform::MemoryRange ranges_[kMaxSpans];
  bool readable_[kMaxSpans] = {};
  int count_ = 0;
};

// The C string at `address` into `out` (`capacity` bytes with the zero): the
// bytes up to the first zero, at most capacity - 1. A null address is the
// empty string. False when the bytes before the zero (or before the cut)
// cannot be read; `out` is then empty.
bool ReadGameString(uintptr_t address, char* out, size_t capacity);
// Whether the C string at `address` is `expected`: exactly its bytes and
// the zero are read (a null address is the empty string).
bool GameStringEquals(uintptr_t address, const char* expected);

// The function in slot `slot` of an object's virtual table, after checking
// the object pointer, its table pointer and the slot; 0 when any of them is
// not right.
uintptr_t CheckedSlot(uintptr_t object, int slot);

// Copies `size` bytes into game memory when the whole range may be written
// now; otherwise writes nothing and returns false.
bool WriteGameBytes(uintptr_t address, const void* data, size_t size);

// One object of the game's read field by field: the span [base + from,
// base + to) is checked once; a read inside it needs no check of its own,
// a read outside it (or when the span failed) is checked by itself.
class GameObject {
 public:
  GameObject() = default;
  GameObject(uintptr_t base, int64_t from, int64_t to);
  // The same span, already checked (CheckReadableMemory) with `readable`.
  GameObject(uintptr_t base, int64_t from, int64_t to, bool readable);
  bool Read(int64_t offset, void* out, size_t size) const;
  template <typename T>
  bool Get(int64_t offset, T* out) const {
    return Read(offset, out, sizeof(T));
  }
  // A plausible object pointer at `offset`.
  bool GetPointer(int64_t offset, uintptr_t* out) const;
  uintptr_t base() const { return base_; }
  bool spanReadable() const { return checked_; }

 private:
  uintptr_t base_ = 0;
  int64_t from_ = 0, to_ = 0;
  bool checked_ = false;
};

}  // namespace vexo
