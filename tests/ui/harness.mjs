// The page's browser tests share this: a desktop mode of orvane_testhooks in
// a private folder tree (its browser is the fakechild program, which hands
// back the address), Debian's Chromium driven by playwright-core, and a
// record of every console error, page error and CSP report.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const bin = process.env.ORVANE_BIN;
export const source = process.env.ORVANE_SOURCE;
export const demos = process.env.ORVANE_DEMOS;
export const shots = process.env.ORVANE_SHOTS;
export const fakechild = path.join(bin, 'fakechild');

// The fixture Steam account's SteamID64.
export const owner = '76561198000000001';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, ms = 10000, what = 'condition', page = null) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) {
      const shown = page ? ' (the notice reads "' + (await page.locator('#notice-text').textContent()) + '")' : '';
      throw new Error('timed out waiting for ' + what + shown);
    }
    await sleep(25);
  }
}

// Waits until the notice bar reads `text` (a string or a pattern).
export function noticeIs(page, text, ms = 8000) {
  const match = (t) => (text instanceof RegExp ? text.test(t) : t === text);
  return waitFor(async () => match(await page.locator('#notice-text').textContent()), ms, String(text), page);
}

// Steam's accounts file with one account of that persona name.
export function loginusers(name) {
  return `"users"\n{\n\t"${owner}"\n\t{\n\t\t"AccountName"\t\t"one"\n\t\t"PersonaName"\t\t"${name}"\n` +
    `\t\t"MostRecent"\t\t"1"\n\t}\n}\n`;
}

// A desktop mode over a fresh folder tree. `env` adds variables; `persona`
// names the Steam account.
export async function startDesktop({ env = {}, persona = 'Player One', before } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ui-'));
  const home = path.join(root, 'home');
  const folders = {
    root,
    home,
    data: path.join(root, 'config', 'Orvane'),
    cache: path.join(root, 'cache', 'Orvane'),
    out: path.join(home, 'Videos', 'Orvane'),
  };
  fs.cpSync(path.join(source, 'tests/fakes/steam'), path.join(root, 'steam'), { recursive: true });
  // The program's own folder holds the look previews and the built-in songs.
  const app = path.join(root, 'app');
  fs.mkdirSync(app);
  fs.copyFileSync(path.join(bin, 'orvane_testhooks'), path.join(app, 'orvane_testhooks'));
  fs.chmodSync(path.join(app, 'orvane_testhooks'), 0o755);
  fs.cpSync(resources(), app, { recursive: true });
  fs.writeFileSync(path.join(root, 'steam/config/loginusers.vdf'), loginusers(persona));
  for (const d of [folders.data, path.join(folders.cache, 'demos'), folders.out]) fs.mkdirSync(d, { recursive: true });
  if (before) before(folders);
  const urlFile = path.join(root, 'browser.txt');
  const child = spawn(path.join(app, 'orvane_testhooks'), ['desktop'], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
      ORVANE_STEAM_DIR: path.join(root, 'steam'),
      BROWSER: fakechild,
      FAKECHILD_OUT: urlFile,
      ORVANE_TEST_JOB_CHILD: fakechild,
      ORVANE_TEST_SENT: path.join(root, 'sent.txt'),
      TZ: 'UTC',
      ...env,
    },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const url = await waitFor(() => {
    try {
      const t = fs.readFileSync(urlFile, 'utf8');
      return t.endsWith('\n') ? t.trim() : null;
    } catch {
      return null;
    }
  }, 10000, 'the page address');
  return {
    url, folders, child, contexts: [], problems: [],
    async stop() {
      for (const c of this.contexts) await c.close();
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

let browser = null;

export async function openBrowser() {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  return browser;
}
export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}

// A page on the desktop's address that records every problem the browser
// reports in desk.problems (console errors include CSP violations and every
// failed request).
export async function openPage(desk, hash = '') {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  desk.contexts.push(context);
  const page = await context.newPage();
  const problems = desk.problems;
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('dialog', (d) => {
    if (d.type() !== 'confirm') problems.push('unexpected ' + d.type() + ': ' + d.message());
  });
  await page.goto(desk.url + hash);
  await page.waitForFunction(() => document.querySelector('#account').textContent !== '');
  return page;
}

export async function screenshot(page, name) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true });
}

// Look previews and built-in songs, made once per run: short clips of
// ffmpeg's test pictures and tones.
let made = null;
function resources() {
  if (made) return made;
  made = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ui-resources-'));
  fs.mkdirSync(path.join(made, 'Previews'));
  fs.mkdirSync(path.join(made, 'Soundtrack'));
  for (const look of ['volt', 'rush', 'noir', 'arcade']) makeReel(path.join(made, 'Previews', look + '.mp4'), 1);
  for (const song of ['overdrive', 'brasa', 'switchback', 'signal', 'afterhours', 'apex']) {
    execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', '-c:a', 'aac', path.join(made, 'Soundtrack', song + '.m4a')]);
  }
  process.on('exit', () => fs.rmSync(made, { recursive: true, force: true }));
  return made;
}

// A short H.264 reel made by ffmpeg.
export function makeReel(file, seconds = 3) {
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'lavfi', '-i', `testsrc=size=270x480:rate=30:duration=${seconds}`,
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', file]);
}

export function makeTone(file, seconds) {
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, file]);
}

export const noticeText = (page) => page.locator('#notice-text').textContent();
