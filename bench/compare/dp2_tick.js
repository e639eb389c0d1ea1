// The independent parser's cheapest whole parse: the positions of one
// tick (parseTicks with a single wanted tick), printed as a count.
const p = require("@laihoe/demoparser2");
const rows = p.parseTicks(process.argv[2], ["X", "Y", "Z"], [Number(process.argv[3] || 64)]);
process.stdout.write(JSON.stringify({ rows: rows.length }) + "\n");
