// The page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, against the built site (web/build_site.sh) served on
// 127.0.0.1. Arabic text is typed, the sizes and the marked characters are
// checked, the downloaded file is compared with `kelu encode`'s bytes and an
// uploaded .kelu file is decoded. A screenshot is kept in build/web/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const site = process.env.KELU_WEB_SITE ?? join(root, 'build/web/site');
const artifacts = join(root, 'build/web');
const cli = process.env.KELU_CLI ?? join(root, 'build/default/bin/kelu');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  return null;
}

let puppeteer = null;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  // reported as the skip reason below
}
const chromium = findChromium();
const missing = [
  [puppeteer === null, 'puppeteer-core (npm ci in web/)'],
  [chromium === null, 'Chromium (Debian: apt-get install chromium)'],
  [!existsSync(join(site, 'index.html')), `the built page in ${site} (web/build_site.sh)`],
  [!existsSync(cli), `the converter ${cli}`],
].filter(([isMissing]) => isMissing).map(([, what]) => what);
const skip = missing.length > 0 ? `not found: ${missing.join('; ')}` : false;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
};

// A plain static server over the site folder; every request is answered
// from the folder, nothing else is reached.
function serve(folder) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(folder, path.endsWith('/') ? `${path}index.html` : path));
    if (!file.startsWith(folder) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

function kelu(args, input) {
  return execFileSync(cli, args, { input, stdio: ['pipe', 'pipe', 'ignore'] });
}

// Every character the encoding lacks here has a fold: alef wasla, the
// guillemets, an Arabic-Indic digit, keheh and the ASCII question mark.
const TYPED = 'قال \u0671لشيخ: \u00ABالسلام عليكم\u00BB \u0663 مرات، ثم سأل: \u06A9يف حالك?';
const LACKING = ['U+0671', 'U+00AB', 'U+00BB', 'U+0663', 'U+06A9', 'U+003F'];

let server;
let browser;
let page;
let downloads;
let profile;

before(async () => {
  if (skip) return;
  server = await serve(resolve(site));
  profile = mkdtempSync(join(tmpdir(), 'kelu-chromium-'));
  downloads = mkdtempSync(join(tmpdir(), 'kelu-downloads-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
  page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 1100 });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const { port } = server.address();
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
});

after(async () => {
  await browser?.close();
  server?.close();
  for (const folder of [profile, downloads]) if (folder) rmSync(folder, { recursive: true, force: true });
});

const textOf = (selector) => page.$eval(selector, (e) => e.textContent.trim());
const choose = (policy) => page.click(`input[name="policy"][value="${policy}"]`);
const bytes = (n) => `${n.toLocaleString('en')} byte${n === 1 ? '' : 's'}`;

test('typed Arabic: sizes, the characters marked, strict refuses', { skip }, async () => {
  await page.click('#text');
  await page.keyboard.type(TYPED);
  assert.equal(await page.$eval('#text', (e) => e.value), TYPED);
  assert.equal(await textOf('#utf8-size'), bytes(Buffer.byteLength(TYPED)));
  assert.equal(await textOf('#kelu-size'), '–');
  assert.match(await textOf('#encode-status'), /Cannot encode: U\+0671 ARABIC LETTER ALEF WASLA at character 5/);
  const rows = await page.$$eval('#lacking-table tbody tr', (trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.deepEqual(rows.map((r) => r[1]), LACKING);
  assert.deepEqual(rows[0], ['\u0671', 'U+0671', 'ARABIC LETTER ALEF WASLA', '1', '\u0627 U+0627 (letter)']);
  assert.deepEqual(rows[3], ['\u0663', 'U+0663', 'ARABIC-INDIC DIGIT THREE', '1', '3 U+0033 (digit)']);
  const marks = await page.$$eval('#preview mark', (ms) => ms.map((m) => m.textContent));
  assert.deepEqual(marks, ['\u0671', '\u00AB', '\u00BB', '\u0663', '\u06A9', '?']);
  assert.equal(await page.$eval('#preview', (e) => getComputedStyle(e).direction), 'rtl');
});

test('fold: the size, the share saved and the download are kelu encode --fold', { skip }, async () => {
  await choose('fold');
  const expected = kelu(['encode', '--fold', '--quiet'], TYPED);
  const utf8 = Buffer.byteLength(TYPED);
  assert.equal(await textOf('#kelu-size'), bytes(expected.length));
  assert.equal(await textOf('#saved'), `${(100 * (1 - expected.length / utf8)).toFixed(1)} %`);
  await page.click('#download');
  const file = join(downloads, 'text.kelu');
  for (let i = 0; i < 100 && !(existsSync(file) && readdirSync(downloads).length === 1); i += 1) {
    await new Promise((done) => setTimeout(done, 100));
  }
  assert.deepEqual(readFileSync(file), expected);
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });
});

test('skip and replace give the sizes of kelu encode --skip and --replace', { skip }, async () => {
  await choose('skip');
  assert.equal(await textOf('#kelu-size'), bytes(kelu(['encode', '--skip', '--quiet'], TYPED).length));
  await choose('replace');
  assert.equal(await textOf('#kelu-size'), bytes(kelu(['encode', '--replace', '--quiet'], TYPED).length));
});

test('an uploaded .kelu file is decoded and shown', { skip }, async () => {
  const original = 'بِسْمِ اللَّهِ ۝ ١\nسطر ثانٍ';
  const folder = mkdtempSync(join(tmpdir(), 'kelu-upload-'));
  try {
    const encoded = kelu(['encode', '--fold', '--quiet'], original);
    const file = join(folder, 'letter.kelu');
    writeFileSync(file, encoded);
    const input = await page.$('#file');
    await input.uploadFile(file);
    await page.waitForFunction(() => document.getElementById('file-status').textContent.includes('decoded'));
    const shown = await page.$eval('#text', (e) => e.value);
    assert.equal(shown, kelu(['decode'], encoded).toString('utf8'));
    assert.match(await textOf('#file-status'), new RegExp(`letter.kelu: decoded ${encoded.length} bytes`));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
