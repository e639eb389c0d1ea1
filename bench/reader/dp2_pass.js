// The same work by @laihoe/demoparser2: every kill and the players'
// positions, view angles and health at every tick. Prints one JSON line
// with the median milliseconds of its parse calls over REPEATS runs.
//   node dp2_pass.js DEMO [REPEATS]
const p = require("@laihoe/demoparser2");
const demo = process.argv[2];
const repeats = Math.max(1, parseInt(process.argv[3] || "1", 10));
const ms = [];
let kills = 0, rows = 0;
for (let i = 0; i < repeats; ++i) {
  const t0 = process.hrtime.bigint();
  const k = p.parseEvent(demo, "player_death", ["X", "Y", "Z"]);
  const t = p.parseTicks(demo, ["X", "Y", "Z", "yaw", "pitch", "health"]);
  const t1 = process.hrtime.bigint();
  ms.push(Number(t1 - t0) / 1e6);
  kills = k.length;
  rows = t.length;
}
ms.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ ms: ms[Math.floor(ms.length / 2)], kills, rows }) + "\n");
