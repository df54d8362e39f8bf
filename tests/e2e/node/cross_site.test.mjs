// Cross-site requests and a forwarded port in a real headless Chromium against the built executable:
//   node cross_site.test.mjs <path of orvane-kestrix>
// (a) A page served from another local port fires everything a browser lets any page send without
//     asking: <img>, no-cors fetch (GET, HEAD, POST), <script src>, a form POST into a frame and a
//     top-level navigation, at the routes that change state. None of it may act: the counters,
//     read afterwards by a plain client, have not moved.
// (b) The console loaded through a TCP forwarder on another port (like ssh -L) still works: its
//     "Inspect Payload" button gets the verdict.
// Both go through a forwarder that notes the request line of every connection, so the requests
// the browser makes by itself (a page's icon) can be told apart from the page's own.
// Exits non-zero when a check fails.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { listen, withServerAndBrowser } from './harness.mjs';

const exe = process.argv[2];
if (!exe) {
  console.error('usage: node cross_site.test.mjs <orvane-kestrix>');
  process.exit(2);
}

const ROUTES = ['/api/backup', '/api/purge-cache', '/api/analytics/hit', '/api/waf-inspect'];
// A body the WAF blocks; as a text/plain form field it reads {"path":"/../etc/passwd","x":"="}.
const BLOCKED = '{"path":"/../etc/passwd"}';

// GET /api/status with a plain client: no Origin, no Sec-Fetch headers.
function readStatus(port) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: '/api/status' }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve(JSON.parse(body)));
    }).on('error', reject);
  });
}

function counters(status) {
  return {
    total_requests: status.total_requests,
    total_pageviews: status.total_pageviews,
    blocked_threats_count: status.blocked_threats_count,
    recent_backups: status.recent_backups.map((b) => b.snapshot_id),
  };
}

// A TCP forwarder to the HUD server on a port of its own, like ssh -L, which notes the request
// line of each connection it carries.
async function forwarder(kestrixPort) {
  const lines = [];
  let busy = 0;  // connections that sent a request and are not finished
  const server = net.createServer((client) => {
    const upstream = net.connect(kestrixPort, '127.0.0.1');
    let first = '';
    let done = false;
    const finish = () => {
      if (first === null && !done) busy -= 1;
      done = true;
    };
    client.on('data', (chunk) => {
      if (first === null) return;
      first += chunk.toString('latin1');
      const end = first.indexOf('\r\n');
      if (end >= 0) {
        lines.push(first.slice(0, end).split(' ').slice(0, 2).join(' '));
        first = null;
        busy += 1;
      }
    });
    client.pipe(upstream);
    // Not piped: the server's side keeps flowing even when the browser has gone (a cancelled
    // icon fetch), so its end is always seen.
    upstream.on('data', (chunk) => { if (!client.destroyed) client.write(chunk); });
    upstream.on('end', () => client.end());
    client.on('error', () => {});
    upstream.on('error', () => client.destroy());
    // The server closes after its answer: by then it has counted the request, if it ran it.
    upstream.on('end', finish);
    upstream.on('close', finish);
  });
  const port = await listen(server);
  // Resolves once every request it carried has been answered.
  const quiet = async () => {
    for (let waited = 0; busy > 0; waited += 20) {
      if (waited > 30000) throw new Error(`${busy} requests still unanswered`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  return { port, lines, quiet, close: () => server.close() };
}

// The attacker's page: every kind of request a page may send to another origin unasked, one
// after the other, then `window.attackDone` is set.
function attackerPage(target) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>attacker</title></head><body>
<iframe name="sink" style="display:none"></iframe>
<script>
const target = ${JSON.stringify(target)};
const routes = ${JSON.stringify(ROUTES)};
const blocked = ${JSON.stringify(BLOCKED)};
const settle = (element, attach) => new Promise((resolve) => {
  element.onload = element.onerror = () => resolve();
  attach(element);
});
window.attack = async () => {
  for (const route of routes) {
    const url = target + route;
    await settle(new Image(), (img) => { img.src = url; });
    await fetch(url, { mode: 'no-cors' }).catch(() => {});
    await fetch(url, { mode: 'no-cors', method: 'HEAD' }).catch(() => {});
    await fetch(url, { mode: 'no-cors', method: 'POST', body: blocked,
                       headers: { 'Content-Type': 'text/plain' } }).catch(() => {});
    await settle(document.createElement('script'), (s) => { s.src = url; document.body.appendChild(s); });
    const form = document.createElement('form');
    form.method = 'POST';
    form.enctype = 'text/plain';
    form.action = url;
    form.target = 'sink';
    const field = document.createElement('input');
    field.name = '{"path":"/../etc/passwd","x":"';
    field.value = '"}';
    form.appendChild(field);
    document.body.appendChild(form);
    await settle(document.querySelector('iframe[name=sink]'), () => form.submit());
  }
  window.attackDone = true;
};
</script></body></html>`;
}

async function crossSitePage(context, kestrixPort) {
  // The attack goes through a forwarder that notes every request reaching the server, so the
  // browser's own requests (the icon it fetches for a page it shows) can be told from the page's.
  const relay = await forwarder(kestrixPort);
  const target = `http://127.0.0.1:${relay.port}`;
  const attacker = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(attackerPage(target));
  });
  const attackerPort = await listen(attacker);
  const page = await context.newPage();
  page.setDefaultTimeout(90000);
  // The page's own requests to the HUD server, and the statuses they got.
  const sent = [];
  const statuses = [];
  page.on('request', (req) => {
    if (req.url().startsWith(target)) sent.push(`${req.method()} ${new URL(req.url()).pathname}`);
  });
  page.on('response', (res) => {
    if (res.url().startsWith(target)) statuses.push(res.status());
  });
  try {
    const before = counters(await readStatus(kestrixPort));
    await page.goto(`http://127.0.0.1:${attackerPort}/`);
    await page.evaluate(() => window.attack());
    await page.waitForFunction(() => window.attackDone === true);
    // Last, a top-level navigation from the attacker's page (a link followed).
    const landed = page.waitForURL(`${target}/api/backup`, { waitUntil: 'load' });
    await page.evaluate((url) => { window.location.href = url; }, `${target}/api/backup`);
    await landed;
    await page.goto('about:blank');
    await relay.quiet();
    const after = counters(await readStatus(kestrixPort));

    // Every kind of request was sent.
    for (const route of ROUTES) {
      for (const method of ['GET', 'HEAD', 'POST']) {
        assert.ok(sent.includes(`${method} ${route}`), `no ${method} ${route} was sent: ${sent}`);
      }
    }
    // Besides the page's requests only the browser's own icon fetches reached the server; they
    // and our status read are all that total_requests may count. Every answer the page got was a
    // refusal.
    const others = relay.lines.filter((line) => !ROUTES.includes(line.split(' ')[1]));
    assert.deepEqual([...new Set(others)].filter((l) => l !== 'GET /favicon.ico'), [],
                     `unexpected requests: ${others}`);
    assert.deepEqual(after, { ...before, total_requests: before.total_requests + 1 + others.length });
    assert.equal(statuses.length, sent.length, `answers ${statuses} to ${sent}`);
    assert.deepEqual([...new Set(statuses)], [403], `answers: ${statuses}`);
    return sent.length;
  } finally {
    attacker.close();
    relay.close();
  }
}

async function forwardedConsole(context, kestrixPort) {
  const relay = await forwarder(kestrixPort);
  const page = await context.newPage();
  page.setDefaultTimeout(90000);
  try {
    await page.goto(`http://127.0.0.1:${relay.port}/`);
    assert.equal(await page.title(), 'Orvane Kestrix Core 8-in-1 \u2014 Fleet Operations Console');
    await page.getByRole('button', { name: 'Inspect Payload' }).click();
    await page.waitForFunction(
      () => document.getElementById('wafOutput').textContent !== 'Ready for inspection.');
    assert.equal(await page.locator('#wafOutput').textContent(), JSON.stringify(
      { is_blocked: true, threat_type: 'SqlInjection', rule_matched: 'RULE_WAF_SQLI_SIGNATURE' },
      null, 2));
  } finally {
    relay.close();
  }
}

function main() {
  return withServerAndBrowser(exe, 'cross-site', {}, async ({ context, port }) => {
    const attempts = await crossSitePage(context, port);
    await forwardedConsole(context, port);
    console.log(`ok cross_site (${attempts} cross-site requests refused; forwarded console works)`);
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
