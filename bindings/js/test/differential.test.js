// The package against the native kelu_text library on the same inputs: every
// code point under every policy, every byte and byte pair, random texts cut
// at every point for the incremental classes, and real Arabic text.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import {
  init, encode, decode, encodedLength, KeluEncoder, KeluDecoder, KeluEncoderStream,
  KeluDecoderStream, KeluError,
} from '../kelu_codec.js';
import { runReference, referenceMissing, random } from './reference.js';

const skip = referenceMissing;

before(async () => {
  await init();
});

// The package's answer in the reference's terms.
function packageEncode(text, errors) {
  try {
    return { status: 0, bytes: encode(text, { errors }) };
  } catch (error) {
    if (!(error instanceof KeluError)) throw error;
    return { status: 3, value: error.codePoint, position: error.position, index: error.index,
      end: error.end, endIndex: error.endIndex };
  }
}

function packageDecode(bytes, fatal) {
  try {
    return { status: 0, text: decode(bytes, { fatal }) };
  } catch (error) {
    if (!(error instanceof KeluError)) throw error;
    return { status: error.code === 'KELU_ERR_TRUNCATED_ESCAPE' ? 5 : 3, value: error.value,
      position: error.position, index: error.index, end: error.end, endIndex: error.endIndex };
  }
}

function sameEncoding(ours, theirs, what) {
  assert.equal(ours.status, theirs.status, `${what}: status`);
  if (theirs.status === 0) {
    assert.deepEqual(ours.bytes, theirs.bytes, `${what}: bytes`);
  } else {
    for (const key of ['value', 'position', 'index', 'end', 'endIndex']) {
      assert.equal(ours[key], theirs[key], `${what}: ${key}`);
    }
  }
}

function sameDecoding(ours, theirs, what) {
  assert.equal(ours.status, theirs.status, `${what}: status`);
  if (theirs.status === 0) {
    assert.equal(ours.text, theirs.text, `${what}: text`);
  } else {
    for (const key of ['value', 'position', 'index', 'end', 'endIndex']) {
      assert.equal(ours[key], theirs[key], `${what}: ${key}`);
    }
  }
}

// A quick comparison for the sweeps; the asserts above say what differs.
function sameResult(ours, theirs, output) {
  if (ours.status !== theirs.status) return false;
  if (theirs.status !== 0) {
    return ['value', 'position', 'index', 'end', 'endIndex'].every((key) => ours[key] === theirs[key]);
  }
  const a = ours[output];
  const b = theirs[output];
  if (typeof a === 'string') return a === b;
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

const hex = (c) => `U+${c.toString(16).toUpperCase().padStart(4, '0')}`;

// Every code point, lone surrogates included, each as a text of its own
// between two letters, so that a failure's position and run are checked too.
function everyCodePoint() {
  const texts = [];
  for (let c = 0; c <= 0x10ffff; c += 1) texts.push(`a${String.fromCodePoint(c)}b`);
  return texts;
}

test('every code point under every policy is encoded as the native library does', { skip }, () => {
  const texts = everyCodePoint();
  for (const errors of ['strict', 'fold', 'skip', 'replace']) {
    const theirs = runReference(texts.map((text) => ({ op: 'encode', text, errors })));
    for (let c = 0; c < texts.length; c += 1) {
      const ours = packageEncode(texts[c], errors);
      if (!sameResult(ours, theirs[c], 'bytes')) sameEncoding(ours, theirs[c], `${hex(c)} ${errors}`);
    }
  }
});

test('every byte and every byte pair is decoded as the native library does', { skip }, () => {
  const inputs = [];
  for (let b = 0; b < 256; b += 1) inputs.push(Uint8Array.of(b));
  for (let pair = 0; pair < 65536; pair += 1) inputs.push(Uint8Array.of(pair >> 8, pair & 0xff));
  for (const fatal of [true, false]) {
    const theirs = runReference(inputs.map((bytes) => ({ op: 'decode', bytes, fatal })));
    inputs.forEach((bytes, i) => {
      const ours = packageDecode(bytes, fatal);
      if (!sameResult(ours, theirs[i], 'text')) sameDecoding(ours, theirs[i], `[${[...bytes].join(', ')}] fatal ${fatal}`);
    });
  }
});

// Pieces of text: single-byte characters, escape elements, characters the
// encoding lacks (some with folds), a pair of surrogates and a lone one.
const PIECES = ['a', ' ', '\n', 'ب', 'َ', '؟', 'ۖ', 'ۡ', 'ݐ', 'ࣉ', 'ࢠ', '?', 'ٱ', '٣', 'ک', '€',
  '😀', '\uD800', '\uDC00', 'ﻻ', '\u200F'];

function randomText(rng, length) {
  let text = '';
  while (text.length < length) text += rng.pick(PIECES);
  return text;
}

function randomBytes(rng, length) {
  const out = [];
  while (out.length < length) {
    const r = rng.below(10);
    if (r < 5) out.push(0x41 + rng.below(26));
    else if (r < 8) out.push(0x1c, 1 + rng.below(227));
    else if (r < 9) out.push(0x1c);
    else out.push(rng.below(256));
  }
  return Uint8Array.from(out);
}

test('KeluEncoder with {stream: true}, cut at every code unit, gives the whole text\'s bytes', { skip }, () => {
  const rng = random(29);
  const texts = Array.from({ length: 60 }, () => randomText(rng, 40));
  for (const errors of ['fold', 'replace', 'skip', 'strict']) {
    const theirs = runReference(texts.map((text) => ({ op: 'encode', text, errors })));
    texts.forEach((text, t) => {
      for (let cut = 0; cut <= text.length; cut += 1) {
        const encoder = new KeluEncoder({ errors });
        let ours;
        try {
          const first = encoder.encode(text.slice(0, cut), { stream: true });
          const rest = encoder.encode(text.slice(cut));
          ours = { status: 0, bytes: Uint8Array.from([...first, ...rest]) };
        } catch (error) {
          if (!(error instanceof KeluError)) throw error;
          ours = { status: 3, value: error.codePoint, position: error.position, index: error.index,
            end: error.end, endIndex: error.endIndex };
        }
        if (ours.status === 0 && theirs[t].status === 0) {
          assert.deepEqual(ours.bytes, theirs[t].bytes, `${errors} text ${t} cut ${cut}`);
        } else {
          // A failure is the same character; a cut before it may leave its
          // run's end at the cut.
          assert.equal(ours.status, theirs[t].status, `${errors} text ${t} cut ${cut}`);
          assert.equal(ours.value, theirs[t].value, `${errors} text ${t} cut ${cut}`);
          assert.equal(ours.position, theirs[t].position, `${errors} text ${t} cut ${cut}`);
          assert.equal(ours.index, theirs[t].index, `${errors} text ${t} cut ${cut}`);
        }
      }
    });
  }
});

test('KeluDecoder with {stream: true}, cut at every byte, gives the whole input\'s text', { skip }, () => {
  const rng = random(24);
  const inputs = Array.from({ length: 100 }, () => randomBytes(rng, 40));
  for (const fatal of [false, true]) {
    const theirs = runReference(inputs.map((bytes) => ({ op: 'decode', bytes, fatal })));
    inputs.forEach((bytes, t) => {
      for (let cut = 0; cut <= bytes.length; cut += 1) {
        const decoder = new KeluDecoder({ fatal });
        let ours;
        try {
          ours = { status: 0, text: decoder.decode(bytes.subarray(0, cut), { stream: true }) + decoder.decode(bytes.subarray(cut)) };
        } catch (error) {
          if (!(error instanceof KeluError)) throw error;
          ours = { status: error.code === 'KELU_ERR_TRUNCATED_ESCAPE' ? 5 : 3, value: error.value,
            position: error.position, index: error.index, end: error.end, endIndex: error.endIndex };
        }
        sameDecoding(ours, theirs[t], `fatal ${fatal} input ${t} cut ${cut}`);
      }
    });
  }
});

async function collect(readable) {
  const chunks = [];
  for await (const chunk of readable) chunks.push(chunk);
  return chunks;
}

function streamOf(chunks) {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

test('the TransformStream classes over random chunks give the whole text\'s result', { skip }, async () => {
  const rng = random(18);
  const texts = Array.from({ length: 40 }, () => randomText(rng, 200));
  const theirs = runReference(texts.map((text) => ({ op: 'encode', text, errors: 'replace' })));
  for (let t = 0; t < texts.length; t += 1) {
    const chunks = [];
    for (let at = 0; at < texts[t].length;) {
      const size = 1 + rng.below(9);
      chunks.push(texts[t].slice(at, at + size));
      at += size;
    }
    const encoded = (await collect(streamOf(chunks).pipeThrough(new KeluEncoderStream({ errors: 'replace' }))));
    const bytes = Uint8Array.from(encoded.flatMap((c) => [...c]));
    assert.deepEqual(bytes, theirs[t].bytes, `text ${t}`);
    const pieces = [];
    for (let at = 0; at < bytes.length;) {
      const size = 1 + rng.below(7);
      pieces.push(bytes.slice(at, at + size));
      at += size;
    }
    const decoded = (await collect(streamOf(pieces).pipeThrough(new KeluDecoderStream({ fatal: true })))).join('');
    assert.equal(decoded, decode(theirs[t].bytes, { fatal: true }), `text ${t} back`);
  }
});

const DICTIONARY = '/usr/share/hunspell/ar.dic';

test('real Arabic text: the words of the Arabic dictionary', {
  skip: skip || (!existsSync(DICTIONARY) && `${DICTIONARY} not found (Debian: hunspell-ar)`),
}, () => {
  const words = readFileSync(DICTIONARY, 'utf8').split('\n').slice(1)
    .map((line) => line.split('/')[0].trim()).filter((w) => w.length > 0);
  const text = words.join(' ');
  const requests = [];
  for (const errors of ['strict', 'fold', 'skip', 'replace']) requests.push({ op: 'encode', text, errors });
  const theirs = runReference(requests);
  for (const [i, errors] of ['strict', 'fold', 'skip', 'replace'].entries()) {
    sameEncoding(packageEncode(text, errors), theirs[i], `dictionary ${errors}`);
    if (theirs[i].status === 0) {
      assert.equal(encodedLength(text, { errors }), theirs[i].bytes.length);
      const [back] = runReference([{ op: 'decode', bytes: theirs[i].bytes, fatal: true }]);
      assert.equal(decode(theirs[i].bytes, { fatal: true }), back.text);
    }
  }
});
