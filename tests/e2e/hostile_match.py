#!/usr/bin/env python3
"""hostile_match.py REAL_DEMO OUTDIR [FRAMES]: writes a crafted demo that
tries to make the match model take gigabytes: a real demo with a flood of
empty packet frames, one a tick, spliced in before its stop frame. Each
frame is 6 bytes in the file, and every fourth one a sample of the living
players for the radar.

  frames.dem   FRAMES empty frames (default four million: 24 MB)

The demo is made at test time, never stored; the frame reader is the one of
the reader's hostile-demo script."""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cs2demo"))
from hostile_demos import frames, varint  # noqa: E402


def main():
    real, outdir = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 4_000_000
    os.makedirs(outdir, exist_ok=True)
    head, fs = frames(open(real, "rb").read())
    DEM_Packet = 7
    # Ticks from 2^21 on take four varint bytes each: command, tick, size 0.
    first = 1 << 21
    flood = b"".join(
        bytes((DEM_Packet, t & 0x7F | 0x80, t >> 7 & 0x7F | 0x80, t >> 14 & 0x7F | 0x80, t >> 21, 0))
        for t in range(first, first + count))
    out = bytearray(head)
    for cmd, tick, payload in fs:
        if flood and cmd & ~0x40 == 0:  # before the stop frame
            out += flood
            flood = b""
        out += varint(cmd) + varint(tick) + varint(len(payload)) + payload
    with open(os.path.join(outdir, "frames.dem"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
