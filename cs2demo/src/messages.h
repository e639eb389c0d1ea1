// The pieces of a demo both a whole pass and a section read: the messages
// of a packet, the send-table and class-list frames, and the class id of an
// instance baseline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bits.h"
#include "entities.h"
#include "sendtables.h"

namespace cs2demo::detail {

// The smallest message of a packet: a 6-bit type and an 8-bit size; fewer
// bits at the end of a packet are padding.
inline constexpr size_t min_message_bits = 6 + 8;
// Messages of one packet (a real one holds at most a few hundred).
inline constexpr size_t max_packet_messages = 1u << 16;

// Calls fn(type, bytes) for each message of a packet's data; `buf` holds
// the bytes of one message at a time (messages are not byte-aligned).
// Messages of a type `copy` refuses reach fn without their bytes.
template <class F, class Copy>
void forEachMessage(std::string_view packet, std::string& buf, F&& fn, Copy&& copy) {
  BitReader r(packet);
  size_t count = 0;
  while (r.bitsLeft() >= min_message_bits) {
    if (++count > max_packet_messages) failCorrupt("too many messages in one packet");
    uint32_t type = r.readUBitVar();
    uint32_t size = r.readVarU32();
    if (size > r.bytesLeft()) failCorrupt("message runs past the end of its packet");
    if (!copy(type)) {
      r.skipBits(size_t{size} * 8);
      fn(type, std::string_view());
      continue;
    }
    buf.resize(size);
    r.readBytes(buf.data(), size);
    fn(type, std::string_view(buf));
  }
}
template <class F>
void forEachMessage(std::string_view packet, std::string& buf, F&& fn) {
  forEachMessage(packet, buf, fn, [](uint32_t) { return true; });
}

// A DEM_SendTables payload into `tables`.
void readSendTables(std::string_view payload, SendTables& tables);

// A DEM_ClassInfo payload; throws not_cs2 when it lacks the CS2 player
// classes. Names are views into the payload.
std::vector<ClassEntry> readClassList(std::string_view payload);

// The class id an instancebaseline key names (decimal), -1 when none.
int baselineClassId(std::string_view key);

}  // namespace cs2demo::detail
