// The page clicked through in Chromium against the real desktop server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startDesktop, openBrowser, closeBrowser, openPage, screenshot, makeReel, makeTone, waitFor,
  noticeIs, demos, owner,
} from './harness.mjs';

before(openBrowser);
after(closeBrowser);


const reelName = 'Mirage — ACE — R07 — 0a1b2c3d.mp4';
const readJSON = (f) => JSON.parse(fs.readFileSync(f, 'utf8'));

test('profile save: friends split, squad without friends, the Sunday box follows auto', async () => {
  const desk = await startDesktop();
  try {
    const page = await openPage(desk, '#profile');
    await page.waitForSelector('#profile:not([hidden])');
    assert.equal(await page.textContent('#profile-sub'), 'SteamID64 · ' + owner);
    await screenshot(page, 'profile');
    // The Sunday movie is enabled only with auto, and unchecked with it.
    assert.equal(await page.isDisabled('#weekly'), true);
    await page.check('#auto');
    await page.check('#weekly');
    await page.uncheck('#auto');
    assert.equal(await page.isChecked('#weekly'), false);
    assert.equal(await page.isDisabled('#weekly'), true);
    // Another SteamID64 and three friends, separated every way.
    await page.selectOption('#steam-select', 'other');
    await page.fill('#steam-other', '76561198000000005');
    await page.fill('#friends', '76561198000000002;76561198000000003  76561198000000004');
    await page.click('#profile-save');
    await noticeIs(page, 'Настройки сохранены', 5000);
    const saved = readJSON(path.join(desk.folders.data, 'profile.json'));
    assert.equal(saved.steam, '76561198000000005');
    assert.deepEqual(saved.friends, ['76561198000000002', '76561198000000003', '76561198000000004']);

    // Squad mode chosen in the montage tab, then the friends removed: best.
    await page.click('.tabs [data-tab=edit]');
    await page.selectOption('#mode', 'squad');
    await page.click('#edit-save');
    await waitFor(() => readJSON(path.join(desk.folders.data, 'profile.json')).mode === 'squad', 5000, 'squad saved');
    await page.click('.tabs [data-tab=profile]');
    await page.fill('#friends', '');
    await page.click('#profile-save');
    await waitFor(() => readJSON(path.join(desk.folders.data, 'profile.json')).mode === 'best', 5000, 'best saved');
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});

test('an excerpt: the proposed bounds, the upload, the chosen track; 256 MiB refused in the page', async () => {
  const desk = await startDesktop();
  try {
    const tone = path.join(desk.folders.root, 'Гимн.wav');
    makeTone(tone, 10);
    const big = path.join(desk.folders.root, 'big.wav');
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 300 * 1024 * 1024);
    const page = await openPage(desk);
    await page.click('.tabs [data-tab=edit]');
    await screenshot(page, 'montage');
    await page.setInputFiles('#audio-file', big);
    await noticeIs(page, 'Максимальный размер аудио — 256 МБ', 5000);
    assert.equal(fs.existsSync(path.join(desk.folders.data, 'Music')), false);

    await page.setInputFiles('#audio-file', tone);
    await page.waitForSelector('#excerpt:not([hidden])');
    assert.equal(await page.inputValue('#excerpt-start'), '0');
    assert.equal(await page.inputValue('#excerpt-end'), '10');
    await page.fill('#excerpt-end', '10.5');
    await page.click('#excerpt-add');
    await noticeIs(page, 'Проверь границы отрывка', 5000);
    await page.fill('#excerpt-start', '2');
    await page.fill('#excerpt-end', '6.5');
    await page.click('#excerpt-add');
    await noticeIs(page, 'Фрагмент добавлен и выбран. Сохрани настройки монтажа.', 10000);
    const files = fs.readdirSync(path.join(desk.folders.data, 'Music'));
    assert.equal(files.length, 1);
    assert.match(files[0], /^Гимн · 2\.0–6\.5 · [A-Z2-7]{5}\.m4a$/);
    const picked = page.locator('#tracks .picked');
    assert.equal(await picked.locator('.name').textContent(), 'Гимн · 2.0–6.5');
    assert.equal(await picked.locator('.muted').textContent(), 'Мой фрагмент');
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});

test('the index job over real demos, then Статистика', async () => {
  const desk = await startDesktop({
    before: (f) => {
      for (const d of ['14090.dem', '14065.dem']) fs.copyFileSync(path.join(demos, d), path.join(f.cache, 'demos', d));
      fs.writeFileSync(path.join(f.data, 'profile.json'), JSON.stringify({ steam: '76561197966986733' }) + '\n');
    },
  });
  try {
    const page = await openPage(desk);
    await page.click('.tabs [data-tab=numbers]');
    assert.equal(await page.isVisible('#ranked-empty'), true);
    await page.click('#job-index');
    await noticeIs(page, 'Статистика обновлена · матчей 2', 15000);
    await waitFor(async () => (await page.textContent('#totals .total:nth-child(1) b')) === '2', 5000, 'the totals');
    const totals = await page.locator('#totals .total b').allTextContents();
    assert.deepEqual(totals, ['2', '0', '0', '1', '0', '0']);
    assert.equal(await page.isVisible('#ranked-empty'), false);
    await screenshot(page, 'statistics');
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});

test('a reload mid-job shows the progress again; a second job button does nothing', async () => {
  const desk = await startDesktop({ env: { FAKECHILD_JOB: '8 400 0' } });
  try {
    let page = await openPage(desk);
    await page.click('#job-reels');
    await noticeIs(page, /^reels · шаг/, 5000);
    assert.equal(await page.isDisabled('#job-weekly'), true);
    await page.reload();
    const t0 = Date.now();
    await noticeIs(page, /^reels · шаг [2-8] из 8$/, 4000);
    assert.ok(Date.now() - t0 < 2500, 'within a poll');
    assert.equal(await page.isVisible('#notice-bar'), true);
    await noticeIs(page, 'reels · шаг 8 из 8', 8000);
    await waitFor(async () => !(await page.isDisabled('#job-reels')), 3000, 'the job buttons back');
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});

test('a reel plays and seeks, downloads, and goes to Telegram', async () => {
  const desk = await startDesktop({
    env: { ORVANE_BOT_TOKEN: '123456:token-for-tests', ORVANE_CHAT_ID: '42' },
    before: (f) => makeReel(path.join(f.out, reelName)),
  });
  try {
    const page = await openPage(desk);
    assert.equal(await page.textContent('#chosen-name'), 'Mirage — ACE — R07');
    assert.equal(await page.locator('#reel-list .item').count(), 1);
    await screenshot(page, 'gallery');
    const seeked = await page.evaluate(async () => {
      const v = document.querySelector('#player');
      if (v.readyState < 1) await new Promise((r) => v.addEventListener('loadedmetadata', r, { once: true }));
      v.currentTime = 2;
      await new Promise((r) => v.addEventListener('seeked', r, { once: true }));
      return { time: v.currentTime, duration: v.duration, error: v.error && v.error.code };
    });
    assert.equal(seeked.error, null);
    assert.ok(Math.abs(seeked.duration - 3) < 0.1, 'duration ' + seeked.duration);
    assert.ok(Math.abs(seeked.time - 2) < 0.1, 'time ' + seeked.time);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    assert.equal(download.suggestedFilename(), reelName);
    const saved = path.join(desk.folders.root, 'downloaded.mp4');
    await download.saveAs(saved);
    assert.deepEqual(fs.readFileSync(saved), fs.readFileSync(path.join(desk.folders.out, reelName)));

    await waitFor(() => page.isVisible('#telegram-send'), 5000, 'the Telegram button');
    let asked = '';
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await page.click('#telegram-send');
    await noticeIs(page, 'Видео отправлено в Telegram', 5000);
    assert.equal(asked, 'Отправить «Mirage — ACE — R07» в подключённый Telegram?');
    assert.equal(fs.readFileSync(path.join(desk.folders.root, 'sent.txt'), 'utf8').trim(), path.join(desk.folders.out, reelName));
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});

test('the publish dialog gates "Опубликовать" (studio replies scripted)', async () => {
  const desk = await startDesktop({ before: (f) => makeReel(path.join(f.out, reelName), 1) });
  try {
    const page = await openPage(desk);
    const asked = [];
    const replies = {
      account: { type: 'ready', account: 'profile' },
      publish: { type: 'duplicate' },
    };
    await page.route('**/studio', async (route) => {
      const body = JSON.parse(route.request().postData());
      asked.push(body);
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(replies[body.action] || { type: 'login' }) + '\n' });
    });
    await page.click('#publish');
    await page.waitForSelector('#post-fields:not([hidden])');
    await screenshot(page, 'publish');
    assert.equal(await page.textContent('#post-status'), 'Студия не показала имя. Проверь выбранный аккаунт.');
    assert.equal(await page.inputValue('#post-title'), 'Mirage — ACE — R07 #cs2 #shorts');
    const publish = '#post-publish';
    assert.equal(await page.isDisabled(publish), true);
    await page.selectOption('#post-privacy', 'unlisted');
    assert.equal(await page.isDisabled(publish), true, 'no audience yet');
    await page.selectOption('#post-kids', 'no');
    assert.equal(await page.isDisabled(publish), true, 'the account box is not checked');
    await page.check('#post-confirm');
    assert.equal(await page.isDisabled(publish), false);
    await page.fill('#post-title', '   ');
    assert.equal(await page.isDisabled(publish), true, 'a blank title');
    await page.fill('#post-title', 'x'.repeat(150));
    assert.equal((await page.inputValue('#post-title')).length, 100);
    await page.click(publish);
    await page.waitForSelector('#post-retry-label:not([hidden])');
    assert.equal(await page.textContent('#post-status'), 'Уже была попытка отправки. Проверь студию перед повторной загрузкой.');
    assert.equal(await page.isDisabled(publish), true, 'the retry box');
    await page.check('#post-retry');
    assert.equal(await page.isDisabled(publish), false);
    const sent = asked.find((b) => b.action === 'publish');
    assert.deepEqual(Object.keys(sent), ['action', 'channel', 'account', 'file', 'title', 'description', 'privacy', 'kids', 'confirmed', 'retry']);
    assert.equal(sent.file, reelName);
    assert.equal(sent.kids, false);

    // TikTok starts afresh: a caption of up to 2,200 characters.
    await page.click('[data-channel=tiktok]');
    await page.waitForSelector('#post-fields:not([hidden])');
    assert.equal(await page.inputValue('#post-title'), 'Mirage — ACE — R07 #cs2 #gaming');
    await page.fill('#post-title', 'y'.repeat(2300));
    assert.equal((await page.inputValue('#post-title')).length, 2200);
    assert.equal(await page.isVisible('#post-kids-label'), false);
    await page.click('#post-close');
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});

test('outside text stays text: a persona name with markup', async () => {
  const name = '<img src=x onerror=alert(1)>';
  const desk = await startDesktop({ persona: name });
  try {
    const page = await openPage(desk);
    assert.equal(await page.textContent('#account'), name);
    assert.equal(await page.locator('img').count(), 0);
    await page.click('.tabs [data-tab=profile]');
    const option = await page.locator('#steam-select option').nth(1).textContent();
    assert.equal(option, name + ' · ' + owner);
    await screenshot(page, 'persona');
    // No console error, page error, CSP report or alert.
    assert.deepEqual(desk.problems, []);
  } finally {
    await desk.stop();
  }
});
