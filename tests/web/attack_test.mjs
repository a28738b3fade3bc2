// Pages of other sites against the real program with open access on, where nothing but the
// service's own checks stands in the way: a page of another origin, and a page behind a name
// that now points at the PC (DNS rebinding), reach none of the user's files, channels or
// archives. Runs inside the namespace of tests/support/in-netns.sh with the HOME of isolated.sh.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  BASE, HOST, PORT, Program, assertPrivateNetwork, chatKeyLine, launchBrowser, loadSettings,
  sleep, waitFor, writeConfig,
} from './harness.mjs';

const settings = loadSettings();
const home = process.env.HOME;
assertPrivateNetwork();
if (!home || !home.includes('corvane-test.')) {
  throw new Error('run me through tests/support/isolated.sh: the test writes into HOME');
}

const receiveFolder = path.join(home, 'Corvane') + '/';
const secret = path.join(home, 'secret.txt');
fs.writeFileSync(secret, 'top secret\n');
writeConfig(home, settings, {
  filePath: receiveFolder,
  userName: 'attacktest',
  messageKey: chatKeyLine(settings),
  open_web_service: 'true',
});

// Every file below the receive folder, the archive cache included.
function received() {
  if (!fs.existsSync(receiveFolder)) return [];
  return fs.readdirSync(receiveFolder, { recursive: true })
    .filter((name) => fs.statSync(path.join(receiveFolder, name)).isFile());
}

// The other site: an empty page on another origin of the same machine.
function serveElsewhere() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>elsewhere</title><p>nothing to see</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('pages of other sites against the program', { timeout: 120000 }, async (t) => {
  const program = new Program(settings, home);
  await program.start();
  const site = await serveElsewhere();
  const elsewhere = `http://127.0.0.1:${site.address().port}`;
  // The browser's own guard against pages of public sites reaching private addresses is off:
  // not every user's browser has it, and the program must hold without it.
  const browser = await launchBrowser(settings, {
    args: [`--host-resolver-rules=MAP rebind.example ${HOST}`],
    disableFeatures: ['LocalNetworkAccessChecks', 'BlockInsecurePrivateNetworkRequests',
      'PrivateNetworkAccessSendPreflights', 'PrivateNetworkAccessRespectPreflightResults'],
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);
  t.after(async () => {
    await browser.close().catch(() => {});
    site.close();
    await program.stop();
  });
  await page.goto(`${elsewhere}/`);

  await t.test('a channel from another origin never opens', async () => {
    const outcome = await page.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
      setTimeout(() => resolve('no answer'), 10000);
    }), `ws://${HOST}:${PORT}/wss`);
    assert.equal(outcome, 'refused');
  });

  await t.test('requests the page may send blind are refused before they do anything', async () => {
    const cases = [
      { route: '/uploadFile', kind: 'form', name: 'holiday.html' },
      { route: '/compressFiles', kind: 'text', body: JSON.stringify({ list: [secret] }) },
      { route: '/initConfig', kind: 'text', body: '' },
      { route: '/media', kind: 'text', body: '{}' },
    ];
    // What became of each: the program's answer, or the browser's reason for sending nothing.
    const outcomes = new Map();
    page.on('response', (r) => outcomes.set(r.url(), String(r.status())));
    page.on('requestfailed', (r) => outcomes.set(r.url(), `failed: ${r.failure()?.errorText}`));
    for (const c of cases) {
      await page.evaluate(([url, kind, body, name]) => {
        const form = new FormData();
        form.append('file', new Blob(['<script>alert(document.domain)</script>'], { type: 'text/html' }), name);
        return fetch(url, { method: 'POST', mode: 'no-cors', body: kind === 'form' ? form : body })
          .catch(() => {});
      }, [`${BASE}${c.route}`, c.kind, c.body || '', c.name || '']);
      await waitFor(`an outcome of ${c.route}`, () => outcomes.has(`${BASE}${c.route}`), 10000);
      const outcome = outcomes.get(`${BASE}${c.route}`);
      assert.ok(outcome === '403' || outcome.startsWith('failed'), `${c.route}: ${outcome}`);
    }
    // The same requests with the page's origin from a client that sends whatever it is told,
    // so that the program's own refusal is seen whatever the browser holds back.
    for (const c of cases) {
      const status = await new Promise((resolve, reject) => {
        const body = Buffer.from(c.kind === 'form' ? 'x' : (c.body || ''));
        const request = http.request(`${BASE}${c.route}`, {
          method: 'POST', headers: { Origin: elsewhere, 'Content-Length': body.length },
          timeout: 10000,
        }, (answer) => { answer.resume(); resolve(answer.statusCode); });
        request.on('error', reject);
        request.end(body);
      });
      assert.equal(status, 403, c.route);
    }
    await sleep(500);
    assert.deepEqual(received(), []);
  });

  await t.test('a read across origins gets nothing', async () => {
    const outcome = await page.evaluate(async (url) => {
      try {
        const answer = await fetch(url);
        return `read ${answer.status}`;
      } catch {
        return 'refused';
      }
    }, `${BASE}/files?path=${encodeURIComponent(home)}`);
    assert.equal(outcome, 'refused');
  });

  await t.test('a name that now points at the PC is not the PC', async () => {
    // The other site's page under its own name; the name then resolves to the PC, so the
    // page's later requests reach the program as requests of its own origin.
    const rebound = await browser.newPage();
    await rebound.route(`http://rebind.example:${PORT}/`, (route) => route.fulfill({
      contentType: 'text/html', body: '<!doctype html><title>rebound</title>',
    }));
    await rebound.goto(`http://rebind.example:${PORT}/`);
    const answers = await rebound.evaluate(async (target) => {
      const out = [];
      for (const url of ['/initConfig', `/files?path=${encodeURIComponent(target)}`,
        `/file/secret.txt?path=${encodeURIComponent(target)}`, '/hello']) {
        const answer = await fetch(url);
        out.push(`${answer.status} ${await answer.text()}`);
      }
      return out;
    }, secret);
    assert.deepEqual(answers, ['421 ', '421 ', '421 ', '421 ']);
    await rebound.close();
  });

  await t.test('a user\'s file opened at the program\'s own origin never runs there', async () => {
    const script = '<script>document.title = "ran"; fetch("/files?path=/")</script>';
    const pageFile = path.join(home, 'holiday.html');
    const textFile = path.join(home, 'notes.txt');
    fs.writeFileSync(pageFile, `<!doctype html>${script}`);
    fs.writeFileSync(textFile, `<!doctype html>${script}`);
    const own = await browser.newPage();
    const [download] = await Promise.all([
      own.waitForEvent('download'),
      own.goto(`${BASE}/file/holiday.html?path=${encodeURIComponent(pageFile)}`).catch(() => {}),
    ]);
    assert.equal(download.suggestedFilename(), 'holiday.html');
    const shown = await own.goto(`${BASE}/file/notes.txt?path=${encodeURIComponent(textFile)}`);
    assert.equal(shown.headers()['content-type'], 'text/plain');
    assert.equal(await own.title(), '');
    assert.ok((await own.locator('body').textContent()).includes('<script>'));
    await own.close();
  });

  await t.test('the own page still comes at the PC\'s own address', async () => {
    const own = await browser.newPage();
    const opened = await own.goto(`${BASE}/`);
    assert.equal(opened.status(), 200);
    await own.locator('body.is-ready').waitFor();
    await own.close();
  });
});
