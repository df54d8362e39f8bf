// The console page in a real headless Chromium against the built executable:
//   node browser.test.mjs <path of orvane-kestrix>
// Exits non-zero when a check fails. With KESTRIX_SCREENSHOT=<file.png> it also saves screenshots of
// the filled-in console: at 1280 x 800 in that file (docs/console.png in the README is made that
// way) and on a 390 x 844 phone in <file>-phone.png.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { withServerAndBrowser } from './harness.mjs';

const exe = process.argv[2];
if (!exe) {
  console.error('usage: node browser.test.mjs <orvane-kestrix>');
  process.exit(2);
}
const screenshotPath = process.env.KESTRIX_SCREENSHOT ? path.resolve(process.env.KESTRIX_SCREENSHOT) : null;

async function api(base, route, body) {
  const init = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
  const response = await fetch(base + route, init);
  return response.json();
}

// The content sits in one main landmark and every input has an accessible name.
async function checkLandmarksAndNames(page) {
  assert.equal(await page.getByRole('main').count(), 1);
  for (const [name, id] of [['Payload to inspect', 'wafInput'], ['Domain', 'domainInput'],
                            ['Search the catalogue', 'searchInput']]) {
    assert.equal(await page.getByRole('textbox', { name, exact: true }).getAttribute('id'), id);
  }
  assert.equal(await page.locator('main #servicesGrid, main #threatsTableBody').count(), 2);
}

// Tool boxes: two columns from 900 px of window width up, one below. On a phone nothing widens
// the page; the threat table scrolls inside its own box.
async function checkLayout(page) {
  const boxes = () => page.locator('.tools > .tool').evaluateAll((els) =>
    els.map((el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top }; }));
  for (const [width, columns] of [[1280, 2], [900, 2], [899, 1], [390, 1]]) {
    await page.setViewportSize({ width, height: 844 });
    const [first, second] = await boxes();
    const sideBySide = first.top === second.top && second.left > first.left;
    assert.equal(sideBySide ? 2 : 1, columns, `tool columns at ${width} px`);
    if (columns === 1) assert.ok(second.top > first.top, `stacked at ${width} px`);
  }
  // 390 px: the page itself does not scroll sideways; the table's box does.
  const widths = await page.evaluate(() => {
    const scroller = document.querySelector('#threatsTableBody').closest('table').parentElement;
    return {
      page: document.documentElement.scrollWidth,
      viewport: document.documentElement.clientWidth,
      overflow: getComputedStyle(scroller).overflowX,
      table: scroller.scrollWidth,
      box: scroller.clientWidth,
    };
  });
  assert.ok(widths.page <= widths.viewport, `page is ${widths.page} px wide at 390 px`);
  assert.equal(widths.overflow, 'auto');
  assert.ok(widths.table > widths.box, `the table (${widths.table} px) scrolls in its box (${widths.box} px)`);
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Each keystroke's search has a connection of its own, so answers can come back out of order: the
// box keeps the answer to the latest query when an earlier one arrives after it.
async function checkLateAnswers(page) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/search?q=*', async (route) => {
    const query = new URL(route.request().url()).searchParams.get('q');
    if (query === 'wa') await held;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([query]) });
  });
  const search = page.locator('#searchInput');
  const output = page.locator('#searchOutput');
  await search.fill('');
  const late = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/api/search?q=wa'));
  await search.pressSequentially('wa');
  await search.pressSequentially('f');
  await page.waitForFunction(() => document.getElementById('searchOutput').textContent.includes('"waf"'));
  release();
  await late;
  // Give the page time to read and (wrongly) show the late body before looking.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  assert.equal(await output.textContent(), JSON.stringify(['waf'], null, 2));
  await page.unroute('**/api/search?q=*');
}

// A request that fails, an error answer or an answer that is not JSON is reported in the output
// box instead of leaving its old text. Ends with the server stopped.
async function checkFailures(page, base, server) {
  const cases = [
    { status: 200, body: 'not json at all', shown: /^Request failed: the answer is not JSON \(.+\)$/ },
    { status: 403, body: '403 Forbidden', shown: /^Request failed: HTTP 403 Forbidden$/ },
  ];
  for (const c of cases) {
    await page.route('**/api/**', (route) => route.fulfill(
      { status: c.status, contentType: 'text/plain', body: c.body }));
    for (const [button, output] of [['Inspect Payload', 'wafOutput'], ['Purge Cache', 'mgmtOutput'],
                                    ['Create Instant 2-Sec Backup', 'mgmtOutput']]) {
      await page.locator(`#${output}`).evaluate((el) => { el.textContent = 'old text'; });
      await page.getByRole('button', { name: button }).click();
      await page.waitForFunction((id) => document.getElementById(id).textContent !== 'old text', output);
      assert.match(await page.locator(`#${output}`).textContent(), c.shown, `${button}, ${c.status}`);
    }
    await page.locator('#searchInput').fill('');
    await page.locator('#searchOutput').evaluate((el) => { el.textContent = 'old text'; });
    await page.locator('#searchInput').pressSequentially('ab');
    await page.waitForFunction(() => document.getElementById('searchOutput').textContent !== 'old text');
    assert.match(await page.locator('#searchOutput').textContent(), c.shown, `search, ${c.status}`);
    await page.unroute('**/api/**');
  }

  // A stopped server: the box says the request failed, it does not keep its old answer.
  server.kill('SIGTERM');
  await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
  await page.getByRole('button', { name: 'Inspect Payload' }).click();
  await page.waitForFunction(() => document.getElementById('wafOutput').textContent.startsWith('Request failed: '));
  assert.notEqual(await page.locator('#wafOutput').textContent(), 'Request failed: ');
}

// The whole console scenario; ends with the server stopped (checkFailures).
async function consoleScenario({ context, port, server }) {
  const base = `http://127.0.0.1:${port}`;
  const page = context.pages()[0] ?? await context.newPage();
  // CI machines are small and busy; waiting longer costs nothing when all is well.
  page.setDefaultTimeout(90000);

  const problems = [];
  const requests = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('request', (req) => requests.push(req.url()));

  // First load: fresh engine.
  const before = await api(base, '/api/status');
  await page.goto(`${base}/`);
  assert.equal(await page.title(), 'Orvane Kestrix Core 8-in-1 \u2014 Fleet Operations Console');
  assert.equal(await page.locator('.node').innerText(),
               `Node: ${before.node_id.slice(0, 16)} | Port: ${new URL(base).port}`);
  const metrics = await page.locator('.metric').evaluateAll((cards) => cards.map((c) => [
    c.querySelector('.metric-label').textContent, c.querySelector('.metric-value').textContent]));
  assert.deepEqual(metrics, [
    ['Cache Hit Ratio', `${before.cache_hit_ratio_pct.toFixed(1)}%`],
    ['Blocked WAF Threats', '0'],
    ['Zero-Cookie Visitors', '0'],
    ['Sub-ms Fleet Latency', '<0.05 ms'],
  ]);
  const cards = await page.locator('#servicesGrid > .service').evaluateAll((els) => els.map((c) => [
    c.querySelector('.service-name').textContent, c.querySelector('.badge').textContent,
    c.querySelector('.service-latency').textContent, c.querySelector('.service-metric').textContent]));
  assert.equal(cards.length, 8);
  assert.deepEqual(cards, before.services.map((s) =>
    [s.name, s.status, `Latency: ${s.latency_ms}ms`, s.metric]));
  const emptyRows = await page.locator('#threatsTableBody tr').allInnerTexts();
  assert.deepEqual(emptyRows, ['No active malicious attempts in current buffer.']);

  // The three buttons.
  assert.equal(await page.locator('#wafOutput').innerText(), 'Ready for inspection.');
  await page.getByRole('button', { name: 'Inspect Payload' }).click();
  await page.waitForFunction(() => document.getElementById('wafOutput').textContent !== 'Ready for inspection.');
  assert.equal(await page.locator('#wafOutput').textContent(), JSON.stringify(
    { is_blocked: true, threat_type: 'SqlInjection', rule_matched: 'RULE_WAF_SQLI_SIGNATURE' }, null, 2));

  assert.equal(await page.locator('#mgmtOutput').innerText(), 'Awaiting commands...');
  await page.getByRole('button', { name: 'Purge Cache' }).click();
  await page.waitForFunction(() => document.getElementById('mgmtOutput').textContent.startsWith('Cache Purged: '));
  assert.equal(await page.locator('#mgmtOutput').textContent(),
               'Cache Purged: {"success":true,"purged_count":0,"domain":"store.example.com"}');

  await page.getByRole('button', { name: 'Create Instant 2-Sec Backup' }).click();
  await page.waitForFunction(() => document.getElementById('mgmtOutput').textContent.startsWith('Snapshot Created: '));
  const snapshotText = (await page.locator('#mgmtOutput').textContent()).slice('Snapshot Created: '.length);
  const snapshot = JSON.parse(snapshotText);
  assert.equal(snapshot.domain_name, 'store.example.com');
  assert.ok(snapshot.destination_storage_uri.startsWith('r2://telmira-vault/store.example.com/snap_store_example_com_'),
            snapshot.destination_storage_uri);
  assert.equal(snapshotText, JSON.stringify(snapshot));

  // The search box: one character sends nothing, two do.
  const searches = () => requests.filter((u) => u.includes('/api/search'));
  const search = page.locator('#searchInput');
  await search.pressSequentially('w');
  await page.waitForTimeout(400);
  assert.equal(searches().length, 0, 'one character must not search');
  assert.equal(await page.locator('#searchOutput').innerText(), 'Type to test sub-ms typo tolerant search...');
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/search?q=wo'));
  await search.pressSequentially('o');
  await answered;
  await page.waitForFunction(() => !document.getElementById('searchOutput').textContent.startsWith('Type to'));
  const expectedHits = await api(base, '/api/search?q=wo');
  assert.equal(await page.locator('#searchOutput').textContent(), JSON.stringify(expectedHits, null, 2));
  assert.equal(searches().length, 1);
  await search.pressSequentially('ocommrce');
  await page.waitForFunction(() => document.getElementById('searchOutput').textContent.includes('"matched_via_typo": true'));
  assert.equal(searches().length, 9);

  // A blocked inspection whose path holds markup shows as literal text after a reload.
  // No double quote: the body extractor would end the value there.
  const markup = "/../<img src=x onerror=window.__owned=1><script>window.__owned=2</script>&amp;'";
  const verdict = await api(base, '/api/waf-inspect', { path: markup });
  assert.equal(verdict.is_blocked, true);
  await page.reload();
  const rows = await page.locator('#threatsTableBody tr').evaluateAll((trs) =>
    trs.map((tr) => Array.from(tr.children, (td) => td.textContent)));
  assert.equal(rows.length, 2);
  assert.deepEqual(rows[0].slice(1), ['127.0.0.1', markup, 'PathTraversal', 'RULE_WAF_PATH_TRAVERSAL']);
  assert.match(rows[0][0], /^\d\d:\d\d:\d\d$/);
  assert.deepEqual(rows[1].slice(1), ['127.0.0.1', '/test', 'SqlInjection', 'RULE_WAF_SQLI_SIGNATURE']);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.locator('#threatsTableBody img, #threatsTableBody script').count(), 0);
  assert.equal(await page.locator('.metric-value').nth(1).innerText(), '2');
  assert.equal(rows.length, (await api(base, '/api/status')).recent_threats.length);

  // A filled-in console for the screenshot.
  await page.getByRole('button', { name: 'Inspect Payload' }).click();
  await page.waitForFunction(() => document.getElementById('wafOutput').textContent.includes('is_blocked'));
  await page.getByRole('button', { name: 'Create Instant 2-Sec Backup' }).click();
  await page.waitForFunction(() => document.getElementById('mgmtOutput').textContent.startsWith('Snapshot'));
  await page.locator('#searchInput').pressSequentially('orvne');
  await page.waitForFunction(() => document.getElementById('searchOutput').textContent.startsWith('['));
  if (screenshotPath) {
    fs.mkdirSync(path.dirname(screenshotPath), { recursive: true });
    await page.screenshot({ path: screenshotPath, fullPage: true });
  }

  await checkLandmarksAndNames(page);
  await checkLayout(page);
  if (screenshotPath) {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: screenshotPath.replace(/\.png$/, '') + '-phone.png', fullPage: true });
  }

  const origin = new URL(base).origin;
  const foreign = requests.filter((u) => new URL(u).origin !== origin);
  assert.deepEqual(foreign, [], 'the page must not reach any other origin');
  assert.ok(!requests.some((u) => u.endsWith('/favicon.ico')), 'no favicon request');
  assert.deepEqual(problems, []);
  await checkLateAnswers(page);
  // Last, as it stops the server and provokes failed requests on purpose.
  await checkFailures(page, base, server);
  console.log(`ok browser (${requests.length} requests${screenshotPath ? `, screenshot ${screenshotPath}` : ''})`);
}

function main() {
  return withServerAndBrowser(exe, 'browser', { viewport: { width: 1280, height: 800 } },
                              consoleScenario);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
