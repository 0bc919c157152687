// The package as a user gets it: `npm pack`, then `npm install` of the
// tarball in a fresh folder with no network, then a program there that
// imports it by name (both entry points) and converts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const packageDir = fileURLToPath(new URL('..', import.meta.url));
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';

function npmFound() {
  try {
    execFileSync(npm, ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const skip = !existsSync(join(packageDir, 'kelu_text.wasm'))
  ? 'kelu_text.wasm is not built (cmake --workflow --preset wasm)'
  : !npmFound() ? 'npm not found' : false;

const USER_PROGRAM = `
import { init, encode, decode, KeluEncoderStream, KeluError } from 'kelu-codec';
import * as ready from 'kelu-codec/ready';
await init();
const bytes = encode('\\u0633\\u0644\\u0627\\u0645 \\u06D6');
if (decode(bytes) !== '\\u0633\\u0644\\u0627\\u0645 \\u06D6') throw new Error('round trip');
if (ready.decode(ready.encode('abc')) !== 'abc') throw new Error('kelu-codec/ready');
let error = null;
try { encode('?'); } catch (e) { error = e; }
if (!(error instanceof KeluError) || error.label !== 'U+003F') throw new Error('KeluError');
const out = [];
const stream = new Blob(['\\u0628\\u0628']).stream().pipeThrough(new TextDecoderStream()).pipeThrough(new KeluEncoderStream());
for await (const chunk of stream) out.push(...chunk);
console.log(JSON.stringify({ bytes: [...bytes], streamed: out }));
`;

test('npm pack, installed offline from the tarball in a fresh folder, imports and converts', { skip }, () => {
  const work = mkdtempSync(join(tmpdir(), 'kelu-codec-package-'));
  try {
    const packed = JSON.parse(execFileSync(npm, ['pack', '--json', '--pack-destination', work],
      { cwd: packageDir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    const files = packed[0].files.map((f) => f.path).sort();
    assert.deepEqual(files, ['README.md', 'kelu_codec.d.ts', 'kelu_codec.js', 'kelu_text.wasm', 'package.json',
      'ready.d.ts', 'ready.js']);
    const app = join(work, 'app');
    execFileSync('mkdir', [app]);
    writeFileSync(join(app, 'package.json'), '{"name": "app", "private": true, "type": "module"}\n');
    execFileSync(npm, ['install', '--offline', '--no-audit', '--no-fund', join(work, packed[0].filename)],
      { cwd: app, stdio: 'ignore' });
    writeFileSync(join(app, 'main.js'), USER_PROGRAM);
    const result = JSON.parse(execFileSync(process.execPath, ['main.js'], { cwd: app, encoding: 'utf8' }));
    assert.deepEqual(result, { bytes: [0x8a, 0x95, 0x7f, 0x96, 0x20, 0x1c, 0x0c], streamed: [0x80, 0x80] });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
