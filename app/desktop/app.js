// Orvane's page: one script over the desktop API, with addresses relative to
// the session prefix. Text from outside (file names, Steam names, errors,
// studio messages) goes into the page only as textContent or attributes.
'use strict';

// ---------------------------------------------------------------------------
// Tables

const modes = [
  ['best', 'Лучшие фраги', 'Серии из трёх и более фрагов, клатчи и необычные попадания. В режиме «Авто» после игры берём три лучших орвейна за матч.'],
  ['pov', 'Два ракурса', 'Сначала твой фраг, затем тот же эпизод глазами соперника.'],
  ['deaths', 'Как я умер?!', 'Быстрые размены, неожиданные попадания и редкие смерти глазами противника.'],
  ['squad', 'Моя команда', 'Общая нарезка раунда с участием как минимум двух игроков из твоего списка. Добавь друзей в профиле.'],
];
const songs = [
  ['overdrive', 'Overdrive', 'Drift phonk · 150 BPM'],
  ['brasa', 'Brasa', 'Baile funk · 130 BPM'],
  ['switchback', 'Switchback', 'Drum & Bass · 174 BPM'],
  ['signal', 'Signal', 'Trap · 140 BPM'],
  ['afterhours', 'Afterhours', 'Synthwave · 112 BPM'],
  ['apex', 'Apex', 'Techno · 160 BPM'],
];
const looks = ['volt', 'rush', 'noir', 'arcade'];
const limits = [[0, 'Авто'], [1, 'Топ-1 за матч'], [3, 'Топ-3'], [5, 'Топ-5'], [10, 'Топ-10']];
const audioLimit = 256 * 1024 * 1024;

// ---------------------------------------------------------------------------
// Page state (nothing is kept in the browser)

let state = null;
let telegram = { telegram: false, telegramEnabled: false };
let chosen = null;
let remix = null;
let style = 'auto';
let track = 'auto';
let preview = null;
let upload = null;
let objectURL = null;
let polling = false;
let channel = 'youtube';
let identity = '';
let posting = false;
let postFile = null;

const $ = (id) => document.getElementById(id);
const capital = (s) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v === true) e.setAttribute(k, '');
    else if (v !== false && v != null) e.setAttribute(k, v);
  }
  for (const c of children) if (c != null) e.append(c);
  return e;
}

function media(type, name) {
  return 'file?type=' + encodeURIComponent(type) + '&name=' + encodeURIComponent(name);
}

// ---------------------------------------------------------------------------
// Requests and notices

async function api(address, data) {
  let options;
  if (data !== undefined) {
    options = { method: 'POST', body: data instanceof File ? data : JSON.stringify(data) };
  }
  const res = await fetch(address, options);
  const value = await res.json();
  if (!res.ok) throw new Error((value && value.error) || 'Ошибка запроса');
  return value;
}

let noticeTimer = null;
function notice(text, bad, progress) {
  clearTimeout(noticeTimer);
  noticeTimer = null;
  const box = $('notice');
  box.hidden = !text;
  box.classList.toggle('bad', !!bad);
  $('notice-text').textContent = text || '';
  const bar = $('notice-bar');
  bar.hidden = progress === undefined;
  if (progress !== undefined) bar.firstElementChild.style.width = Math.round(progress * 100) + '%';
  if (text && !bad && progress === undefined) {
    noticeTimer = setTimeout(() => { box.hidden = true; }, 5500);
  }
}

function warn(err) {
  notice((err && err.message) || 'Не удалось выполнить действие', true);
}

window.addEventListener('unhandledrejection', (e) => { e.preventDefault(); warn(e.reason); });
window.addEventListener('error', (e) => warn(e.error));

// Runs an action from a button, which is disabled while it runs.
function act(button, fn) {
  button.addEventListener('click', async (e) => {
    if (button.disabled) return;
    button.disabled = true;
    try {
      await fn(e);
    } catch (err) {
      warn(err);
    } finally {
      button.disabled = false;
      if (button.classList.contains('job') || button.classList.contains('save')) jobControls(!polling);
    }
  });
}

// ---------------------------------------------------------------------------
// State and tabs

function monthValue() { return $('month').value || ''; }

async function loadState() {
  state = await api('state?month=' + encodeURIComponent(monthValue()));
  if (!chosen || !state.reels.some((r) => r.file === chosen)) {
    chosen = state.reels.length ? state.reels[0].file : null;
  }
  renderHeader();
  renderProfile();
  renderGallery();
  renderStats();
  await loadTelegram();
}

async function loadTelegram() {
  telegram = await api('status');
  renderTelegram();
  renderChosen();
}

let shown = 'gallery';
function tab(name) {
  if (shown === 'gallery' && name !== 'gallery') $('player').pause();
  if (shown === 'edit' && name !== 'edit') stopListening();
  shown = name;
  for (const s of document.querySelectorAll('section.tab')) s.hidden = s.id !== name;
  for (const b of document.querySelectorAll('.tabs button')) {
    if (b.dataset.tab === name) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  if (name === 'edit') renderEdit();
  if (name === 'profile' && state) loadTelegram().catch(warn);
  window.scrollTo(0, 0);
}

function renderHeader() {
  const me = state.accounts.find((a) => a.id === state.steam);
  $('account').textContent = (me && me.name) || state.steam || 'Выбрать Steam';
}

// ---------------------------------------------------------------------------
// Jobs

function jobControls(enabled) {
  for (const b of document.querySelectorAll('button.job, button.save, .demo-build')) b.disabled = !enabled;
  $('import').disabled = !enabled;
}

async function launch(action, file) {
  if (polling) return;
  jobControls(false);
  const body = { action, file: file || '' };
  if (action === 'remix') body.editing = { style, track, volume: Number($('volume').value) };
  try {
    await api('start', body);
  } catch (err) {
    jobControls(true);
    throw err;
  }
  polling = true;
  notice('Обработка…', false, 0);
}

async function tick() {
  try {
    const job = await api('progress');
    if (job.busy || polling) {
      polling = job.busy;
      if (!job.busy) {
        chosen = null;
        loadState().catch(warn);
      }
      notice(job.message, job.failed, job.busy ? job.progress : undefined);
      jobControls(!job.busy);
    }
  } catch (err) {
    warn(err);
  }
  setTimeout(tick, 1800);
}

// ---------------------------------------------------------------------------
// Gallery

// The reel's name as the user reads it.
function displayName(file) {
  return file
    .replace(/ — [0-9a-f]{8}(?= · |\.mp4$)/, '')
    .replace(/\.mp4$/, '')
    .replace(/SQUAD [0-9a-f]{8}/g, 'Команда');
}

const shortDate = (unix) =>
  new Date(unix * 1000).toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' });

// Thumbnails get their address when they come into view, so that a long
// gallery does not hold up the progress poll.
const lazy = 'IntersectionObserver' in window
  ? new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      e.target.src = e.target.dataset.src;
      lazy.unobserve(e.target);
    }
  })
  : null;

function thumbnail(file) {
  const v = el('video', { class: 'thumb', muted: true, preload: 'metadata', playsinline: true });
  v.muted = true;
  v.dataset.src = media('reel', file) + '#t=0.55';
  if (lazy) lazy.observe(v);
  else v.src = v.dataset.src;
  return v;
}

function renderGallery() {
  const p = state.profile;
  const mode = modes.find((m) => m.at(0) === p.mode);
  const st = state.editing.style;
  const look = st === 'auto' ? 'Разные стили' : st === 'drop' ? state.weekly.name : capital(st);
  $('gallery-sub').textContent = [mode ? mode[1] : p.mode, look, p.auto ? 'Автосборка включена' : 'Ручной запуск'].join(' · ');

  $('reel-count').textContent = String(state.reels.length);
  const list = $('reel-list');
  list.replaceChildren();
  for (const r of state.reels) {
    const row = el('div', { class: 'item' + (r.file === chosen ? ' chosen-item' : ''), onclick: () => choose(r.file) },
      thumbnail(r.file),
      el('div', { class: 'text' }, el('div', { class: 'name', text: displayName(r.file) }),
        el('div', { class: 'muted', text: shortDate(r.modified) })));
    if (/ — R[0-9]+ — [0-9a-f]{8}/.test(r.file)) {
      row.append(el('button', {
        type: 'button', text: 'Изменить',
        onclick: (e) => { e.stopPropagation(); remix = r.file; tab('edit'); },
      }));
    }
    list.append(row);
  }
  const empty = !state.reels.length;
  $('reel-empty').hidden = !empty;
  if (empty) {
    $('reel-empty-text').textContent = state.setup ||
      (state.steam ? 'Собери рилсы по последним матчам или импортируй демку.' : 'Выбери аккаунт Steam в профиле.');
    $('recheck').hidden = !state.setup;
  }

  const demos = $('demo-list');
  demos.replaceChildren();
  for (const d of state.imports) {
    const build = el('button', { type: 'button', class: 'demo-build', text: 'Собрать' });
    act(build, () => launch('demo', d.file));
    build.disabled = polling;
    demos.append(el('div', { class: 'item' }, el('div', { class: 'text name', text: d.file }), build));
  }
  if (!state.imports.length) demos.append(el('p', { class: 'muted', text: 'Здесь появятся сохранённые матчи и импортированные записи.' }));
  renderChosen();
}

function choose(file) {
  chosen = file;
  renderGallery();
}

let playerSource = '';
function renderChosen() {
  if (!state) return;
  const player = $('player');
  const src = chosen ? media('reel', chosen) : media('preview', 'volt.mp4');
  if (playerSource !== src) {
    playerSource = src;
    player.src = src;
  }
  $('chosen-name').textContent = chosen ? displayName(chosen) : 'Пример монтажа · Volt';
  $('chosen-actions').hidden = !chosen;
  if (chosen) {
    $('download').href = media('reel', chosen);
    $('download').setAttribute('download', chosen);
  }
  $('telegram-send').hidden = !telegram.telegram;
}

// ---------------------------------------------------------------------------
// Montage

function renderEdit() {
  if (!state) return;
  stopListening();
  style = state.editing.style;
  track = state.editing.track;
  $('volume').value = String(state.editing.volume);
  $('edit-title').textContent = remix ? 'Копия · ' + displayName(remix) : 'Монтаж';
  $('edit-sub').textContent = remix ? '' : 'Настройки для следующих рилсов';
  $('edit-save').textContent = remix ? 'Создать копию' : 'Сохранить';
  $('round-options').hidden = !!remix;

  const tiles = $('looks');
  tiles.replaceChildren();
  for (const look of looks) {
    const v = el('video', { muted: true, loop: true, playsinline: true, preload: 'metadata', src: media('preview', look + '.mp4') });
    v.muted = true;
    const b = el('button', { type: 'button', class: 'look', 'data-style': look }, v, el('span', { text: capital(look) }));
    b.addEventListener('mouseenter', () => { preview = v; v.play().catch(() => {}); });
    b.addEventListener('mouseleave', () => { v.pause(); if (preview === v) preview = null; });
    b.addEventListener('click', () => pickStyle(look));
    tiles.append(b);
  }
  const w = state.weekly;
  const specials = $('special-styles');
  specials.replaceChildren(
    el('button', { type: 'button', 'data-style': 'auto', text: 'Чередовать стили', onclick: () => pickStyle('auto') }),
    el('button', {
      type: 'button', 'data-style': 'drop', text: 'Тема недели · ' + w.name,
      title: capital(w.style) + ' · ' + capital(w.song), onclick: () => pickStyle('drop'),
    }));
  markStyle();

  const mode = $('mode');
  mode.replaceChildren(...modes.map(([id, label]) => el('option', { value: id, text: label })));
  mode.value = state.profile.mode;
  $('mode-help').textContent = (modes.find((m) => m[0] === mode.value) || ['', '', ''])[2];
  const limit = $('limit');
  limit.replaceChildren(...limits.map(([n, label]) => el('option', { value: String(n), text: label })));
  limit.value = String(state.profile.limit);
  if (limit.value === '') limit.value = '0';

  renderTracks();
  $('excerpt').hidden = true;
}

function pickStyle(s) { style = s; markStyle(); }
function markStyle() {
  for (const b of document.querySelectorAll('#edit [data-style]')) b.classList.toggle('picked', b.dataset.style === style);
}

// An excerpt's name without ".m4a" and its " · " and five-letter tag.
const excerptTitle = (file) => file.replace(/\.m4a$/, '').replace(/ · [A-Z2-7]{5}$/, '');

let listening = null;
function listen(src, from, to) {
  stopListening();
  const a = new Audio(src);
  a.volume = Number($('volume').value);
  if (from) a.currentTime = from;
  if (to !== undefined) a.addEventListener('timeupdate', () => { if (a.currentTime >= to) a.pause(); });
  listening = a;
  a.play().catch(warn);
}
function stopListening() {
  if (listening) listening.pause();
  listening = null;
}

function trackRow(id, name, small) {
  const row = el('div', { class: 'item track', 'data-track': id },
    el('div', { class: 'text', onclick: () => pickTrack(id) }, el('div', { class: 'name', text: name }), el('div', { class: 'muted', text: small })),
    el('button', { type: 'button', text: 'Слушать', onclick: () => listen(songs.some((s) => s[0] === id) ? media('sound', id + '.m4a') : media('music', id)) }));
  return row;
}

function renderTracks() {
  const list = $('tracks');
  list.replaceChildren();
  for (const [id, name, small] of songs) list.append(trackRow(id, name, small));
  for (const m of state.music) list.append(trackRow(m.file, excerptTitle(m.file), 'Мой фрагмент'));
  $('special-tracks').replaceChildren(
    el('button', { type: 'button', 'data-track': 'auto', text: 'Авто', onclick: () => pickTrack('auto') }),
    el('button', { type: 'button', 'data-track': 'off', text: 'Без музыки', onclick: () => pickTrack('off') }));
  markTrack();
}

function pickTrack(t) { track = t; markTrack(); }
function markTrack() {
  for (const b of document.querySelectorAll('#edit [data-track]')) b.classList.toggle('picked', b.dataset.track === track);
}

async function pickAudio(file) {
  if (!file) return;
  if (file.size > audioLimit) throw new Error('Максимальный размер аудио — 256 МБ');
  if (objectURL) URL.revokeObjectURL(objectURL);
  objectURL = URL.createObjectURL(file);
  const length = await new Promise((resolve, reject) => {
    const a = new Audio();
    a.preload = 'metadata';
    a.addEventListener('loadedmetadata', () => (Number.isFinite(a.duration) && a.duration > 0 ? resolve(a.duration) : reject()));
    a.addEventListener('error', () => reject());
    a.src = objectURL;
  }).catch(() => { throw new Error('Не удалось прочитать аудио'); });
  upload = { file, length };
  const start = $('excerpt-start');
  const end = $('excerpt-end');
  start.max = end.max = String(length);
  start.value = '0';
  end.value = String(Math.min(30, Math.floor(length * 10) / 10));
  $('excerpt').hidden = false;
}

function excerptBounds() {
  const start = Number($('excerpt-start').value);
  const end = Number($('excerpt-end').value);
  if (!upload || !(start >= 0) || !(end - start >= 0.1) || !(end <= upload.length)) {
    throw new Error('Проверь границы отрывка');
  }
  return { start, end };
}

async function addExcerpt() {
  const { start, end } = excerptBounds();
  const name = upload.file.name.replace(/\.[^.]*$/, '');
  const file = await api('music?name=' + encodeURIComponent(name) + '&start=' + start + '&end=' + end, upload.file);
  state.music.unshift({ file, modified: Math.floor(Date.now() / 1000) });
  track = file;
  renderTracks();
  $('excerpt').hidden = true;
  upload = null;
  notice('Фрагмент добавлен и выбран. Сохрани настройки монтажа.');
}

async function saveMontage() {
  if (remix) {
    const file = remix;
    await launch('remix', file);
    remix = null;
    tab('gallery');
    return;
  }
  const profile = Object.assign({}, state.profile, { mode: $('mode').value, limit: Number($('limit').value) });
  await api('save', { profile, editing: { style, track, volume: Number($('volume').value) } });
  await loadState();
  notice('Настройки сохранены');
  tab('gallery');
}

// ---------------------------------------------------------------------------
// Statistics

const pad2 = (n) => String(n).padStart(2, '0');

function renderStats() {
  const s = state.stats;
  if (!$('month').value || $('month').value !== s.month) $('month').value = s.month;
  const totals = [['Матчей', s.matches], ['Фрагов', s.kills], ['В голову', s.headshots], ['Смертей', s.deaths], ['Эйсов', s.aces], ['Клатчей 1v2+', s.clutches]];
  $('totals').replaceChildren(...totals.map(([label, n]) => el('div', { class: 'total' }, el('b', { text: String(n) }), el('span', { class: 'muted', text: label }))));
  const list = $('ranked');
  list.replaceChildren();
  for (const h of s.highlights || []) {
    const when = new Date(h.played * 1000).toLocaleDateString('ru-RU');
    const meter = el('div', { class: 'meter' }, el('div'));
    meter.firstChild.style.width = (h.percentile == null ? 0 : h.percentile) + '%';
    const round = ' — R' + pad2(h.round) + ' — ' + h.key;
    const reel = state.reels.find((r) => r.file.includes(round) && r.file.includes(' — ' + h.title + ' — '));
    const action = reel
      ? el('button', { type: 'button', text: 'Смотреть', onclick: () => { chosen = reel.file; renderGallery(); tab('gallery'); } })
      : el('button', { type: 'button', class: 'job', text: 'Собрать' });
    if (!reel) act(action, () => launch('round', h.map + ' — ' + h.title + ' — R' + pad2(h.round) + ' — ' + h.key + '.mp4'));
    list.append(el('div', { class: 'item rank', title: 'В сравнении с ' + h.compared + ' орвейнами' },
      el('div', { class: 'text' },
        el('div', { class: 'name', text: when + ' ' + h.map + ' · R' + h.round + ' · ' + h.title }),
        el('div', { class: 'muted', text: Math.round(h.score) + ' очк.' }), meter,
        el('div', { class: 'muted', text: h.percentile == null ? 'Нет истории' : 'Выше ' + h.percentile + '%' })),
      action));
  }
  $('ranked-empty').hidden = s.matches > 0;
}

// ---------------------------------------------------------------------------
// Profile

function renderProfile() {
  const p = state.profile;
  $('profile-sub').textContent = state.steam ? 'SteamID64 · ' + state.steam : 'Подключи свой Steam';
  const select = $('steam-select');
  select.replaceChildren(el('option', { value: '', text: 'Активный профиль Steam' }),
    ...state.accounts.map((a) => el('option', { value: a.id, text: (a.name || a.id) + ' · ' + a.id })),
    el('option', { value: 'other', text: 'Другой SteamID64' }));
  const known = !p.steam || state.accounts.some((a) => a.id === p.steam);
  select.value = known ? p.steam : 'other';
  $('steam-other').value = known ? '' : p.steam;
  $('steam-other-label').hidden = select.value !== 'other';
  $('friends').value = (p.friends || []).join(', ');
  $('faceit').checked = p.faceit;
  $('faceit').disabled = !(state.faceitReady || p.faceit);
  $('faceit-help').textContent = state.faceitReady
    ? 'Четыре последних матча FACEIT по твоему профилю.'
    : 'Для автозагрузки нужны ключи FACEIT Data и Downloads. Скачанную демку можно добавить через «Импорт демки».';
  $('auto').checked = p.auto;
  $('weekly').checked = p.weekly && p.auto;
  $('weekly').disabled = !p.auto;
  $('notify').checked = p.notify;
  const a = state.activity;
  const at = a && a.time && !a.time.startsWith('0001-') ? new Date(a.time) : null;
  $('activity').textContent = at ? at.toLocaleString('ru-RU') + (a.message ? ' · ' + a.message : '') : '';
}

function renderTelegram() {
  const t = telegram;
  const remote = state && state.remote;
  $('telegram-help').textContent = t.telegram ? 'Личный чат подключён.'
    : t.telegramEnabled ? 'Нажми «Подключить бота», затем Start в Telegram и проверь подключение.'
      : remote ? 'Оператор ещё не подключил бота.' : 'Для своего бота настрой ORVANE_BOT_TOKEN и ORVANE_CHAT_ID.';
  $('bot-link').hidden = !(remote && t.telegramEnabled && !t.telegram);
  $('bot-unlink').hidden = !(remote && t.telegram);
  $('notify').disabled = !t.telegram;
  $('privacy').textContent = remote ? 'При отправке MP4 передаётся через сервер Orvane в Telegram.'
    : 'Только при включённой доставке или по кнопке отправки. Видео уходит напрямую в Telegram.';
}

async function saveProfile() {
  const select = $('steam-select');
  const friends = $('friends').value.split(/[\s,;]+/).filter(Boolean);
  const profile = Object.assign({}, state.profile, {
    steam: select.value === 'other' ? $('steam-other').value.trim() : select.value,
    friends,
    faceit: $('faceit').checked,
    auto: $('auto').checked,
    weekly: $('weekly').checked,
    notify: $('notify').checked,
  });
  if (profile.mode === 'squad' && !friends.length) profile.mode = 'best';
  await api('save', { profile, editing: state.editing });
  await loadState();
  notice('Настройки сохранены');
}

async function linkBot() {
  const w = window.open('', '_blank');
  let address;
  try {
    address = await api('link', {});
    if (typeof address !== 'string' || !address.startsWith('https://t.me/')) throw new Error('Ошибка запроса');
  } catch (err) {
    if (w) w.close();
    throw err;
  }
  if (w) {
    w.opener = null;
    w.location.href = address;
  } else {
    const c = $('bot-continue');
    c.href = address;
    c.hidden = false;
  }
}

// ---------------------------------------------------------------------------
// Publish dialog

const fieldMax = () => (channel === 'youtube' ? 100 : 2200);

function newPost() {
  identity = '';
  const yt = channel === 'youtube';
  for (const b of document.querySelectorAll('[data-channel]')) b.setAttribute('aria-pressed', String(b.dataset.channel === channel));
  $('post-title-label').textContent = yt ? 'Название' : 'Подпись';
  $('post-title').maxLength = fieldMax();
  $('post-title').value = (displayName(postFile) + ' #cs2' + (yt ? ' #shorts' : ' #gaming')).slice(0, fieldMax());
  $('post-description-label').hidden = !yt;
  $('post-description').value = yt ? '#counterstrike2 #gaming' : '';
  const privacy = [['', 'Выбрать'], ['private', 'Только я'], yt ? ['unlisted', 'По ссылке'] : ['friends', 'Друзья'], ['public', 'Все']];
  $('post-privacy').replaceChildren(...privacy.map(([v, t]) => el('option', { value: v, text: t })));
  $('post-kids-label').hidden = !yt;
  $('post-kids').value = '';
  $('post-confirm').checked = false;
  $('post-retry').checked = false;
  $('post-fields').hidden = true;
  $('post-retry-label').hidden = true;
  $('post-publish').hidden = true;
  $('post-login').textContent = 'Войти в Chrome';
  $('post-status').textContent = 'Для первого входа открой отдельный профиль Chrome. После входа закрой это окно и нажми «Проверить вход».';
  requestStudio('account');
}

function canPost() {
  return !posting && !!identity && $('post-title').value.trim() !== '' && $('post-privacy').value !== '' &&
    (channel !== 'youtube' || $('post-kids').value !== '') &&
    (identity !== 'profile' || $('post-confirm').checked) &&
    ($('post-retry-label').hidden || $('post-retry').checked);
}

function postControls(enabled) {
  for (const c of $('post').querySelectorAll('button, input, select, textarea')) c.disabled = !enabled;
  if (enabled) $('post-publish').disabled = !canPost();
}

function hideFields() {
  identity = '';
  $('post-fields').hidden = true;
  $('post-publish').hidden = true;
}

async function requestStudio(action) {
  if (posting) return;
  if (action === 'publish' && !canPost()) return;
  const body = { action, channel };
  if (action === 'publish') {
    Object.assign(body, {
      account: identity, file: postFile, title: $('post-title').value.trim(),
      description: $('post-description').value, privacy: $('post-privacy').value,
      kids: $('post-kids').value === 'yes', confirmed: true, retry: $('post-retry').checked,
    });
  }
  const status = $('post-status');
  posting = true;
  postControls(false);
  if (action === 'publish') status.textContent = 'Загружаю видео. Дождись подтверждения студии.';
  else if (action === 'check') status.textContent = 'Проверяю вход…';
  else if (action === 'login' || action === 'review') status.textContent = 'Открываю Chrome…';
  try {
    const ev = await api('studio', body);
    if (action !== 'account' || ev.type === 'ready') {
      status.textContent = ev.message || '';
      if (ev.type === 'ready') {
        identity = ev.account || '';
        $('post-login').textContent = 'Сменить аккаунт';
        $('post-fields').hidden = false;
        $('post-publish').hidden = false;
        $('post-confirm').checked = false;
        $('post-confirm-label').hidden = identity !== 'profile';
        status.textContent = identity === 'profile' ? 'Студия не показала имя. Проверь выбранный аккаунт.' : 'Аккаунт · ' + identity;
      } else if (ev.type === 'done') {
        status.textContent = 'Студия подтвердила публикацию.';
        hideFields();
      } else if (ev.type === 'duplicate' || ev.type === 'handoff') {
        $('post-retry').checked = false;
        $('post-retry-label').hidden = false;
        if (!ev.message) status.textContent = 'Уже была попытка отправки. Проверь студию перед повторной загрузкой.';
      } else if (action !== 'review') {
        hideFields();
        if (!ev.message) status.textContent = 'Войди в Chrome, закрой отдельное окно и проверь вход.';
      }
    }
  } catch (err) {
    status.textContent = (err && err.message) || 'Не удалось выполнить действие';
  } finally {
    posting = false;
    postControls(true);
  }
}

function openPost() {
  if (!chosen) return;
  $('player').pause();
  postFile = chosen;
  channel = 'youtube';
  const v = $('post-preview');
  v.src = media('reel', postFile);
  $('post').showModal();
  v.play().catch(() => {});
  newPost();
}

// ---------------------------------------------------------------------------
// Wiring

function wire() {
  for (const b of document.querySelectorAll('[data-tab]')) {
    b.addEventListener('click', () => { remix = null; tab(b.dataset.tab); });
  }
  act($('job-reels'), () => launch('reels'));
  act($('job-weekly'), () => launch('weekly'));
  act($('job-index'), () => launch('index'));
  act($('refresh'), loadState);
  act($('recheck'), loadState);
  $('month').addEventListener('change', async () => {
    try {
      const s = await api('state?month=' + encodeURIComponent(monthValue()));
      state.stats = s.stats;
      renderStats();
    } catch (err) { warn(err); }
  });
  $('import').addEventListener('change', async () => {
    const file = $('import').files[0];
    $('import').value = '';
    if (!file) return;
    jobControls(false);
    notice('Читаю демку…');
    try {
      const name = await api('import?modified=' + encodeURIComponent(String(file.lastModified)), file);
      await loadState();
      if (!state.steam) {
        tab('profile');
        notice('Демка сохранена. Выбери игрока в профиле.');
      } else {
        await launch('demo', name);
      }
    } catch (err) {
      warn(err);
    } finally {
      if (!polling) jobControls(true);
    }
  });
  act($('telegram-send'), async () => {
    if (!chosen) return;
    if (!window.confirm('Отправить «' + displayName(chosen) + '» в подключённый Telegram?')) return;
    await api('send', { file: chosen });
    notice('Видео отправлено в Telegram');
  });
  act($('publish'), async () => openPost());

  act($('edit-save'), saveMontage);
  $('mode').addEventListener('change', () => {
    $('mode-help').textContent = (modes.find((m) => m[0] === $('mode').value) || ['', '', ''])[2];
  });
  $('volume').addEventListener('input', () => {
    const v = Number($('volume').value);
    if (listening) listening.volume = v;
    if (preview) preview.volume = v;
  });
  $('audio-file').addEventListener('change', () => {
    const f = $('audio-file').files[0];
    $('audio-file').value = '';
    pickAudio(f).catch(warn);
  });
  act($('excerpt-listen'), async () => {
    const { start, end } = excerptBounds();
    listen(objectURL, start, end);
  });
  act($('excerpt-add'), addExcerpt);

  act($('profile-save'), saveProfile);
  $('steam-select').addEventListener('change', () => { $('steam-other-label').hidden = $('steam-select').value !== 'other'; });
  $('auto').addEventListener('change', () => {
    $('weekly').disabled = !$('auto').checked;
    if (!$('auto').checked) $('weekly').checked = false;
  });
  act($('bot-link'), linkBot);
  act($('bot-unlink'), async () => { await api('unlink', {}); await loadState(); });
  act($('bot-check'), loadTelegram);
  window.addEventListener('focus', () => {
    if (shown === 'profile' && state && state.remote) loadTelegram().catch(warn);
  });

  for (const b of document.querySelectorAll('[data-channel]')) {
    b.addEventListener('click', () => {
      if (posting) return;
      channel = b.dataset.channel;
      newPost();
    });
  }
  for (const b of document.querySelectorAll('#post [data-action]')) {
    b.addEventListener('click', () => requestStudio(b.dataset.action));
  }
  $('post').addEventListener('input', () => { if (!posting) $('post-publish').disabled = !canPost(); });
  $('post').addEventListener('change', () => { if (!posting) $('post-publish').disabled = !canPost(); });
  $('post').addEventListener('cancel', (e) => { if (posting) e.preventDefault(); });
  $('post').addEventListener('close', () => $('post-preview').pause());
  $('post-close').addEventListener('click', () => { if (!posting) $('post').close(); });
}

async function main() {
  wire();
  tab('gallery');
  try {
    await loadState();
    if (location.hash === '#profile') tab('profile');
  } catch (err) {
    warn(err);
  }
  tick();
}

main();
