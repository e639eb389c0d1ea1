// Reads a demo with the independent parser and prints kills, players and
// positions at the kill ticks as JSON.
const p = require("@laihoe/demoparser2");
const f = process.argv[2];
const kills = p.parseEvent(f, "player_death", ["X", "Y", "Z"]).map(k => ({
  tick: k.tick, killer: k.attacker_name, victim: k.user_name, weapon: k.weapon, headshot: k.headshot,
  penetrated: k.penetrated, noscope: k.noscope, thrusmoke: k.thrusmoke, attackerblind: k.attackerblind,
  killer_pos: [k.attacker_X, k.attacker_Y], victim_pos: [k.user_X, k.user_Y]
}));
const ticks = p.parseTicks(f, ["X", "Y", "Z", "yaw", "team_num"], kills.map(k => k.tick));
const players = p.parsePlayerInfo(f).map(x => ({ name: x.name, steamid: x.steamid }));
console.log(JSON.stringify({ kills, ticks, players }));
