#!/usr/bin/env python3
"""Writes competitive.json: a 24-round match at 64 ticks with the profile
player's highlights in known rounds (see HIGHLIGHTS below)."""
import json, sys

RATE = 64
T = [("Orvane", "76561198012345678"), ("Kestrel", "76561198023456789"), ("Moth", "76561198034567890"),
     ("Rook", "76561198045678901"), ("Vesper", "76561198056789012")]
CT = [("Halden", "76561198067890123"), ("Ibex", "76561198078901234"), ("Juno", "76561198089012345"),
      ("Kite", "76561198090123456"), ("Lark", "76561198101234567")]
ME, FRIENDS = "Orvane", ["Kestrel", "Moth"]
OTHERS_T = ["Rook", "Vesper"]

players = [{"name": n, "steamid": s, "team": 2} for n, s in T] + [{"name": n, "steamid": s, "team": 3} for n, s in CT]

def side(name, rnd):
    first = 2 if name in [n for n, _ in T] else 3
    return first if rnd <= 12 else 5 - first

def team(t, rnd):
    return [p["name"] for p in players if side(p["name"], rnd) == t]

def k(killer, victim, at, **flags):
    d = {"killer": killer, "victim": victim, "at": at}
    d.update(flags)
    return d

def script(rnd):
    """Kills of a round as (killer, victim, seconds after freeze end, flags)."""
    mine = side(ME, rnd)
    enemy = team(5 - mine, rnd)
    mates = [n for n in team(mine, rnd) if n != ME]
    others = [n for n in mates if n not in FRIENDS]
    if rnd == 1:   # 2K within 2.5 s
        return [k(ME, enemy[0], 10.0), k(ME, enemy[1], 12.0), k(enemy[2], others[0], 20.0)], mine
    if rnd == 2:   # ACE
        return [k(ME, e, 6.0 + 3.0 * i, headshot=(i % 2 == 0)) for i, e in enumerate(enemy)], mine
    if rnd == 3:   # 1v3 clutch
        ks = [k(others[0], enemy[0], 5.0), k(others[1], enemy[1], 6.0)]
        ks += [k(enemy[2 + i % 3], m, 8.0 + i, ) for i, m in enumerate(mates)]
        ks += [k(ME, enemy[2], 15.0), k(ME, enemy[3], 18.0, headshot=True), k(ME, enemy[4], 22.0)]
        return ks, mine
    if rnd == 4:   # 4K, team-mates alive
        return [k(ME, enemy[i], 5.0 + 4.0 * i) for i in range(4)] + [k(others[0], enemy[4], 25.0)], mine
    if rnd == 5:   # knife
        return [k(ME, enemy[0], 9.0, weapon="knife"), k(enemy[1], others[0], 15.0)], mine
    if rnd == 6:   # no-scope
        return [k(ME, enemy[0], 11.0, weapon="awp", noscope=True), k(enemy[1], others[1], 16.0)], mine
    if rnd == 7:   # through smoke and a wall
        return [k(ME, enemy[0], 12.0, weapon="ak47", thrusmoke=True, penetrated=1, headshot=True)], mine
    if rnd in (8, 9):  # a friend scores too
        return [k(ME, enemy[0], 10.0), k(FRIENDS[rnd - 8], enemy[1], 18.0), k(enemy[2], others[0], 24.0)], mine
    if rnd == 10:  # the player dies to an opponent's knife
        return [k(enemy[0], ME, 14.0, weapon="knife"), k(others[0], enemy[1], 20.0)], 5 - mine
    if rnd == 11:  # instant trade: the player kills, dies a second later
        return [k(ME, enemy[0], 12.0), k(enemy[1], ME, 13.0), k(others[0], enemy[1], 16.0)], mine
    # Other rounds: kills among the other players only, the player dies late
    # in some of them, unlabeled.
    ks = [k(enemy[rnd % 5], others[rnd % 2], 9.0), k(others[(rnd + 1) % 2], enemy[(rnd + 2) % 5], 14.0)]
    if rnd % 3 == 0:
        ks.append(k(enemy[(rnd + 3) % 5], ME, 21.0))
    return ks, (5 - mine) if rnd % 2 else mine

def bomb(rnd):
    """The bomb of a round as (planter, seconds after freeze end, site, and
    "exploded" or the defuser with its seconds), or None. Round 13 the
    terrorists win by the explosion, round 14 the player defuses."""
    if rnd == 13:
        return {"planter": team(2, rnd)[1], "planted": 5.0, "site": 356, "exploded": 45.0}
    if rnd == 14:
        return {"planter": team(2, rnd)[1], "planted": 5.0, "site": 357, "defuser": ME, "defused": 35.0}
    return None

rounds, tick = [], 20 * RATE + 64
for rnd in range(1, 25):
    start = tick
    freeze_end = start + 3 * RATE
    ks, winner = script(rnd)
    kills = []
    for d in ks:
        t = freeze_end + round(d.pop("at") * RATE)
        kills.append({"tick": t, **d})
    last = max(x["tick"] for x in kills)
    b = bomb(rnd)
    if b:
        for key in ("planted", "defused", "exploded"):
            if key in b:
                b[key] = freeze_end + round(b[key] * RATE)
        last = max(last, b.get("defused", 0), b.get("exploded", 0))
    end = max(last + 2 * RATE, freeze_end + 26 * RATE)
    r = {"start": start, "freeze_end": freeze_end, "end": end, "winner": winner, "kills": kills}
    if b:
        r["bomb"] = b
    rounds.append(r)
    tick = end + 3 * RATE

scenario = {
    "map": "de_mirage", "tick_rate": RATE, "round_events": True, "halftime_after": 12,
    "full_packet_seconds": 60, "seed": 7,
    "players": players,
    "warmup": {"end": 20 * RATE, "kills": [{"tick": 8 * RATE, "killer": "Halden", "victim": ME}]},
    "rounds": rounds,
}
json.dump(scenario, sys.stdout, indent=1)
print()
