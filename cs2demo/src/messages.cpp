/*
 * Reads the send-table and class-list payloads and the class ids in baseline keys, turning
 * malformed input into failures or, for a key, into -1. The two payload readers walk the wire
 * format directly.
 */
#include "messages.h"

#include "wire.h"

namespace cs2demo::detail {

void readSendTables(std::string_view payload, SendTables& tables) {
  // CDemoSendTables.data (1): a varint size, then CSVCMsg_FlattenedSerializer.
  std::string_view bytes = bytesField(payload, 1);
  WireReader size(bytes);
  uint64_t n = size.varint();
  // left() tells how far the varint reached, so the rest starts right behind it; bytes beyond n
  // are ignored.
  std::string_view rest = bytes.substr(bytes.size() - size.left());
  if (n > rest.size()) failCorrupt("send tables size out of range");
  tables.parse(rest.substr(0, static_cast<size_t>(n)));
}

std::vector<ClassEntry> readClassList(std::string_view payload) {
  // CDemoClassInfo: classes (1) { class_id (1), network_name (2) }.
  std::vector<ClassEntry> classes;
  WireReader w(payload);
  WireField x, y;
  bool controller = false, pawn = false;
  while (w.next(x)) {
    if (x.number != 1 || x.type != 2) continue;
    if (classes.size() >= static_cast<size_t>(max_classes)) failCorrupt("too many classes");
    ClassEntry& c = classes.emplace_back();
    WireReader cr(x.bytes);
    while (cr.next(y)) {
      if (y.number == 1) c.id = static_cast<int32_t>(y.value);
      if (y.number == 2) c.name = y.bytes;
    }
    controller = controller || c.name == "CCSPlayerController";
    pawn = pawn || c.name == "CCSPlayerPawn";
  }
  // Checked after the whole list, as the two classes may come in either order.
  if (!controller || !pawn) fail(ErrorKind::not_cs2, "not a CS2 demo (no CS2 player classes)");
  return classes;
}

int baselineClassId(std::string_view key) {
  // Six digits at most keep the sum at 999999, well inside an int. "42" gives 4 * 10 + 2.
  if (key.empty() || key.size() > 6) return -1;
  int classId = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return -1;
    classId = classId * 10 + (c - '0');
  }
  return classId;
}

}  // namespace cs2demo::detail
