#!/usr/bin/env python3
"""Writes the full-size benchmark scenario: 10 players, 64 ticks per second,
40 minutes of play in 30 rounds, everyone moving every tick while alive,
with the per-tick traffic of a real match (full_traffic).

Traffic per tick, modelled on a real 10-player recording (about 800 bytes of
entity data and 1.35 KB of frames per tick): every living pawn sends its
simulation time, view angles, origin, velocity, animation cycle and 16
animation-graph variables; every controller its tick base; weapons their
shot time, clip and recoil in bursts of fire with weapon_fire events; full
packets once a minute. The demo comes to about 1.1 KB per tick, 166 MB."""
import json, sys

RATE = 64
names = ["Orvane", "Kestrel", "Moth", "Rook", "Vesper", "Halden", "Ibex", "Juno", "Kite", "Lark"]
players = [{"name": n, "steamid": str(76561198100000000 + i), "team": 2 if i < 5 else 3} for i, n in enumerate(names)]
rounds, tick = [], 64
length = 40 * 60 * RATE // 30
for r in range(30):
    start = tick
    freeze_end = start + RATE // 2
    end = start + length - RATE
    t_side = [p["name"] for p in players if (p["team"] == 2) == (r < 15)]
    ct_side = [p["name"] for p in players if p["name"] not in t_side]
    winner = 2 if r % 2 == 0 else 3
    losers = ct_side if winner == 2 else t_side
    killers = t_side if winner == 2 else ct_side
    kills = [{"tick": end - RATE * (6 - 2 * i), "killer": killers[(r + i) % 5], "victim": losers[(r + 2 * i) % 5],
              "weapon": "ak47", "headshot": i == 1} for i in range(3)]
    rounds.append({"start": start, "freeze_end": freeze_end, "end": end, "winner": winner, "kills": kills})
    tick = start + length
scenario = {"map": "de_mirage", "tick_rate": RATE, "round_events": True, "halftime_after": 15,
            "full_packet_seconds": 60, "seed": 11, "full_traffic": True, "players": players,
            "rounds": rounds, "end_tick": 40 * 60 * RATE + 64}
json.dump(scenario, sys.stdout, indent=1)
print()
