// What the browser tests and the screenshot script share: the real program started in the
// private network namespace that tests/support/in-netns.sh made, a stand-in peer that speaks
// the discovery and text datagrams from its own code, and Debian's chromium.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

export const HOST = '10.99.0.1';
export const PORT = 5856;
export const UDP_PORT = 4573;
export const BASE = `http://${HOST}:${PORT}`;

// The settings CMake writes beside the build: program, chromium, packages, storage key.
export function loadSettings() {
  const at = process.argv.indexOf('--settings');
  if (at < 0 || !process.argv[at + 1]) throw new Error('usage: --settings FILE.json');
  return JSON.parse(fs.readFileSync(process.argv[at + 1], 'utf8'));
}

// The program announces itself on every adapter: refuse to start it anywhere but in the
// namespace of in-netns.sh, which has the adapter cvtest0 and nothing that leaves the machine.
export function assertPrivateNetwork() {
  const own = fs.readlinkSync('/proc/self/ns/net');
  let init = '';
  try {
    init = fs.readlinkSync('/proc/1/ns/net');
  } catch {
    init = '';
  }
  const adapters = fs.readdirSync('/sys/class/net');
  if (own === init || !adapters.includes('cvtest0')) {
    throw new Error('run me through tests/support/in-netns.sh: the program must not see real adapters');
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, probe, ms = 30000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(every);
  }
}

// AES-256-ECB with PKCS7 under the key's UTF-8 bytes filled up with zeros or cut to 32, as
// lowercase hex: how the program carries chat texts and keeps its chat key.
export function encMessage(text, key) {
  const k = Buffer.alloc(32);
  Buffer.from(key, 'utf8').copy(k, 0, 0, 32);
  const cipher = crypto.createCipheriv('aes-256-ecb', k, null);
  return Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final()]).toString('hex');
}

export function writeConfig(home, settings, values) {
  const dir = path.join(home, '.Corvane');
  fs.mkdirSync(dir, { recursive: true });
  const lines = ['[General]'];
  for (const [key, value] of Object.entries(values)) lines.push(`${key}=${value}`);
  fs.writeFileSync(path.join(dir, 'config.ini'), lines.join('\n') + '\n');
}

// The chat key every test copy uses, and its line for config.ini.
export const CHAT_KEY = 'corvane web test key';
export function chatKeyLine(settings) {
  return encMessage(CHAT_KEY, settings.storageKey);
}

export class Program {
  constructor(settings, home, lifetimeSeconds = 290) {
    this.settings = settings;
    this.home = home;
    this.lifetime = lifetimeSeconds;
    this.output = '';
    this.proc = null;
  }

  async start() {
    const env = {
      ...process.env,
      HOME: this.home,
      QT_QPA_PLATFORM: 'offscreen',
    };
    // Bounded even if this script dies without stopping it: the namespace would keep it alive.
    this.proc = spawn('timeout', ['--kill-after=5', String(this.lifetime), this.settings.corvane], {
      env,
      cwd: process.env.TMPDIR || this.home,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true, // a group of its own, so that a kill reaches the program behind timeout
    });
    process.on('exit', () => this.signal('SIGKILL'));
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString()).slice(-20000);
    };
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
    await waitFor('the program to answer /hello', async () => {
      if (this.proc.exitCode !== null) throw new Error(`the program ended: ${this.output}`);
      try {
        const answer = await fetch(`${BASE}/hello`, { signal: AbortSignal.timeout(1000) });
        return answer.ok && (await answer.text()) === 'ok';
      } catch {
        return false;
      }
    }, 20000, 200);
  }

  signal(name) {
    try {
      process.kill(-this.proc.pid, name);
    } catch {
      /* already gone */
    }
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.signal('SIGTERM');
    const ended = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
    if (!ended) {
      this.signal('SIGKILL');
      await this.exited;
    }
  }
}

// The token store of the program, written the way the desktop user's consent writes it.
export function approveToken(home, token, ip) {
  const db = path.join(home, '.Corvane', 'token_list_new.db');
  execFileSync('python3', ['-c', `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=10)
c.execute("INSERT INTO token (id, ip, custom, isdel) VALUES (?, ?, 0, 0)", (sys.argv[2], sys.argv[3]))
c.commit()
`, db, token, ip]);
}

// Entry names and contents of a ZIP archive.
export function zipEntries(file) {
  const out = execFileSync('python3', ['-c', `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()}))
`, file]);
  const entries = JSON.parse(out.toString());
  return Object.fromEntries(Object.entries(entries).map(([n, b]) => [n, Buffer.from(b, 'base64')]));
}

// ---- a stand-in peer ------------------------------------------------------------------------

// Must equal the program's record scramble constant; it is part of the datagram format, so it
// is written down here on purpose rather than read from the program.
const SCRAMBLE = 0x5a;
const MAGIC = Buffer.from('kzjw', 'ascii');

function int32(v) {
  const b = Buffer.alloc(4);
  b.writeInt32BE(v);
  return b;
}
function str(text) {
  const bytes = Buffer.from(text, 'utf8');
  return Buffer.concat([int32(bytes.length), bytes]);
}

export class Peer {
  constructor({ ip, name, mode = 1, key = CHAT_KEY }) {
    this.ip = ip;
    this.name = name;
    this.mode = mode;
    this.key = key;
    this.id = crypto.randomBytes(16).toString('hex');
    this.socket = dgram.createSocket('udp4');
    this.timer = null;
    // The program takes a peer's address from where its datagrams come from: the peer sends
    // from an address of its own on the loopback adapter, which the program never counts as one
    // of its adapters.
    execFileSync('ip', ['addr', 'replace', `${ip}/32`, 'dev', 'lo']);
    this.bound = new Promise((resolve, reject) => {
      this.socket.once('error', reject);
      this.socket.bind({ address: ip }, resolve);
    });
  }

  block() {
    return Buffer.concat([
      int32(PORT), str(this.ip), str(this.name), int32(this.mode), str(`${this.id}-4`),
      int32(3), int32(80), Buffer.from([1]),
    ]);
  }

  datagram(command, extra = Buffer.alloc(0)) {
    const data = Buffer.concat([this.block(), extra]);
    const record = Buffer.concat([int32(command), int32(0), int32(data.length), data]);
    for (let i = 0; i < record.length; i += 1) record[i] = ((record[i] - 1) & 0xff) ^ SCRAMBLE;
    return Buffer.concat([MAGIC, record]);
  }

  async send(bytes) {
    await this.bound;
    return new Promise((resolve, reject) => {
      this.socket.send(bytes, UDP_PORT, HOST, (error) => (error ? reject(error) : resolve()));
    });
  }

  // Online now, and again every 3 s so that the program does not expire the peer.
  async online() {
    await this.send(this.datagram(1002));
    if (!this.timer) {
      this.timer = setInterval(() => this.send(this.datagram(1002)).catch(() => {}), 3000);
    }
  }

  async offline() {
    clearInterval(this.timer);
    this.timer = null;
    await this.send(this.datagram(1003));
  }

  text(message) {
    return this.send(this.datagram(1004, str(encMessage(message, this.key))));
  }

  close() {
    clearInterval(this.timer);
    this.socket.close();
  }
}

// ---- the browser --------------------------------------------------------------------------

// `options.args`: more chromium switches (host resolver rules); `options.disableFeatures`: more
// features to turn off, beside the ones every test turns off.
export async function launchBrowser(settings, options = {}) {
  const require = createRequire(path.join(settings.modules, 'package.json'));
  const { chromium } = require('playwright-core');
  const features = ['Translate', 'MediaRouter', 'OptimizationHints', ...(options.disableFeatures || [])];
  return chromium.launch({
    executablePath: settings.chromium,
    headless: true,
    timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--disable-features=${features.join(',')}`, ...(options.args || [])],
  });
}

// ---- the page's dialogs ----------------------------------------------------------------------

// Bootstrap's events of every dialog, as data-test-phase on the dialog: "show" while it fades
// in, "shown", "hide" while it fades out, "hidden". To playwright a fading dialog's buttons stand
// still a little before Bootstrap counts the dialog as shown, so flows wait for "shown" before
// they click in a dialog, as a person waits to see it.
export function watchDialogs(context) {
  return context.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => {
      window.jQuery(document).on('show.bs.modal shown.bs.modal hide.bs.modal hidden.bs.modal', '.modal', (event) => {
        if (event.target === event.currentTarget) event.target.dataset.testPhase = event.type;
      });
    });
  });
}

export function dialogPhase(page, id) {
  return page.locator(id).evaluate((dialog) => dialog.dataset.testPhase || 'never shown');
}

async function reachPhase(page, id, phase, failure) {
  try {
    await page.locator(`${id}[data-test-phase="${phase}"]`).waitFor({ state: 'attached' });
  } catch (error) {
    throw new Error(`${failure} (${id}: ${await dialogPhase(page, id)}): ${error.message}`);
  }
}

export function dialogShown(page, id) {
  return reachPhase(page, id, 'shown', 'the dialog did not finish showing');
}

export async function dialogHidden(page, id) {
  await reachPhase(page, id, 'hidden', 'the dialog did not go');
  await page.locator(id).waitFor({ state: 'hidden' });
}

// With no dialog left, no backdrop is left either.
export async function noDialogs(page) {
  await waitFor('every dialog and backdrop to go', async () => (await page.locator('.modal-backdrop').count()) === 0)
    .catch(async (error) => {
      const open = await page.locator('.modal.show').evaluateAll((all) => all.map((d) => `${d.id}: ${d.dataset.testPhase}`));
      throw new Error(`${error.message}; still open: ${open.join(', ') || 'none'}`);
    });
}

// The × of a dialog that has shown, as a person would click it once they see the dialog.
export async function closeDialog(page, id) {
  await dialogShown(page, id);
  await page.locator(`${id} .close`).click();
  await dialogHidden(page, id);
  await noDialogs(page);
}

// ---- pictures to find: small PNG files drawn here --------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.from(type, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head, data])));
  return Buffer.concat([int32(data.length), head, data, crc]);
}

// A width × height picture whose colour at (x, y) is paint(x, y) → [r, g, b].
export function png(width, height, paint) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = paint(x, y);
      raw[row + 1 + x * 3] = r;
      raw[row + 2 + x * 3] = g;
      raw[row + 3 + x * 3] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A soft landscape (sky, sun, two ridges), so thumbnails look like photographs.
const PALETTES = [
  { sky: [205, 0.62, 0.72], far: [150, 0.25, 0.55], near: [120, 0.35, 0.36], sun: [48, 0.95, 0.86] },
  { sky: [24, 0.85, 0.74], far: [280, 0.2, 0.5], near: [265, 0.25, 0.3], sun: [40, 1, 0.9] },
  { sky: [190, 0.5, 0.8], far: [200, 0.25, 0.6], near: [95, 0.4, 0.4], sun: [0, 0, 0.98] },
  { sky: [220, 0.45, 0.35], far: [225, 0.3, 0.25], near: [230, 0.3, 0.16], sun: [50, 0.4, 0.92] },
  { sky: [175, 0.45, 0.78], far: [180, 0.3, 0.5], near: [35, 0.45, 0.55], sun: [45, 0.9, 0.88] },
];
export function scenery(width, height, seed) {
  const p = PALETTES[seed % PALETTES.length];
  const sky = hsl(...p.sky);
  const far = hsl(...p.far);
  const near = hsl(...p.near);
  const sun = hsl(...p.sun);
  const sunX = 0.25 + ((seed * 37) % 50) / 100;
  return png(width, height, (x, y) => {
    const u = x / width;
    const v = y / height;
    const ridgeFar = 0.55 + 0.08 * Math.sin(u * 5 + seed) + 0.03 * Math.sin(u * 13 + seed * 3);
    const ridgeNear = 0.72 + 0.07 * Math.sin(u * 3.3 + seed * 2) + 0.02 * Math.sin(u * 21 + seed);
    if (v > ridgeNear) return shade(near, 1 - (v - ridgeNear) * 0.9);
    if (v > ridgeFar) return shade(far, 1 - (v - ridgeFar) * 0.5);
    const dx = (u - sunX) * (width / height);
    const dy = v - 0.3;
    if (dx * dx + dy * dy < 0.006) return sun;
    return shade(sky, 1.1 - v * 0.3);
  });
}
function hsl(h, s, l) {
  const f = (n) => {
    const k = (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}
function shade([r, g, b], f) {
  const c = (v) => Math.max(0, Math.min(255, Math.round(v * f)));
  return [c(r), c(g), c(b)];
}
