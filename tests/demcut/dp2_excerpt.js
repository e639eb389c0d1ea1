// Reads a demo with the independent parser: its kills, and every player's
// position and view yaw at the ticks given as the second argument
// ("10,20,30").
const p = require("@laihoe/demoparser2");
const f = process.argv[2];
const at = (process.argv[3] || "").split(",").filter(x => x).map(Number);
const kills = p.parseEvent(f, "player_death").map(k => ({
  tick: k.tick, killer: k.attacker_name, victim: k.user_name
}));
const ticks = at.length ? p.parseTicks(f, ["X", "Y", "Z", "yaw"], at) : [];
console.log(JSON.stringify({ kills, ticks }));
