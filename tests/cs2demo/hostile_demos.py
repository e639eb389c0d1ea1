#!/usr/bin/env python3
"""hostile_demos.py REAL_DEMO OUTDIR: writes crafted demos that try to make
a reader take gigabytes or minutes, each a real demo with one kind of
flood spliced in before its stop frame (or after the frame it imitates):

  baselines.dem   twenty instancebaseline tables of one 64 MiB entry each
                  (Snappy, 3 MiB apiece in the file)
  sendtables.dem  a second send-table message of ten million 6-byte fields
  symbols.dem     a second send-table message of 60,000 fields whose type
                  and name are one 60 MiB symbol
  classes.dem     a second class list of fifteen million classes
  tables.dem      a string-table snapshot of thirty million empty entries
  eventlist.dem   an event list of thirty million empty descriptors
  events.dem      a packet of three million empty game events
  eventpackets.dem  eighteen million empty game events in packets of 60,000

Each file stays below the reader's 64 MiB frame limit; the demos are made
at test time, never stored."""
import os, sys

MiB = 1 << 20


def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def field(number, wire, payload):
    """One protobuf field: varints take an int, bytes fields bytes."""
    tag = varint(number << 3 | wire)
    return tag + (varint(payload) if wire == 0 else varint(len(payload)) + payload)


class Bits:
    """Bits written least significant first, as the reader reads them."""

    def __init__(self):
        self.value, self.n = 0, 0

    def put(self, v, n):
        self.value |= (v & ((1 << n) - 1)) << self.n
        self.n += n
        return self

    def data(self, b):
        self.value |= int.from_bytes(b, "little") << self.n
        self.n += 8 * len(b)
        return self

    def ubitvar(self, v):
        if v < 16:
            return self.put(v, 6)
        if v < 1 << 8:
            return self.put(v & 15 | 0x10, 6).put(v >> 4, 4)
        if v < 1 << 12:
            return self.put(v & 15 | 0x20, 6).put(v >> 4, 8)
        return self.put(v & 15 | 0x30, 6).put(v >> 4, 28)

    def bytes(self):
        return self.value.to_bytes((self.n + 7) // 8, "little")


def packet(messages):
    """CDemoPacket data: each message a ubitvar type, a varint size, bytes."""
    b = Bits()
    for kind, body in messages:
        b.ubitvar(kind).data(varint(len(body))).data(body)
    return field(3, 2, b.bytes())


def snappy_zeros(prefix, total):
    """Snappy of `prefix` followed by zero bytes up to `total` bytes."""
    literal = prefix + b"\0"
    out = bytearray(varint(total))
    out += bytes([(len(literal) - 1) << 2]) + literal
    left = total - len(literal)
    copy = bytes([(64 - 1) << 2 | 2, 1, 0])  # 64 bytes from one back
    out += copy * (left // 64)
    if left % 64:
        out += bytes([(left % 64 - 1) << 2 | 2, 1, 0])
    return bytes(out)


def frames(demo):
    """The 16-byte header and the frames as (command, tick, payload bytes)."""
    head, pos, out = demo[:16], 16, []

    def read():
        nonlocal pos
        v = shift = 0
        while True:
            b = demo[pos]
            pos += 1
            v |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return v

    while pos < len(demo):
        cmd, tick, size = read(), read(), read()
        out.append((cmd, tick, demo[pos:pos + size]))
        pos += size
    return head, out


def write(path, head, frames_):
    with open(path, "wb") as f:
        f.write(head)
        for cmd, tick, payload in frames_:
            f.write(varint(cmd) + varint(tick) + varint(len(payload)) + payload)


def splice(head, fs, extra, after=None):
    """The frames with `extra` after the first frame of command `after`, or
    before the stop frame."""
    out, done = [], False
    for cmd, tick, payload in fs:
        if not done and after is None and cmd & ~0x40 == 0:
            out += extra
            done = True
        out.append((cmd, tick, payload))
        if not done and after is not None and cmd & ~0x40 == after:
            out += extra
            done = True
    return out


def main():
    real, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    head, fs = frames(open(real, "rb").read())
    tick = max(t for _, t, _ in fs if t != 0xFFFFFFFF)
    DEM_SendTables, DEM_ClassInfo, DEM_StringTables, DEM_Packet = 4, 5, 6, 7
    svc_CreateStringTable, GE_EventList, GE_Event = 44, 205, 207

    # instancebaseline: one entry "N" of 64 MiB less a little per table.
    tables = []
    for n in range(1, 21):
        entry = Bits().put(1, 1).put(1, 1).put(0, 1).data(str(n).encode() + b"\0").put(1, 1)
        value = 64 * MiB - 4096
        entry.ubitvar(value)
        prefix = entry.bytes()
        msg = (field(1, 2, b"instancebaseline") + field(2, 0, 1) + field(7, 2, snappy_zeros(prefix, len(prefix) + value))
               + field(9, 0, 1) + field(10, 0, 1))
        tables.append((DEM_Packet, tick, packet([(svc_CreateStringTable, msg)])))
    write(os.path.join(outdir, "baselines.dem"), head, splice(head, fs, tables))

    # Send tables of ten million fields (var_type_sym 0, var_name_sym 0).
    one = field(3, 2, field(1, 0, 0) + field(2, 0, 0))
    flat = field(2, 2, b"int32") + one * 10_000_000
    st = field(1, 2, varint(len(flat)) + flat)
    write(os.path.join(outdir, "sendtables.dem"), head, splice(head, fs, [(DEM_SendTables, 0xFFFFFFFF, st)], DEM_SendTables))

    # Send tables whose fields all take their name from one long symbol.
    flat = field(2, 2, b"m" * (60 * MiB)) + one * 60_000
    st = field(1, 2, varint(len(flat)) + flat)
    write(os.path.join(outdir, "symbols.dem"), head, splice(head, fs, [(DEM_SendTables, 0xFFFFFFFF, st)], DEM_SendTables))

    # A class list of fifteen million classes.
    ci = field(1, 2, field(1, 0, 1)) * 15_000_000
    write(os.path.join(outdir, "classes.dem"), head, splice(head, fs, [(DEM_ClassInfo, 0xFFFFFFFF, ci)], DEM_ClassInfo))

    # A string-table snapshot of thirty million empty entries.
    sn = field(1, 2, field(1, 2, b"userinfo") + field(2, 2, b"") * 30_000_000)
    write(os.path.join(outdir, "tables.dem"), head, splice(head, fs, [(DEM_StringTables, tick, sn)]))

    # An event list of thirty million empty descriptors.
    el = field(1, 2, b"") * 30_000_000
    write(os.path.join(outdir, "eventlist.dem"), head, splice(head, fs, [(DEM_Packet, tick, packet([(GE_EventList, el)]))]))

    # A packet of empty game events: 18 bits each, so four make 9 bytes.
    four = packet([(GE_Event, b"")] * 4)[-9:]
    ev = field(3, 2, four * 750_000)
    write(os.path.join(outdir, "events.dem"), head, splice(head, fs, [(DEM_Packet, tick, ev)]))
    ev = field(3, 2, four * 15_000)
    write(os.path.join(outdir, "eventpackets.dem"), head, splice(head, fs, [(DEM_Packet, tick, ev)] * 300))


if __name__ == "__main__":
    main()
