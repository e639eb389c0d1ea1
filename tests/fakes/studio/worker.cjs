// The studio worker of the tests, run as <resources>/node.exe (a link to
// node) with this file and the channel's profile folder, as the program runs
// the real one.
//
// It reads its first input line only, then appends one JSON line to the file
// FAKE_STUDIO_LOG: {"argv": [...], "line": "<the job line>", "secrets":
// [names of the credential variables it was given]}. Then it plays the
// script of FAKE_STUDIO_SCRIPT, steps separated by commas:
//
//   ready:ACCOUNT  {"type":"ready","account":ACCOUNT}
//   login          {"type":"login","message":...}
//   started        {"type":"started"}
//   done           {"type":"done","message":...,"url":...}
//   handoff        {"type":"handoff","message":...}
//   error          {"type":"error","message":"Загрузка не прошла"}
//   quit           {"type":"login","message":"Войди в аккаунт через ⌘Q"}
//   junk           lines that are no event, and an event line of 70 KiB
//   wait-input     waits for the end of its input, then goes on
//   wait-release   waits until the file FAKE_STUDIO_RELEASE exists
//   hang           never ends by itself
//
// After the last step it exits with status 0 (a silent exit when the script
// is empty).
'use strict';
const fs = require('fs');

const secretNames = ['FACEIT_DATA_KEY', 'FACEIT_DOWNLOAD_TOKEN', 'ORVANE_BOT_TOKEN', 'ORVANE_CHAT_ID'];
const steps = (process.env.FAKE_STUDIO_SCRIPT || '').split(',').filter((s) => s !== '');

function say(event) {
  fs.writeSync(1, JSON.stringify(event) + '\n');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

let inputEnded = false;
let buffered = '';
let gotLine = null;
const firstLine = new Promise((resolve) => {
  gotLine = resolve;
});
process.stdin.on('data', (chunk) => {
  if (gotLine === null) return;  // past the first line: read and dropped
  buffered += chunk.toString('utf8');
  const nl = buffered.indexOf('\n');
  if (nl >= 0) {
    const resolve = gotLine;
    gotLine = null;
    resolve(buffered.slice(0, nl));
  }
});
process.stdin.on('end', () => {
  inputEnded = true;
  if (gotLine !== null) gotLine(buffered);
});

async function play() {
  const line = await firstLine;
  if (!steps.includes('wait-input')) process.stdin.pause();
  const seen = secretNames.filter((n) => process.env[n] !== undefined);
  if (process.env.FAKE_STUDIO_LOG) {
    fs.appendFileSync(process.env.FAKE_STUDIO_LOG,
                      JSON.stringify({argv: process.argv.slice(1), line, secrets: seen}) + '\n');
  }
  for (const step of steps) {
    const [name, value] = step.split(/:(.*)/s);
    switch (name) {
      case 'ready': say({type: 'ready', account: value || ''}); break;
      case 'login': say({type: 'login', message: 'Войди в аккаунт в окне Chrome'}); break;
      case 'started': say({type: 'started'}); break;
      case 'done': say({type: 'done', message: 'Опубликовано', url: 'https://youtu.be/abc'}); break;
      case 'handoff': say({type: 'handoff', message: 'Дождись загрузки в окне Chrome'}); break;
      case 'error': say({type: 'error', message: 'Загрузка не прошла'}); break;
      case 'quit': say({type: 'login', message: 'Войди в аккаунт через ⌘Q'}); break;
      case 'junk':
        fs.writeSync(1, 'not json\n[1,2]\n{"type":7}\n\n');
        say({type: 'error', message: 'x'.repeat(70 * 1024)});
        break;
      case 'wait-input':
        while (!inputEnded) await sleep(10);
        break;
      case 'wait-release':
        while (!fs.existsSync(process.env.FAKE_STUDIO_RELEASE || '')) await sleep(10);
        break;
      case 'hang':
        setInterval(() => {}, 1000);
        return;
      default:
        throw new Error('unknown step ' + step);
    }
  }
  process.exit(0);
}

play();
