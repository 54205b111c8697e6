// Drives the web view in the system's headless Chromium as an administrator would, on an office
// screen and on a phone, and reports what each page shows as one JSON line per step on standard
// output; the test compares the figures with SQL. Screenshots go to OUT_DIR for a person to look at.
// When it needs a new passage it prints {"need":"passage"} and waits for a line on standard input.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

const base = process.env.WEB_URL;
const out = process.env.OUT_DIR;
const account = process.env.WEB_ACCOUNT;
const password = process.env.WEB_PASSWORD;
const clerk = process.env.WEB_CLERK;
const clerkPassword = process.env.WEB_CLERK_PASSWORD;

const report = (step, data) => process.stdout.write(JSON.stringify({ step, ...data }) + '\n');
const input = createInterface({ input: process.stdin });
const lines = input[Symbol.asyncIterator]();

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no Chromium on PATH');
}

async function signIn(page, who, secret) {
  await page.goto(base + '/login');
  await page.fill('#account', who);
  await page.fill('#password', secret);
  await page.click('#signIn');
}

const text = (page, sel) => page.locator(sel).innerText();

async function noSidewaysScroll(page) {
  return page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth + 1);
}

const browser = await chromium.launch({
  executablePath: chromiumPath(),
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const office = await browser.newContext({ viewport: { width: 1366, height: 768 }, locale: 'zh-CN' });
  const page = await office.newPage();

  // No page without signing in.
  await page.goto(base + '/passages');
  report('redirect', { url: new URL(page.url()).pathname });

  await signIn(page, account, 'not-the-password');
  await page.waitForFunction(() => document.querySelector('#loginMessage').textContent !== '', null, { timeout: 15000 });
  report('wrong-password', { message: await text(page, '#loginMessage'), url: new URL(page.url()).pathname });

  await signIn(page, clerk, clerkPassword);
  await page.waitForFunction(() => document.querySelector('#loginMessage').textContent !== '', null, { timeout: 15000 });
  report('clerk', { message: await text(page, '#loginMessage'), url: new URL(page.url()).pathname });
  await page.screenshot({ path: join(out, 'office-login-refused.png') });

  await signIn(page, account, password);
  await page.waitForURL(base + '/');
  await page.waitForFunction(() => document.querySelector('#totalTakings').textContent !== '–');
  const lanes = await page.$$eval('#lanes tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  report('overview', {
    openLanes: await text(page, '#openLanes'), passages: await text(page, '#totalPassages'),
    takings: await text(page, '#totalTakings'), lanes,
  });
  await page.screenshot({ path: join(out, 'office-overview.png'), fullPage: true });

  await page.click('a[data-nav=passages]');
  await page.waitForFunction(() => document.querySelector('#count').textContent !== '–');
  report('passages', {
    count: await text(page, '#count'), sum: await text(page, '#sum'),
    first: await page.$$eval('#passages tbody tr:first-child td', (c) => c.map((td) => td.textContent)),
    rows: await page.locator('#passages tbody tr').count(),
  });
  await page.screenshot({ path: join(out, 'office-passages.png') });

  // A lane uploads a passage: it appears at the top without a reload.
  const marker = await page.evaluate(() => { window.__sameDocument = true; return true; });
  report('need', { need: 'passage' });
  const plate = (await lines.next()).value.trim();
  const started = Date.now();
  try {
    await page.locator('#passages tbody tr:first-child', { hasText: plate }).waitFor({ timeout: 5000 });
  } catch (e) {
    await page.screenshot({ path: join(out, 'office-live-failed.png') });
    report('live-failed', {
      first: await page.$$eval('#passages tbody tr:first-child td', (c) => c.map((td) => td.textContent)),
      mark: await page.evaluate(async () => (await fetch('/api/mark')).text()),
      status: await text(page, '#status'),
      url: page.url(), rows: await page.locator('#passages tbody tr').count(),
    });
    throw e;
  }
  report('live', {
    ms: Date.now() - started, plate, sameDocument: marker && await page.evaluate(() => window.__sameDocument === true),
    count: await text(page, '#count'),
  });

  await page.click('a[data-nav=settlements]');
  await page.locator('#settlements tbody tr').first().waitFor();
  const settlements = await page.$$eval('#settlements tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  await page.locator('#settlements tbody tr').first().locator('button').click();
  await page.locator('#shift').waitFor();
  report('settlements', {
    rows: settlements, shiftTitle: await text(page, '#shiftTitle'),
    shiftRows: await page.locator('#shiftPassages tbody tr').count(),
  });
  await page.screenshot({ path: join(out, 'office-settlements.png'), fullPage: true });

  await page.click('a[data-nav=stats]');
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  report('stats', { charts: await page.$$eval('.charts img', (imgs) => imgs.filter((i) => i.naturalWidth > 0).length) });
  await page.screenshot({ path: join(out, 'office-stats.png'), fullPage: true });

  // A phone: every figure readable without sideways scrolling.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: 'zh-CN' });
  const p = await phone.newPage();
  await signIn(p, account, password);
  await p.waitForURL(base + '/');
  const phoneReport = {};
  for (const [name, path, ready] of [['overview', '/', '#lanes tbody tr'], ['passages', '/passages', '#passages tbody tr'],
    ['settlements', '/settlements', '#settlements tbody tr'], ['stats', '/stats', '.charts img']]) {
    await p.goto(base + path);
    await p.locator(ready).first().waitFor();
    await p.waitForLoadState('networkidle');
    const hidden = await p.evaluate(() => [...document.querySelectorAll('.figure, td')]
      .filter((el) => { const r = el.getBoundingClientRect(); return r.right > document.documentElement.clientWidth + 1 || r.left < 0; }).length);
    phoneReport[name] = { noSidewaysScroll: await noSidewaysScroll(p), cutOff: hidden };
    // The long list is taken as the phone shows it; the short pages whole.
    await p.screenshot({ path: join(out, `phone-${name}.png`), fullPage: name !== 'passages' });
  }
  report('phone', phoneReport);
} finally {
  await browser.close();
  input.close();
}
report('done', {});
