// The package's speed, side by side in one run: 1 MB of Arabic prose and of
// annotated text (kelu_bench's own generated corpora), encoded and decoded
// whole and in 50-character calls, against TextEncoder/TextDecoder on the
// same text's UTF-8 and against a plain JavaScript table codec written for
// this benchmark (its table is read from the package at start, so the map is
// still written only once). Also measured, as the floors of the package's
// own way in and out of WebAssembly memory: copying the string's UTF-16 code
// units into a buffer, and building a string from UTF-16 code units.
//
//   node bindings/js/bench/bench.js [--quick]
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { init, encode, decode, characterInfo } from '../kelu_codec.js';

const root = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
const corpusTool = process.env.KELU_BENCH_CORPUS ?? join(root, 'build/default/bin/kelu_bench_corpus');
const quick = process.argv.includes('--quick');
const MIN_SECONDS = quick ? 0.05 : 0.4;
const RUNS = quick ? 2 : 7;
const SIZE = 1_000_000;
const CALL_CHARS = 50;

await init();

// --- The plain JavaScript table codec --------------------------------------------

const encodeTable = new Uint16Array(0x900); // 0: none; < 0x100: one byte; else 0x1C00 | index
const decodeSingle = new Uint16Array(256);
const decodeEscape = new Uint16Array(256);
for (let c = 0; c < 0x900; c += 1) {
  if (characterInfo(c).encodedSize === 0) continue;
  const bytes = encode(String.fromCharCode(c));
  if (bytes.length === 1) {
    encodeTable[c] = bytes[0];
    decodeSingle[bytes[0]] = c;
  } else {
    encodeTable[c] = 0x1c00 | bytes[1];
    decodeEscape[bytes[1]] = c;
  }
}

function tableEncode(text) {
  const out = new Uint8Array(text.length * 2);
  let j = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    const e = c < 0x900 ? encodeTable[c] : 0;
    if (e === 0) throw new TypeError(`no encoding for U+${c.toString(16)}`);
    if (e < 0x100) {
      out[j++] = e;
    } else {
      out[j++] = 0x1c;
      out[j++] = e & 0xff;
    }
  }
  return out.slice(0, j);
}

function tableDecode(bytes) {
  const units = new Uint16Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i += 1) {
    const b = bytes[i];
    const c = b === 0x1c ? decodeEscape[bytes[++i]] : decodeSingle[b];
    if (c === 0 || i >= bytes.length) throw new TypeError(`bytes at ${i} do not decode`);
    units[n++] = c;
  }
  let text = '';
  for (let at = 0; at < n; at += 4096) text += String.fromCharCode.apply(null, units.subarray(at, Math.min(n, at + 4096)));
  return text;
}

// --- Measuring --------------------------------------------------------------------

let sink = 0;

// The best of RUNS runs of at least MIN_SECONDS each: seconds per call of fn.
function measure(fn) {
  let best = Infinity;
  for (let run = 0; run < RUNS; run += 1) {
    let calls = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    do {
      sink ^= fn() | 0;
      calls += 1;
      elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    } while (elapsed < MIN_SECONDS);
    best = Math.min(best, elapsed / calls);
  }
  return best;
}

function corpus(name) {
  if (!existsSync(corpusTool)) {
    console.error(`bench.js: ${corpusTool} not found (cmake --build build/default --target kelu_bench_corpus)`);
    process.exit(2);
  }
  return execFileSync(corpusTool, [name, String(SIZE)], { maxBuffer: 1 << 26 }).toString('utf8');
}

// Cuts the text into pieces of CALL_CHARS characters, as many as in 1 MB.
function pieces(text) {
  const out = [];
  for (let at = 0; at + CALL_CHARS <= text.length; at += CALL_CHARS) out.push(text.slice(at, at + CALL_CHARS));
  return out;
}

function perCall(list, fn) {
  let i = 0;
  return () => fn(list[i++ % list.length]).length;
}

const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder();
const rows = [];

for (const name of ['arabic', 'annotated']) {
  const text = corpus(name);
  const chars = text.length;
  const bytes = encode(text);
  const utf8 = utf8Encoder.encode(text);
  if (tableDecode(tableEncode(text)) !== text || decode(bytes) !== text) throw new Error('the codecs disagree');
  const scratch = new ArrayBuffer(text.length * 2);
  const units = new Uint16Array(scratch);
  for (let i = 0; i < text.length; i += 1) units[i] = text.charCodeAt(i);
  const utf16Decoder = new TextDecoder('utf-16le');
  const textPieces = pieces(text);
  const bytePieces = textPieces.map((p) => encode(p));
  const utf8Pieces = textPieces.map((p) => utf8Encoder.encode(p));
  const bulk = (fn) => chars / measure(fn) / 1e9; // G characters per second
  const call = (fn) => measure(fn) * 1e6; // microseconds per call
  const row = {
    name,
    chars,
    utf8: utf8.length,
    kelu: bytes.length,
    encode: {
      kelu: bulk(() => encode(text).length),
      table: bulk(() => tableEncode(text).length),
      platform: bulk(() => utf8Encoder.encode(text).length),
      floor: bulk(() => Buffer.from(scratch).write(text, 'utf16le')),
    },
    decode: {
      kelu: bulk(() => decode(bytes).length),
      table: bulk(() => tableDecode(bytes).length),
      platform: bulk(() => utf8Decoder.decode(utf8).length),
    },
    call: {
      keluEncode: call(perCall(textPieces, encode)),
      tableEncode: call(perCall(textPieces, tableEncode)),
      platformEncode: call(perCall(textPieces, (p) => utf8Encoder.encode(p))),
      keluDecode: call(perCall(bytePieces, decode)),
      tableDecode: call(perCall(bytePieces, tableDecode)),
      platformDecode: call(perCall(utf8Pieces, (p) => utf8Decoder.decode(p))),
    },
  };
  row.decode.floor = bulk(() => utf16Decoder.decode(units).length);
  rows.push(row);
}

const g = (x) => x.toFixed(2);
const r = (a, b) => `${(a / b).toFixed(2)}x`;
const us = (x) => x.toFixed(2);

console.log(`Node ${process.version}, ${RUNS} runs of at least ${MIN_SECONDS} s each, best run shown${sink === 0.5 ? '' : ''}.`);
console.log('');
console.log('| corpus | direction | kelu-codec (G chars/s) | plain JS table | TextEncoder/TextDecoder | floor | kelu vs table | kelu vs platform |');
console.log('|---|---|---|---|---|---|---|---|');
for (const row of rows) {
  for (const dir of ['encode', 'decode']) {
    const m = row[dir];
    console.log(`| ${row.name} (${row.chars.toLocaleString('en')} chars, UTF-8 ${row.utf8.toLocaleString('en')} B, kelu ${row.kelu.toLocaleString('en')} B) | ${dir} | ${g(m.kelu)} | ${g(m.table)} | ${g(m.platform)} | ${g(m.floor)} | ${r(m.kelu, m.table)} | ${r(m.kelu, m.platform)} |`);
  }
}
console.log('');
console.log(`| corpus | ${CALL_CHARS}-char calls (us per call) | kelu-codec | plain JS table | TextEncoder/TextDecoder |`);
console.log('|---|---|---|---|---|');
for (const row of rows) {
  console.log(`| ${row.name} | encode | ${us(row.call.keluEncode)} | ${us(row.call.tableEncode)} | ${us(row.call.platformEncode)} |`);
  console.log(`| ${row.name} | decode | ${us(row.call.keluDecode)} | ${us(row.call.tableDecode)} | ${us(row.call.platformDecode)} |`);
}
console.log('');
console.log('floor: encode = the string\'s UTF-16 code units copied into a buffer (how the package moves it into');
console.log('       WebAssembly memory); decode = a string built from UTF-16 code units (TextDecoder utf-16le), as the');
console.log('       package builds its result.');
