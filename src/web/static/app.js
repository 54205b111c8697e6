// The pages of the web view: each reads its data from /api and draws it; nothing here changes data.
'use strict';

const money = (v) => Number(v || 0).toFixed(2);
const serial = (lane, id) => `${lane}-${String(id).padStart(6, '0')}`;
const $ = (id) => document.getElementById(id);

async function getJson(url) {
  const res = await fetch(url, { credentials: 'same-origin' });
  if (res.status === 401) { location.href = '/login'; throw new Error('signed out'); }
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(body.error || `错误 ${res.status}`);
  return body;
}

// What a lane last said it still holds for the server, and when it said so.
function pendingText(l) {
  if (l.pending === null || l.pending === undefined) return '—';
  return l.pending === 0 ? '0' : `${l.pending} 条（${l.pendingAt}）`;
}

function status(text) { const s = $('status'); if (s) s.textContent = text || ''; }

// A table row of cells; every text goes in as text, never as markup.
function row(cells, headers) {
  const tr = document.createElement('tr');
  cells.forEach((c, i) => {
    const td = document.createElement('td');
    if (c instanceof Node) td.appendChild(c); else td.textContent = c.text !== undefined ? c.text : c;
    if (c.num) td.className = 'num';
    if (c.cls) td.classList.add(c.cls);
    td.dataset.label = headers[i] || '';
    tr.appendChild(td);
  });
  return tr;
}

function headersOf(table) { return [...table.querySelectorAll('thead th')].map((th) => th.textContent); }

function passageCells(p) {
  return [serial(p.lane, p.id), p.time, p.plate, p.card, p.type, { text: money(p.typeFee), num: true },
    { text: money(p.overweightFee), num: true }, { text: money(p.total), num: true }, p.clerk];
}

// The station's day as the server tells it (set at sign-in check), so that defaults do not follow the browser's clock.
let stationDay = null;
const isoDay = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
function today() { return stationDay || isoDay(new Date()); }

// The bar at the top of every page: the pages, the account signed in, 退出.
function header(page) {
  const bar = $('top');
  const el = (tag, props, ...children) => {
    const e = Object.assign(document.createElement(tag), props);
    e.append(...children);
    return e;
  };
  const nav = el('nav', {});
  for (const [name, href, title] of [['index', '/', '今日概况'], ['passages', '/passages', '车辆明细'],
    ['settlements', '/settlements', '结算记录'], ['stats', '/stats', '统计']]) {
    const a = el('a', { href, textContent: title });
    a.dataset.nav = name;
    if (name === page) a.classList.add('current');
    nav.append(a);
  }
  const who = el('span', { className: 'who' }, el('span', { id: 'me' }), ' ',
    el('button', { id: 'signOut', type: 'button', textContent: '退出' }));
  bar.replaceChildren(el('span', { className: 'brand', textContent: '站点概况' }), nav, who);
}

async function navigation(page) {
  header(page);
  const me = await getJson('/api/me');
  $('me').textContent = me.account || '';
  stationDay = me.day || null;
  $('signOut').addEventListener('click', async () => {
    await fetch('/logout', { method: 'POST', credentials: 'same-origin' });
    location.href = '/login';
  });
}

// Polls the server's change mark; calls `onChange` when a lane's rows have arrived.
function watch(onChange) {
  let mark = null;
  const tick = async () => {
    try {
      const m = (await getJson('/api/mark')).mark;
      if (mark !== null && m !== mark) await onChange();
      mark = m;
    } catch (e) { status(e.message); }
    setTimeout(tick, 1000);
  };
  tick();
}

const pages = {
  login() {
    $('loginForm').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const msg = $('loginMessage');
      msg.textContent = '';
      $('signIn').disabled = true;
      try {
        const res = await fetch('/login', { method: 'POST', body: new URLSearchParams(new FormData(ev.target)) });
        const body = await res.json().catch(() => ({}));
        if (res.ok) { location.href = '/'; return; }
        msg.textContent = body.error || `错误 ${res.status}`;
      } finally { $('signIn').disabled = false; }
    });
  },

  async index() {
    const table = $('lanes');
    const draw = async () => {
      const o = await getJson('/api/overview');
      $('day').textContent = o.day;
      $('openLanes').textContent = `${o.openLanes} / ${o.lanes.length}`;
      $('totalPassages').textContent = o.passages;
      $('totalTakings').textContent = money(o.takings);
      const body = table.tBodies[0];
      body.replaceChildren(...o.lanes.map((l) => row([
        `${l.lane} 号车道`, { text: l.open ? '开放' : '关闭', cls: l.open ? 'open' : 'closed' },
        l.clerk || '—', l.since || '—', { text: String(l.passages), num: true }, { text: money(l.takings), num: true },
        l.lastUpload || '尚未上传', { text: pendingText(l), num: true }], headersOf(table))));
      status('');
    };
    await draw();
    watch(draw);
  },

  async passages() {
    const form = $('criteria');
    const table = $('passages');
    let last = null;
    let query = '';
    form.elements.from.value = today();
    form.elements.to.value = today();
    const criteria = () => {
      const p = new URLSearchParams();
      for (const el of form.elements) if (el.name && el.value.trim()) p.set(el.name, el.value.trim());
      return p;
    };
    const load = async (more) => {
      const p = new URLSearchParams(query);
      if (more && last) { p.set('afterTime', last.time); p.set('afterLane', last.lane); p.set('afterId', last.id); }
      const data = await getJson(`/api/passages?${p}`);
      if (data.totals) { $('count').textContent = data.totals.count; $('sum').textContent = money(data.totals.sum); }
      const rows = data.rows.map((r) => row(passageCells(r), headersOf(table)));
      if (more) table.tBodies[0].append(...rows); else table.tBodies[0].replaceChildren(...rows);
      if (data.rows.length) last = data.rows[data.rows.length - 1];
      $('more').hidden = data.rows.length < 50;
      status(!more && !data.rows.length ? '没有符合条件的车辆。' : '');
    };
    form.addEventListener('submit', async (ev) => { ev.preventDefault(); query = criteria().toString(); last = null; await load(false); });
    $('more').addEventListener('click', () => load(true));
    query = criteria().toString();
    await load(false);
    // New passages appear at the top while the first page is shown; a page further down stays put.
    watch(async () => { if (table.tBodies[0].rows.length <= 50) await load(false); });
  },

  async settlements() {
    const form = $('range');
    const table = $('settlements');
    const d = new Date(`${today()}T12:00:00`); d.setDate(d.getDate() - 30);
    form.elements.from.value = isoDay(d);
    form.elements.to.value = today();
    const shift = async (s) => {
      const rows = await getJson(`/api/settlements/${s.lane}/${s.id}/passages`);
      $('shift').hidden = false;
      $('shiftTitle').textContent = `${s.lane} 号车道 ${s.clerk} ${s.from} 至 ${s.to}：${rows.length} 辆`;
      const t = $('shiftPassages');
      t.tBodies[0].replaceChildren(...rows.map((r) => row(passageCells(r), headersOf(t))));
      $('shift').scrollIntoView();
    };
    const load = async () => {
      const p = new URLSearchParams(new FormData(form));
      const rows = await getJson(`/api/settlements?${p}`);
      table.tBodies[0].replaceChildren(...rows.map((s) => {
        const b = document.createElement('button');
        b.type = 'button'; b.className = 'link'; b.textContent = '本班车辆';
        b.addEventListener('click', () => shift(s));
        return row([`${s.lane} 号车道`, s.time, s.clerk, s.from, s.to, { text: String(s.count), num: true },
          { text: money(s.total), num: true }, s.state, b], headersOf(table));
      }));
      status(rows.length ? '' : '这段时间没有结算记录。');
    };
    form.addEventListener('submit', async (ev) => { ev.preventDefault(); await load(); });
    await load();
  },

  stats() {},
};

document.addEventListener('DOMContentLoaded', async () => {
  const page = document.body.dataset.page;
  try {
    if (page !== 'login') await navigation(page);
    await pages[page]();
  } catch (e) { status(e.message); }
});
