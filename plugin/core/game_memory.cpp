/*
 * Copies bytes out of and into the game's memory, asking first whether the addresses can be used.
 * ReadGameBytes is the common path: pointer, slot and field reads end in it, at the price of one
 * probe a call. CheckedSpans and GameObject probe a region ahead, copy directly while a read stays
 * inside it and otherwise fall back to ReadGameBytes. A span that failed or does not fit thus
 * costs an extra probe, not the read itself.
 */
#include "core/game_memory.h"

#include "core/core.h"
#include "core/platform.h"

namespace vexo {
namespace {

constexpr uintptr_t kProbePage = 4096;

// The address range [address, address + size) without wrapping around.
bool InRange(uintptr_t address, size_t size) { return address + size >= address; }

}  // namespace

bool ReadGameBytes(uintptr_t address, void* out, size_t size) {
  if (!InRange(address, size) || !IsReadableMemory(address, size)) return false;
  std::memcpy(out, reinterpret_cast<const void*>(address), size);
  return true;
}

// QueryReadableRanges answers only for what is mapped, so the bounds on the address are applied to
// its results afterwards; they can turn a true into false, not the reverse.
void CheckReadableMemory(const platform::MemoryRange* ranges, size_t count, bool* readable) {
  platform::QueryReadableRanges(ranges, count, readable);
  for (size_t i = 0; i < count; ++i) {
    const uintptr_t a = ranges[i].address;
    if (a < 0x10000 || a > 0x7FFFFFFFFFFEull || !InRange(a, ranges[i].length)) readable[i] = false;
  }
}

bool ReadGamePointer(uintptr_t address, uintptr_t* out) {
  uintptr_t value = 0;
  if (!ReadGame(address, &value) || !IsPlausiblePointer(value)) return false;
  *out = value;
  return true;
}

bool ReadGameString(uintptr_t address, char* out, size_t capacity) {
  if (capacity == 0) return false;
  out[0] = '\0';
  if (address == 0) return true;
  const size_t wanted = capacity - 1;
  // Usually the whole window is readable; near the end of a mapping only the
  // part up to the next page may be, and the zero must lie there.
  size_t readable = wanted + 1;
  if (!InRange(address, readable) || !IsReadableMemory(address, readable)) {
    // Bytes left in this page: an address ending in 0xFC0 leaves 64. If that is the whole window
    // or more, a second try would cover nothing shorter, so the read fails.
    readable = size_t(kProbePage - (address & (kProbePage - 1)));
    if (readable > wanted || !IsReadableMemory(address, readable)) return false;
  }
  const char* text = reinterpret_cast<const char*>(address);
  size_t length = 0;
  while (length < readable && length < wanted && text[length] != '\0') ++length;
  // A full window without a zero is cut at capacity - 1 and succeeds; a shortened one fails, since
  // the string runs on into bytes that were not accepted.
  if (length == readable && readable <= wanted) return false;  // no zero before the end
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

bool GameStringEquals(uintptr_t address, const char* expected) {
  const size_t size = std::strlen(expected) + 1;
  if (address == 0) return size == 1;
  if (!InRange(address, size) || !IsReadableMemory(address, size)) return false;
  return std::memcmp(reinterpret_cast<const void*>(address), expected, size) == 0;
}

uintptr_t CheckedSlot(uintptr_t object, int slot) {
  uintptr_t table = 0, function = 0;
  if (!IsPlausiblePointer(object) || !ReadGamePointer(object, &table) ||
      !ReadGame(table + sizeof(void*) * uintptr_t(slot), &function))
    return 0;
  return function;
}

bool WriteGameBytes(uintptr_t address, const void* data, size_t size) {
  if (address < 0x10000 || !InRange(address, size) || !platform::QueryWritable(address, size))
    return false;
  std::memcpy(reinterpret_cast<void*>(address), data, size);
  return true;
}

void CheckedSpans::Add(uintptr_t address, size_t length) {
  if (count_ < kMaxSpans && address) ranges_[count_++] = {address, length};
}

// Call it after the last Add. Until then the readable_ entries are false, so Covers refuses and
// each read is probed by itself.
void CheckedSpans::Check() { CheckReadableMemory(ranges_, size_t(count_), readable_); }

bool CheckedSpans::Covers(uintptr_t address, size_t length) const {
  for (int i = 0; i < count_; ++i) {
    const platform::MemoryRange& r = ranges_[i];
    // The bytes must fit in a single span: 0x20 bytes at 0x20030 are not covered by two adjoining
    // spans of 0x40 at 0x20000 and 0x20040.
    if (readable_[i] && address >= r.address && address + length >= address &&
        address + length <= r.address + r.length)
      return true;
  }
  return false;
}

bool CheckedSpans::Readable(uintptr_t address, size_t length) const {
  return Covers(address, length) || IsReadableMemory(address, length);
}

bool CheckedSpans::Read(uintptr_t address, void* out, size_t size) const {
  if (!Covers(address, size)) return ReadGameBytes(address, out, size);
  std::memcpy(out, reinterpret_cast<const void*>(address), size);
  return true;
}

GameObject::GameObject(uintptr_t base, int64_t from, int64_t to)
    : base_(base), from_(from), to_(to) {
  checked_ = to > from && IsPlausiblePointer(base) &&
             IsReadableMemory(base + uintptr_t(from), size_t(to - from));
}

GameObject::GameObject(uintptr_t base, int64_t from, int64_t to, bool readable)
    : base_(base), from_(from), to_(to), checked_(readable && to > from && IsPlausiblePointer(base)) {}

bool GameObject::Read(int64_t offset, void* out, size_t size) const {
  if (base_ == 0 || offset < 0) return false;
  // With a span from 0x10 to 0x40, 8 bytes at 0x38 are copied directly, while 8 bytes at 0x3C end
  // at 0x44 and are probed.
  if (checked_ && offset >= from_ && offset + int64_t(size) <= to_) {
    std::memcpy(out, reinterpret_cast<const void*>(base_ + uintptr_t(offset)), size);
    return true;
  }
  return ReadGameBytes(base_ + uintptr_t(offset), out, size);
}

bool GameObject::GetPointer(int64_t offset, uintptr_t* out) const {
  uintptr_t value = 0;
  if (!Get(offset, &value) || !IsPlausiblePointer(value)) return false;
  *out = value;
  return true;
}

}  // namespace vexo
