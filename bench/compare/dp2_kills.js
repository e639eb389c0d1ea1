// The independent parser's side of the comparison: every kill with the
// killer's and the victim's position, printed as JSON.
const p = require("@laihoe/demoparser2");
const kills = p.parseEvent(process.argv[2], "player_death", ["X", "Y", "Z"]);
process.stdout.write(JSON.stringify(kills.map(k => ({
  tick: k.tick, killer: k.attacker_name, victim: k.user_name,
  killer_pos: [k.attacker_X, k.attacker_Y, k.attacker_Z], victim_pos: [k.user_X, k.user_Y, k.user_Z],
}))) + "\n");
