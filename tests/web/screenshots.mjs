// Pictures of the web page for a person to look at: every view on a phone (375 × 812) and on a
// desktop browser (1366 × 850), in the light and the dark theme, and the dialogs. The real
// program serves the page from a home filled with sample folders, pictures and two stand-in
// peers; run through `make web-screenshots` (a private network namespace, a home of its own).
//
// Chat items that only file transfers produce (a picture, a file card) are handed to the page's
// own chat code as the channel would bring them. While the program does not list folders or
// pictures yet ("/files" answers 404, "/media" nothing), this script answers those routes
// itself from the same sample files, so that the views can be seen filled.
import fs from 'node:fs';
import path from 'node:path';
import {
  BASE, HOST, Peer, Program, approveToken, assertPrivateNetwork, chatKeyLine, closeDialog,
  dialogShown, launchBrowser, loadSettings, scenery, sleep, watchDialogs, writeConfig,
} from './harness.mjs';

const settings = loadSettings();
const outAt = process.argv.indexOf('--out');
const out = outAt > 0 ? path.resolve(process.argv[outAt + 1]) : path.resolve('screenshots');
const home = process.env.HOME;
assertPrivateNetwork();
if (!home || !home.includes('corvane-test.')) throw new Error('run me through tests/support/isolated.sh');
fs.mkdirSync(out, { recursive: true });

// ---- a home with something to show ----------------------------------------------------------

function sized(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const fd = fs.openSync(file, 'w');
  if (bytes > 0) fs.writeSync(fd, Buffer.alloc(1), 0, 1, bytes - 1);
  fs.closeSync(fd);
}

const documents = path.join(home, 'Documents');
for (const [name, size] of [
  ['2024 年度报告.pdf', 2516582], ['季度预算.xlsx', 184320], ['会议纪要 0612.docx', 45260],
  ['产品演示.mp4', 152043520], ['设计稿.zip', 38797312], ['readme.txt', 1820],
]) sized(path.join(documents, name), size);
for (const name of ['项目资料', '合同', 'Archive']) fs.mkdirSync(path.join(documents, name), { recursive: true });
const albums = { 旅行: 9, 家庭: 5, 截图: 4, 壁纸: 3 };
let seed = 1;
for (const [album, count] of Object.entries(albums)) {
  for (let i = 1; i <= count; i += 1) {
    const file = path.join(home, 'Pictures', album, `IMG_20240${(seed % 9) + 1}${String(10 + i).padStart(2, '0')}_${1000 + seed}.png`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, scenery(320, 240, seed));
    seed += 1;
  }
}
const poster = path.join(home, 'Corvane', '新版海报.png');
fs.mkdirSync(path.dirname(poster), { recursive: true });
fs.writeFileSync(poster, scenery(480, 320, 7));

writeConfig(home, settings, {
  filePath: path.join(home, 'Corvane') + '/',
  userName: 'Office-PC',
  messageKey: chatKeyLine(settings),
  open_web_service: 'false',
});

// ---- stand-ins for "/files" and "/media" while the program has none -------------------------

function stamp(ms) {
  const d = new Date(ms);
  const p = (v) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function listing(request) {
  const body = JSON.parse(request.postData() || '{}');
  let folder = body.path || '/';
  if (body.isBack) folder = path.dirname(folder);
  if (folder === '/') folder = home;
  const entries = fs.readdirSync(folder, { withFileTypes: true }).filter((e) => !e.name.startsWith('.'));
  entries.sort((a, b) => (a.isDirectory() !== b.isDirectory() ? (a.isDirectory() ? -1 : 1) : a.name < b.name ? -1 : 1));
  const list = [{ isDirectory: true, isFile: false, length: 0, name: '...', path: folder, time: 0 }];
  for (const e of entries) {
    const full = path.join(folder, e.name);
    const st = fs.statSync(full);
    list.push({ isDirectory: e.isDirectory(), isFile: e.isFile(), length: e.isFile() ? st.size : 0, name: e.name, path: full, time: stamp(st.mtimeMs - 86400000 * (list.length % 4)) });
  }
  return { list, path: folder };
}

function mediaIndex() {
  const root = path.join(home, 'Pictures');
  const folders = fs.readdirSync(root).sort().map((name) => ({ name, dir: path.join(root, name) }));
  const all = [];
  return folders.map((f, index) => {
    const files = fs.readdirSync(f.dir).sort().map((n) => {
      all.push(path.join(f.dir, n));
      return { index: all.length - 1, name: n, path: path.join(f.dir, n) };
    });
    return { index, name: f.name, files, all };
  });
}

async function standIns(context, page) {
  const probe = (url, body) => page.evaluate(async ([u, b]) => {
    const r = await fetch(u, { method: 'POST', headers: { 'Content-Type': 'application/json', token: localStorage.getItem('token') }, body: JSON.stringify(b) });
    return { status: r.status, text: await r.text() };
  }, [url, body]);
  if ((await probe('/files', { path: '/' })).status === 404) {
    await context.route('**/files', (route) => route.fulfill({ json: listing(route.request()) }));
  }
  const media = await probe('/media', { folderIndex: -1 });
  if (media.status !== 200 || JSON.parse(media.text).length === 0) {
    const index = mediaIndex();
    await context.route('**/media', (route) => {
      const { folderIndex } = JSON.parse(route.request().postData() || '{}');
      if (folderIndex === -1) {
        return route.fulfill({ json: index.map((f) => ({ count: f.files.length, imgIndex: f.files[0].index, index: f.index, isDirectory: true, isVideo: false, name: `${f.name}(${f.files.length})`, path: f.files[0].path })) });
      }
      const f = index[folderIndex];
      return route.fulfill({ json: f ? f.files.map((p) => ({ count: 0, imgIndex: p.index, index: p.index, isDirectory: false, isVideo: false, name: p.name, path: p.path })) : [] });
    });
    await context.route('**/imageload/**', (route) => {
      const n = Number(new URL(route.request().url()).searchParams.get('index'));
      const file = index.length ? index[0].all[n] : null;
      return file ? route.fulfill({ body: fs.readFileSync(file), contentType: 'image/png' }) : route.fulfill({ status: 404 });
    });
  }
}

// ---- the pictures -----------------------------------------------------------------------------

const program = new Program(settings, home);
await program.start();
const phone = new Peer({ ip: '10.99.0.21', name: '小米 14', mode: 1 });
const mac = new Peer({ ip: '10.99.0.22', name: '设计部-iMac', mode: 2 });
await phone.online();
await mac.online();
const browser = await launchBrowser(settings);
const shots = [];
let token = null;

async function shoot(page, name) {
  await sleep(450);
  const file = path.join(out, `web-${name}.png`);
  await page.screenshot({ path: file });
  shots.push(file);
}

async function bubble(page, count) {
  await page.locator('#chat-list .message').nth(count - 1).waitFor();
}

async function fillChat(page) {
  await phone.text('下午的会议改到 3 点，资料我已经放到共享文件夹了');
  await bubble(page, 1);
  await page.locator('#chat-input').fill('好的，我把报告传过去');
  await page.locator('#chat-send').click();
  await page.evaluate((file) => window.CorvaneChat.addMessage({ cmd: 1, devName: 'Office-PC', devType: 1, filePath: file, fileSize: '2.4MB', isClip: false, isFile: true, isLeft: false, message: '2024 年度报告.pdf', messageType: 2 }), path.join(documents, '2024 年度报告.pdf'));
  await page.evaluate((file) => window.CorvaneChat.addMessage({ cmd: 1, devName: '设计部-iMac', devType: 2, filePath: file, fileSize: '', isClip: false, isFile: true, isLeft: true, message: '新版海报.png', messageType: 1 }), poster);
  await mac.text('这是新版海报，看看颜色是否合适？链接也复制给你了');
  await bubble(page, 5);
  await page.locator('#chat-input').fill('颜色很好，就用这版');
  await page.locator('#chat-send').click();
  await bubble(page, 6);
  await page.locator('#chat-list .bubble-picture').evaluate((img) => img.decode().catch(() => {}));
}

async function open(scheme, size) {
  const viewport = size === 'phone' ? { width: 375, height: 812 } : { width: 1366, height: 850 };
  const context = await browser.newContext({
    viewport, colorScheme: scheme, deviceScaleFactor: size === 'phone' ? 2 : 1,
    isMobile: size === 'phone', hasTouch: size === 'phone', locale: 'zh-CN',
  });
  // An admitted browser: the token is in place before the page's first request.
  if (token) await context.addInitScript((t) => localStorage.setItem('token', t), token);
  await watchDialogs(context);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e));
  await page.goto(`${BASE}/`);
  if (!token) {
    await dialogShown(page, '#modal-wait');
    await shoot(page, `${size}-wait`);
    token = await page.evaluate(() => localStorage.getItem('token'));
    approveToken(home, token, HOST);
  }
  await page.locator('body.is-ready').waitFor({ timeout: 10000 }).catch(async (error) => {
    console.error(await page.evaluate(() => `${document.body.className} ${document.querySelector('.modal.show')?.id}`));
    throw error;
  });
  await page.locator('.link-state[data-state="open"]').first().waitFor();
  await standIns(context, page);
  return { context, page };
}

for (const size of ['desktop', 'phone']) {
  for (const scheme of ['light', 'dark']) {
    const { context, page } = await open(scheme, size);
    const tag = scheme === 'dark' ? `${size}-%s-dark` : `${size}-%s`;
    await fillChat(page);
    await shoot(page, tag.replace('%s', 'chat'));

    await page.evaluate(() => window.Corvane.views.show('files'));
    await page.locator('#files-list .file-row').nth(1).waitFor();
    await page.evaluate((dir) => window.Corvane.openFolder(dir), documents);
    await page.locator('#files-list .file-row', { hasText: '季度预算' }).waitFor();
    for (const name of ['2024 年度报告.pdf', '季度预算.xlsx']) {
      await page.locator('#files-list .file-row', { hasText: name }).locator('.file-check').click();
    }
    await shoot(page, tag.replace('%s', 'files'));

    await page.evaluate(() => window.Corvane.views.show('media'));
    await page.locator('#media-grid .media-item.is-loaded').nth(3).waitFor();
    await shoot(page, tag.replace('%s', 'media'));
    await page.locator('#media-grid .media-item', { hasText: '旅行' }).click();
    await page.locator('#media-grid.is-pictures .media-item.is-loaded').nth(5).waitFor();
    await page.locator('#media-grid .media-item').nth(1).locator('.file-check').click();
    await shoot(page, tag.replace('%s', 'album'));

    if (scheme === 'light') {
      await page.locator(size === 'phone' ? '.topbar .js-upload' : '.sidebar-action .js-upload').click();
      await dialogShown(page, '#modal-devices');
      await shoot(page, `${size}-devices`);
      await page.locator('#device-rows tr').first().click();
      await dialogShown(page, '#modal-upload');
      await page.locator('#upload-input').setInputFiles([
        { name: '现场照片.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(2 * 1024 * 1024, 1) },
        { name: '报价单 v3.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(380 * 1024, 2) },
      ]);
      await page.locator('.upload-item.is-done').nth(1).waitFor({ timeout: 20000 });
      await shoot(page, `${size}-upload`);
      await closeDialog(page, '#modal-upload');
      if (size === 'phone') {
        await page.evaluate(() => document.querySelectorAll('.lyear-notify').forEach((n) => n.remove()));
        await page.locator('.js-menu').click();
        await shoot(page, 'phone-menu');
        await page.locator('.sidebar-backdrop').click({ position: { x: 340, y: 400 } });
      }
    }
    await context.close();
  }
}

// The dialog a page shows once the program has gone.
const last = await open('light', 'phone');
await program.stop();
await dialogShown(last.page, '#modal-offline');
await shoot(last.page, 'phone-offline');
await browser.close();
phone.close();
mac.close();
console.log(shots.join('\n'));
