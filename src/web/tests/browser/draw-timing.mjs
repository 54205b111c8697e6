// For wharftoll-web-bench: the time from asking for a page until its figures are drawn, in the
// system's headless Chromium, signed in once; prints one JSON line.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';

const base = process.env.WEB_URL;
const exe = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await chromium.launch({ executablePath: exe, headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const page = await (await browser.newContext({ viewport: { width: 1366, height: 768 } })).newPage();
await page.goto(base + '/login');
await page.fill('#account', process.env.WEB_ACCOUNT);
await page.fill('#password', process.env.WEB_PASSWORD);
await page.click('#signIn');
await page.waitForURL(base + '/');
const times = {};
for (const [name, path, drawn] of [['overview', '/', () => document.querySelector('#totalTakings').textContent !== '–'],
  ['passages', '/passages', () => document.querySelector('#count').textContent !== '–' && document.querySelectorAll('#passages tbody tr').length > 0]]) {
  const runs = [];
  for (let i = 0; i < 5; ++i) {
    const t0 = Date.now();
    await page.goto(base + path);
    await page.waitForFunction(drawn, null, { timeout: 30000, polling: 10 });
    runs.push(Date.now() - t0);
  }
  runs.sort((a, b) => a - b);
  times[name] = runs[2];
}
await browser.close();
process.stdout.write(JSON.stringify(times) + '\n');
