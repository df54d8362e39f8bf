// What the Node end-to-end tests share: a free loopback port, the HUD server started on it, and
// headless Chromium.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

// Listens on a free loopback port and gives its number.
export function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// A loopback port that was free a moment ago.
export async function freePort() {
  const probe = net.createServer();
  const port = await listen(probe);
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Starts `<exe> ui --port <port>` and resolves with the child once its online line is out.
export function startKestrix(exe, port) {
  const child = spawn(exe, ['ui', '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server not online: ${out}`)), 15000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('[KESTRIX HUD]')) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}: ${out}`)));
  });
}

// Debian's Chromium, headless, with a profile of its own in `userDataDir`.
export function launchChromium(userDataDir, options = {}) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
           '--disable-background-networking'],
    timeout: 120000,
    ...options,
  });
}

// Starts the server on a free port and Chromium on a scratch profile, runs
// `scenario({ context, port, server })`, and stops and removes both however it ends.
export async function withServerAndBrowser(exe, name, launchOptions, scenario) {
  const port = await freePort();
  const server = await startKestrix(exe, port);
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), `kestrix-${name}-`));
  let context;
  try {
    context = await launchChromium(userDataDir, launchOptions);
    return await scenario({ context, port, server });
  } finally {
    if (context) await context.close();
    server.kill('SIGTERM');
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
}
