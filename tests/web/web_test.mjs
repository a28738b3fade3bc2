// The web page in Debian's chromium against the real program: admission, the three views,
// uploads, downloads, the chat with a stand-in peer, and names from outside shown as text.
// Runs inside the namespace of tests/support/in-netns.sh with the HOME of isolated.sh.
//
// A route that does not answer as it should ("/files" or "/compressFiles" with 404, "/media"
// empty although pictures wait in ~/Pictures) fails its checks; CORVANE_WEB_STRICT=0 turns
// that into a skip with the reason, for work on the page alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  BASE, HOST, Peer, Program, approveToken, assertPrivateNetwork, chatKeyLine, closeDialog,
  dialogHidden, dialogPhase, dialogShown, launchBrowser, loadSettings, noDialogs, scenery, sleep,
  waitFor, watchDialogs, writeConfig, zipEntries,
} from './harness.mjs';

const settings = loadSettings();
const strict = process.env.CORVANE_WEB_STRICT !== '0';
const home = process.env.HOME;
assertPrivateNetwork();
if (!home || !home.includes('corvane-test.')) {
  throw new Error('run me through tests/support/isolated.sh: the test writes into HOME');
}

// Names from outside that would run script if they were ever taken as markup.
const XSS = '<img src=x onerror="window.__pwned=1">';
// A direction override would show "Eve\u202Egnp.exe" as "Eveexe.png": the page writes it out.
const hostileText = '<img src=x onerror=alert(1)>\u202Egnp.exe';
const hostileShown = hostileText.replace('\u202E', '\\u202E');
const peerName = `${XSS}Eve\u2067`;
const peerShown = peerName.replace('\u2067', '\\u2067');
// Names on disk cannot hold '/', so the markup stays unclosed.
const folderName = '资料 & <b>x #1';
const fileName = `报告 ${XSS} 50%?&.bin`;
const fileBytes = crypto.randomBytes(200 * 1024 + 7);
const otherName = 'plain.txt';
const otherBytes = Buffer.from('second file\n');
const albumName = '假期 <i>相册';
const pictures = ['a.png', 'b.png', 'c.png'].map((name, i) => ({ name, bytes: scenery(64, 48, i + 1) }));
// Browsers send '"' in a file name as %22, so the upload's name does without quotes.
const uploadName = '上传 <img src=x onerror=alert(2)> & 100%.bin';
const uploadBytes = crypto.randomBytes(3 * 1024 * 1024 + 11);

const folder = path.join(home, 'webtest', folderName);
fs.mkdirSync(folder, { recursive: true });
fs.writeFileSync(path.join(folder, fileName), fileBytes);
fs.writeFileSync(path.join(folder, otherName), otherBytes);
const album = path.join(home, 'Pictures', albumName);
fs.mkdirSync(album, { recursive: true });
for (const p of pictures) fs.writeFileSync(path.join(album, p.name), p.bytes);
const receiveFolder = path.join(home, 'Corvane') + '/';

writeConfig(home, settings, {
  filePath: receiveFolder,
  userName: 'webtest',
  messageKey: chatKeyLine(settings),
  open_web_service: 'false',
});

function pending(t, what, why) {
  if (strict) assert.fail(`${what}: ${why}`);
  t.skip(`waits for ${what}: ${why}`);
}

// The answer of a POST made the way the page makes it, from inside the page.
function pagePost(page, url, body) {
  return page.evaluate(async ([u, b]) => {
    const answer = await fetch(u, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', token: localStorage.getItem('token') || '' },
      body: JSON.stringify(b),
    });
    return { status: answer.status, text: await answer.text() };
  }, [url, body]);
}

// Holds the fades that start on selector until release() ends the one that runs, as the
// browser would. The long delay keeps Bootstrap's own stand-in timer, which it sets to the
// fade's length, out of the way; a fade that has begun keeps its delay when the rule goes.
async function holdFade(page, selector) {
  const style = await page.addStyleTag({ content: `${selector} { transition-delay: 600s; }` });
  const remove = () => style.evaluate((node) => node.remove());
  return {
    remove,
    release: async () => {
      await remove();
      await page.locator(selector).evaluate((node) => node.getAnimations().forEach((a) => a.finish()));
    },
  };
}

async function saved(download) {
  const file = await download.path();
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file), file };
}

test('the web page against the real program', { timeout: 240000 }, async (t) => {
  const program = new Program(settings, home);
  await program.start();
  const peer = new Peer({ ip: '10.99.0.23', name: peerName, mode: 1 });
  const browser = await launchBrowser(settings);
  const context = await browser.newContext({ viewport: { width: 1366, height: 850 }, acceptDownloads: true });
  await watchDialogs(context);
  const page = await context.newPage();
  page.setDefaultTimeout(30000); // generous: a loaded 2-core machine, or the program built with sanitizers
  const pageErrors = [];
  const dialogs = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  // The page must work under its own policy: a load the policy stops is a console error.
  const refusedLoads = [];
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy/.test(message.text())) refusedLoads.push(message.text());
  });
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  t.after(async () => {
    peer.close();
    await browser.close().catch(() => {});
    await program.stop();
  });

  await t.test('a browser waits for consent, then gets in on its own', async () => {
    const scripts = [];
    page.on('response', (response) => {
      if (new URL(response.url()).pathname.startsWith('/js/')) scripts.push(response.headers());
    });
    const opened = await page.goto(`${BASE}/`);
    const policy = opened.headers()['content-security-policy'] || '';
    assert.match(policy, /^default-src 'self'; script-src 'self';/);
    assert.match(policy, /frame-ancestors 'none'/);
    assert.ok(scripts.length > 0 && scripts.every((h) => h['x-content-type-options'] === 'nosniff'));
    await page.locator('#modal-wait.show').waitFor();
    assert.equal(await page.locator('#modal-wait-text').textContent(), '没有访问权限，请在手机上同意之后刷新页面');
    const token = await page.evaluate(() => localStorage.getItem('token'));
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.equal(await page.locator('body.is-ready').count(), 0);
    approveToken(home, token, HOST);
    // The page asks every 2 s and reloads once it may enter.
    await page.locator('body.is-ready').waitFor({ timeout: 30000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), token);
    assert.equal(await page.locator('#modal-wait.show').count(), 0);
  });

  await t.test('the page and every file it names load', async () => {
    const names = await page.evaluate(() => [
      ...[...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src')),
      ...[...document.querySelectorAll('link[href]')].map((l) => l.getAttribute('href')),
      ...[...document.querySelectorAll('img[src]')].map((i) => i.getAttribute('src')),
      '/drawable?name=ic_phone', '/drawable?name=ic_win', '/drawable?name=rc_file_blue_icon',
      '/drawable?name=rc_file_icon_file', '/images/player_play.png', '/images/wendang.png',
      '/images/exit.png', '/images/no_network.png', '/images/wenjianjia_60.png',
    ]);
    assert.ok(names.length > 20);
    for (const name of new Set(names)) {
      const answer = await page.request.get(new URL(name, BASE).href);
      assert.equal(answer.status(), 200, name);
      assert.ok((await answer.body()).length > 0, name);
    }
    const labels = await page.locator('.nav-item a span').allTextContents();
    assert.deepEqual(labels, ['消息记录', '文件列表', '图片']);
    assert.equal(await page.locator('.brand-logo').evaluate((img) => img.naturalWidth > 0), true);
  });

  await t.test('the three views show', async () => {
    for (const [view, title] of [['files', '文件列表'], ['media', '图片'], ['chat', '消息记录']]) {
      await page.locator(`.nav-item[data-view="${view}"] a`).click();
      await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
      assert.equal(await page.locator('#view-title').textContent(), title);
      assert.equal(await page.locator('.view:visible').count(), 1);
    }
    assert.equal(await page.locator('#files-download').textContent(), '下载文件(0)');
  });

  await t.test('the chat channel opens and the peer list arrives, names as text', async () => {
    await page.locator('.link-pill[data-state="open"]').waitFor();
    assert.equal(await page.locator('#chat-target option').first().textContent(), '所有设备');
    await peer.online();
    const option = page.locator('#chat-target option[value="10.99.0.23:5856"]');
    await option.waitFor({ state: 'attached' });
    assert.equal(await option.textContent(), `${peerShown} (10.99.0.23)`);
    assert.equal(await page.locator('#chat-target img').count(), 0);
  });

  await t.test('a text from a peer shows literally on the left', async () => {
    await peer.text(hostileText);
    const bubble = page.locator('.message-left .bubble-text').last();
    await bubble.waitFor();
    assert.equal(await bubble.textContent(), hostileShown);
    assert.equal(await page.locator('.message-left .message-name').last().textContent(), peerShown);
    assert.equal(await page.locator('#chat-list img.bubble-avatar').count(), 1);
    assert.equal(await page.locator('#chat-list .bubble img').count(), 0);
  });

  await t.test('a text typed here is sent and shown on the right', async () => {
    await page.locator('#chat-input').fill(`你好 ${hostileText}`);
    await page.locator('#chat-send').click();
    const bubble = page.locator('.message-right .bubble-text').last();
    await bubble.waitFor();
    assert.equal(await bubble.textContent(), `你好 ${hostileShown}`);
    assert.equal(await page.locator('#chat-input').inputValue(), '');
  });

  await t.test('a file of the computer downloads with its bytes by its path', async () => {
    const target = path.join(folder, fileName);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(([n, p]) => window.Corvane.download(window.Corvane.fileUrl(n, p), n), [fileName, target]),
    ]);
    const got = await saved(download);
    assert.ok(got.bytes.equals(fileBytes), 'downloaded bytes differ');
  });

  await t.test('an upload to this computer lands in the web folder', async () => {
    await page.locator('.topbar .js-upload').click();
    await dialogShown(page, '#modal-devices');
    assert.equal(await page.locator('#modal-devices-title').textContent(), '请选择一个设备');
    assert.deepEqual(await page.locator('#modal-devices th').allTextContents(), ['设备名', 'IP']);
    const rows = page.locator('#device-rows tr');
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(1).locator('td').first().textContent(), peerShown);
    await rows.first().click();
    await dialogHidden(page, '#modal-devices');
    await page.locator('#modal-upload.show').waitFor();
    assert.equal(await page.locator('#upload-target-name').textContent(), '本机设备');
    await page.locator('#upload-input').setInputFiles({ name: uploadName, mimeType: 'application/octet-stream', buffer: uploadBytes });
    await page.locator('.lyear-notify', { hasText: '文件上传成功!' }).waitFor({ timeout: 60000 });
    const stored = path.join(receiveFolder, '网页收到的文件', uploadName);
    await waitFor('the uploaded file', () => fs.existsSync(stored) && fs.statSync(stored).size === uploadBytes.length)
      .catch((error) => {
        const there = fs.existsSync(path.dirname(stored)) ? fs.readdirSync(path.dirname(stored)) : [];
        throw new Error(`${error.message}; the folder holds ${JSON.stringify(there)}`);
      });
    assert.ok(fs.readFileSync(stored).equals(uploadBytes), 'uploaded bytes differ');
    assert.equal(await page.locator('.upload-item.is-done .upload-name').textContent(), uploadName);
    await closeDialog(page, '#modal-upload');
  });

  await t.test('an upload to a peer that left shows the answer', async () => {
    await page.locator('.topbar .js-upload').click();
    await dialogShown(page, '#modal-devices');
    await page.locator('#device-rows tr').nth(1).click();
    await dialogHidden(page, '#modal-devices');
    await page.locator('#modal-upload.show').waitFor();
    assert.equal(await page.locator('#upload-target-name').textContent(), `${peerShown} (10.99.0.23)`);
    await peer.offline();
    await page.locator('#chat-target option[value="10.99.0.23:5856"]').waitFor({ state: 'detached' });
    await page.locator('#upload-input').setInputFiles({ name: 'x.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
    await page.locator('.lyear-notify', { hasText: '文件上传失败' }).waitFor();
    await closeDialog(page, '#modal-upload');
    await peer.online();
  });

  // A person may click before the fade is over; Bootstrap alone would drop what they ask for
  // then. Each case holds the fade, asks, checks that the fade still runs, then ends it.
  const duringFades = [
    { what: 'a close on × while the device picker slides in', fade: 'in', then: 'hidden',
      ask: () => page.locator('#modal-devices .close').click() },
    { what: 'a click beside the device picker while it slides in', fade: 'in', then: 'hidden',
      ask: () => page.locator('#modal-devices').click({ position: { x: 8, y: 8 } }) },
    { what: 'a device chosen while the picker slides in', fade: 'in', then: 'hidden', upload: true,
      ask: () => page.locator('#device-rows tr').first().click() },
    { what: 'the picker asked for again while it fades out', fade: 'out', then: 'shown',
      ask: () => page.evaluate(() => window.lightyear.dialog('#modal-devices', 'show')) },
  ];
  for (const c of duringFades) {
    await t.test(`${c.what} is kept`, async () => {
      const picker = '#modal-devices';
      if (c.fade === 'out') {
        await page.locator('.topbar .js-upload').click();
        await dialogShown(page, picker);
      }
      const hold = await holdFade(page, c.fade === 'in' ? `${picker} .modal-dialog` : picker);
      try {
        if (c.fade === 'in') {
          await page.locator('.topbar .js-upload').click();
          await page.locator(`${picker}.show`).waitFor();
        } else {
          await page.locator(`${picker} .close`).click();
          await page.locator(`${picker}:not(.show)`).waitFor();
        }
        await c.ask();
        const fading = c.fade === 'in' ? 'show' : 'hide';
        assert.equal(await dialogPhase(page, picker), fading, 'the fade was over before the request');
        await hold.release();
      } finally {
        await hold.remove();
      }
      if (c.then === 'hidden') await dialogHidden(page, picker);
      else await dialogShown(page, picker);
      if (c.upload) {
        assert.equal(await page.locator('#upload-target-name').textContent(), '本机设备');
        await closeDialog(page, '#modal-upload');
      }
      if (c.then === 'shown') await closeDialog(page, picker);
      await noDialogs(page);
    });
  }

  await t.test('the file view lists a folder, downloads a file and an archive', async (t2) => {
    const probe = await pagePost(page, '/files', { path: folder, isBack: false });
    if (probe.status === 404) return pending(t2, 'the folder listing', '"/files" answers 404');
    await page.locator('.nav-item[data-view="files"] a').click();
    await page.locator('#files-list .file-row').first().waitFor();
    assert.equal(await page.locator('#files-list .file-row .file-label').first().textContent(), '...');
    await page.evaluate((p) => window.Corvane.openFolder(p), path.dirname(folder));
    const folderRow = page.locator('#files-list .file-row.is-folder', { hasText: folderName });
    await folderRow.waitFor();
    assert.equal(await folderRow.locator('.file-label').textContent(), folderName);
    await folderRow.click();
    await page.locator('#files-list .file-row.is-file').first().waitFor();
    assert.equal(await page.locator('#files-path').textContent(), folder.split(path.sep).join('/'));
    const labels = await page.locator('#files-list .file-row .file-label').allTextContents();
    // Files in ascending order of their names' character codes: 'p' before '报'.
    assert.deepEqual(labels, ['...', otherName, fileName]);
    const row = page.locator('#files-list .file-row.is-file', { hasText: '50%' });
    assert.equal(await row.locator('.file-label').textContent(), fileName);
    assert.equal(await row.locator('.file-size').textContent(), '200 KB');
    assert.match(await row.locator('.file-time').textContent(), /^(今天 \d\d:\d\d|\d{4}-\d\d-\d\d \d\d:\d\d)$/);
    const [single] = await Promise.all([page.waitForEvent('download'), row.locator('.file-label').click()]);
    assert.ok((await saved(single)).bytes.equals(fileBytes), 'downloaded bytes differ');

    for (const name of [fileName, otherName]) {
      await page.locator('#files-list .file-row', { hasText: name }).locator('.file-check').click();
    }
    assert.equal(await page.locator('#files-download').textContent(), '下载文件(2)');
    const archive = await pagePost(page, '/compressFiles', { list: [] });
    if (archive.status === 404) return pending(t2, 'the archives', '"/compressFiles" answers 404');
    const [zipped] = await Promise.all([page.waitForEvent('download'), page.locator('#files-download').click()]);
    const entries = zipEntries((await saved(zipped)).file);
    assert.deepEqual(Object.keys(entries).sort(), [fileName, otherName].sort());
    assert.ok(entries[fileName].equals(fileBytes));
    assert.ok(entries[otherName].equals(otherBytes));

    // Back to the parent through the first item, "...".
    await page.locator('#files-list .file-row.is-back').click();
    await page.locator('#files-list .file-row.is-folder', { hasText: folderName }).waitFor();
  });

  await t.test('the picture view shows albums with thumbnails and packs pictures', async (t2) => {
    let albums = [];
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline) {
      const answer = await pagePost(page, '/media', { folderIndex: -1 });
      albums = answer.status === 200 ? JSON.parse(answer.text) : [];
      if (albums.length) break;
      await sleep(500);
    }
    if (!albums.length) return pending(t2, 'the picture library', '"/media" lists nothing although ~/Pictures holds an album');
    await page.locator('.nav-item[data-view="media"] a').click();
    const card = page.locator('#media-grid .media-item.is-folder').first();
    await card.waitFor();
    // "name(count)" from the program: the count goes into a badge of its own.
    assert.equal(await card.locator('.media-name').textContent(), albumName);
    assert.equal(await card.locator('.media-count').textContent(), String(pictures.length));
    await page.locator('#media-grid .media-item.is-folder.is-loaded').first().waitFor();
    assert.match(await card.locator('.media-thumb').getAttribute('src'), /^\/imageload\/.*[?&]index=\d+&token=[0-9a-f]{32}$/);
    await card.click();
    await page.locator('#media-grid.is-pictures .media-item').nth(pictures.length - 1).waitFor();
    assert.equal(await page.locator('#media-title').textContent(), albumName);
    // Pictures come in the order the file system lists them.
    const shown = await page.locator('#media-grid .media-name').allTextContents();
    assert.deepEqual([...shown].sort(), pictures.map((p) => p.name));
    await page.locator('#media-grid .media-item').first().click();
    await page.locator('#modal-picture.show').waitFor();
    await waitFor('the picture', () => page.locator('#picture-image').evaluate((img) => img.complete && img.naturalWidth === 64));
    await closeDialog(page, '#modal-picture');
    for (const i of [0, 2]) await page.locator('#media-grid .media-item').nth(i).locator('.file-check').click();
    assert.equal(await page.locator('#media-download').textContent(), '下载文件(2)');
    const probe = await pagePost(page, '/compressMedias', { list: [] });
    if (probe.status === 404) return pending(t2, 'the archives', '"/compressMedias" answers 404');
    const [zipped] = await Promise.all([page.waitForEvent('download'), page.locator('#media-download').click()]);
    const entries = zipEntries((await saved(zipped)).file);
    assert.deepEqual(Object.keys(entries).sort(), [shown[0], shown[2]].sort());
    for (const p of pictures.filter((q) => q.name === shown[0] || q.name === shown[2])) {
      assert.ok(entries[p.name].equals(p.bytes), p.name);
    }
    await page.locator('#media-back').click();
    await page.locator('#media-grid .media-item.is-folder').first().waitFor();
  });

  await t.test('on a phone the views sit in a tab bar', async () => {
    const phone = await browser.newContext({ viewport: { width: 375, height: 812 }, isMobile: true, hasTouch: true });
    // The same browser's token, in place before the page's first request.
    await phone.addInitScript((token) => localStorage.setItem('token', token), await page.evaluate(() => localStorage.getItem('token')));
    const small = await phone.newPage();
    small.setDefaultTimeout(30000);
    await small.goto(`${BASE}/`);
    await small.locator('body.is-ready').waitFor();
    assert.deepEqual(await small.locator('.tabbar .tab-item span').allTextContents(), ['消息记录', '文件列表', '图片']);
    assert.ok((await small.locator('#sidebar').boundingBox()).x < 0, 'the sidebar stays out of sight');
    await small.locator('.tabbar [data-view="files"]').click();
    await small.locator('#view-files').waitFor({ state: 'visible' });
    await small.locator('.js-menu').click();
    await waitFor('the sidebar to slide in', async () => (await small.locator('#sidebar').boundingBox()).x === 0, 10000);
    await phone.close();
  });

  await t.test('nothing from outside ran as script', async () => {
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(refusedLoads, []);
  });

  await t.test('when the program goes, the page says so', async () => {
    await program.stop();
    await page.locator('#modal-offline.show').waitFor();
    assert.equal(await page.locator('#modal-offline-text').textContent(), '连接断开，请启动Corvane后刷新页面');
  });
});
