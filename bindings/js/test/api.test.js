// The package's own behaviour: what a JavaScript caller meets beyond the
// conversions themselves (those are held to the native library in
// differential.test.js): the TextEncoder/TextDecoder shape, the errors and
// their positions, conversion into a caller's buffer, the incremental state,
// the loading.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as kelu from '../kelu_codec.js';

const {
  init, encode, encodeInto, encodedLength, encodable, firstUnencodable, decode, characterInfo,
  libraryVersion, KeluEncoder, KeluDecoder, KeluError,
} = kelu;

before(async () => {
  await init();
});

const bytesOf = (...b) => Uint8Array.from(b);

function thrown(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
}

test('encode and decode: single bytes, escape elements, the question marks', () => {
  const cases = [
    ['Hi', bytesOf(0x48, 0x69)],
    ['\u0627\u0644', bytesOf(0x7f, 0x95)],
    ['\u061F', bytesOf(0x3f)],
    ['\u06E6', bytesOf(0x1c, 0x1c)],
    ['\u08C8\u0610', bytesOf(0x1c, 0xe3, 0x1c, 0x01)],
    ['', bytesOf()],
  ];
  for (const [text, bytes] of cases) {
    assert.deepEqual(encode(text), bytes, text);
    assert.equal(decode(bytes), text);
    assert.equal(encodedLength(text), bytes.length);
  }
});

test('a text far above the core\'s 1 MiB block converts whole', () => {
  const text = '\u0628\u06E1 '.repeat(1_000_000);
  const bytes = encode(text);
  assert.equal(bytes.length, 4_000_000);
  assert.equal(decode(bytes), text);
});

test('strict: a KeluError (a TypeError) with positions in code units and code points', () => {
  const cases = [
    // text, position, index, end, endIndex, code point, label
    ['ab?', 2, 2, 3, 3, 0x3f, 'U+003F'],
    ['ab\u{1F600}?c', 2, 2, 5, 4, 0x1f600, 'U+1F600'],
    ['\u{1F600}\u0671x\u0671', 0, 0, 3, 2, 0x1f600, 'U+1F600'],
    ['a\uD800b', 1, 1, 2, 2, 0xd800, 'U+D800'],
    ['\u0628\uDC00\uD800', 1, 1, 3, 3, 0xdc00, 'U+DC00'],
  ];
  for (const [text, position, index, end, endIndex, codePoint, label] of cases) {
    for (const fn of [() => encode(text), () => encodedLength(text), () => new KeluEncoder().encode(text)]) {
      const error = thrown(fn);
      assert.ok(error instanceof KeluError && error instanceof TypeError, label);
      assert.equal(error.name, 'KeluError');
      assert.deepEqual(
        [error.position, error.index, error.end, error.endIndex, error.codePoint, error.label],
        [position, index, end, endIndex, codePoint, label], text);
      assert.equal(error.character, String.fromCodePoint(codePoint));
      assert.match(error.message, new RegExp(label.replace('+', '\\+')));
    }
    assert.deepEqual(firstUnencodable(text),
      { position, index, end, endIndex, codePoint, character: String.fromCodePoint(codePoint), label });
    assert.equal(encodable(text), false);
  }
  assert.equal(encodable('\u0633\u0644\u0627\u0645 \u06D6'), true);
  assert.equal(firstUnencodable('abc'), null);
});

test('the policies: fold, skip, replace with the default and a chosen character', () => {
  const text = 'a?\u0671\u{1F600}\uD800b';
  assert.deepEqual(encode(text, { errors: 'skip' }), encode('ab'));
  assert.deepEqual(encode(text, { errors: 'replace' }), encode('a\u061F\u061F\u061F\u061Fb'));
  assert.deepEqual(encode(text, { errors: 'replace', replacement: '\u0640' }), encode('a\u0640\u0640\u0640\u0640b'));
  assert.equal(thrown(() => encode(text, { errors: 'fold' })).codePoint, 0x1f600);
  assert.deepEqual(encode('a?\u0671\u0663', { errors: 'fold' }), encode('a\u061F\u06273'));
  assert.equal(encodedLength(text, { errors: 'skip' }), 2);
  assert.ok(thrown(() => encode('a', { errors: 'ignore' })) instanceof RangeError);
  assert.ok(thrown(() => encode('a', { errors: 'replace', replacement: 'ab' })) instanceof RangeError);
  assert.ok(thrown(() => encode('a?', { errors: 'replace', replacement: '\u0671' })) instanceof RangeError);
});

test('encodeInto fills the target with whole characters and says what it read', () => {
  const cases = [
    // text, target size, read, written
    ['a\u06D6b', 4, 3, 4],
    ['a\u06D6b', 3, 2, 3],
    ['a\u06D6b', 2, 1, 1],
    ['a\u06D6b', 0, 0, 0],
    ['\u0628\u{1F600}c', 9, 4, 2, 'skip'],
    ['x\uD800y', 2, 2, 2, 'replace'],
  ];
  for (const [text, size, read, written, errors] of cases) {
    const target = new Uint8Array(size + 4).fill(0xee);
    const result = encodeInto(text, target.subarray(0, size), { errors });
    assert.deepEqual(result, { read, written }, `${JSON.stringify(text)} into ${size}`);
    assert.deepEqual(target.subarray(0, written), encode(text.slice(0, read), { errors }));
    assert.ok(target.subarray(written).every((b) => b === 0xee), 'nothing written past `written`');
  }
  assert.throws(() => encodeInto('?', new Uint8Array(4)), KeluError);
  assert.throws(() => encodeInto('a', [0, 0]), TypeError);
});

test('decode: every kind of BufferSource; U+FFFD unless fatal; the failure\'s bytes', () => {
  const bytes = bytesOf(0x7f, 0x95, 0x1c, 0x1c);
  const padded = new Uint8Array(8);
  padded.set(bytes, 3);
  for (const input of [bytes, bytes.buffer, new DataView(padded.buffer, 3, 4), padded.subarray(3, 7),
    new Uint16Array(padded.buffer.slice(3, 7))]) {
    assert.equal(decode(input), '\u0627\u0644\u06E6');
  }
  assert.equal(decode(), '');
  const cases = [
    // bytes, without fatal, code, position, index, value, label
    [[0x41, 0xbc, 0x42], 'A\uFFFDB', 'KELU_ERR_INVALID_INPUT', 1, 1, 0xbc, '0xBC'],
    [[0x41, 0x1c, 0xe5, 0x42], 'A\uFFFDB', 'KELU_ERR_INVALID_INPUT', 1, 1, 0x1ce5, '0x1C 0xE5'],
    [[0x1c, 0x1c, 0x1c], '\u06E6\uFFFD', 'KELU_ERR_TRUNCATED_ESCAPE', 2, 1, 0x1c, '0x1C'],
    [[0x00], '\uFFFD', 'KELU_ERR_INVALID_INPUT', 0, 0, 0, '0x00'],
  ];
  for (const [input, replaced, code, position, index, value, label] of cases) {
    assert.equal(decode(Uint8Array.from(input)), replaced);
    const error = thrown(() => decode(Uint8Array.from(input), { fatal: true }));
    assert.ok(error instanceof KeluError && error instanceof TypeError);
    assert.deepEqual([error.code, error.position, error.index, error.value, error.label],
      [code, position, index, value, label], label);
    assert.deepEqual(error.bytes, Uint8Array.from(input.slice(position, position + (value > 0xff ? 2 : 1))));
  }
  assert.throws(() => decode('text'), TypeError);
});

test('KeluEncoder and KeluDecoder have the shape of TextEncoder and TextDecoder', () => {
  const encoder = new KeluEncoder();
  assert.equal(encoder.encoding, 'kelu');
  assert.equal(encoder.errors, 'strict');
  assert.deepEqual(encoder.encodeInto('ab', new Uint8Array(1)), { read: 1, written: 1 });
  for (const decoder of [new KeluDecoder(), new KeluDecoder('kelu'), new KeluDecoder('KELU', { fatal: true })]) {
    assert.equal(decoder.encoding, 'kelu');
    assert.equal(decoder.ignoreBOM, false);
  }
  assert.equal(new KeluDecoder({ fatal: true }).fatal, true);
  assert.equal(new KeluDecoder().fatal, false);
  assert.throws(() => new KeluDecoder('utf-8'), RangeError);
});

test('{stream: true} carries a split surrogate pair and a split escape element', () => {
  const encoder = new KeluEncoder({ errors: 'replace' });
  assert.deepEqual(encoder.encode('a\uD83D', { stream: true }), bytesOf(0x61));
  assert.deepEqual(encoder.encode('\uDE00b'), bytesOf(0x3f, 0x62));
  // Without stream, a held high surrogate is judged at once: alone.
  assert.deepEqual(encoder.encode('\uD83D', { stream: true }), bytesOf());
  assert.deepEqual(encoder.encode(''), bytesOf(0x3f));

  const strict = new KeluEncoder();
  strict.encode('\u0628\u0628', { stream: true });
  strict.encode('\uD83D', { stream: true });
  const error = thrown(() => strict.encode('\uDE00'));
  assert.deepEqual([error.position, error.index, error.codePoint], [2, 2, 0x1f600]);
  // After a failure the encoder starts anew.
  assert.deepEqual(strict.encode('b'), bytesOf(0x62));

  const decoder = new KeluDecoder({ fatal: true });
  assert.equal(decoder.decode(bytesOf(0x41, 0x1c), { stream: true }), 'A');
  assert.equal(decoder.decode(bytesOf(0x1c, 0x42), { stream: true }), '\u06E6B');
  const truncated = thrown(() => decoder.decode(bytesOf(0x1c)));
  assert.deepEqual([truncated.code, truncated.position, truncated.index], ['KELU_ERR_TRUNCATED_ESCAPE', 4, 3]);
  assert.equal(decoder.decode(bytesOf(0x43)), 'C');
  assert.equal(new KeluDecoder().decode(bytesOf(0x41, 0x1c)), 'A\uFFFD');
});

test('any number of encoders and decoders alive at once, each holding half an element', () => {
  const count = 10000;
  const encoders = [];
  const decoders = [];
  for (let i = 0; i < count; ++i) {
    const encoder = new KeluEncoder({ errors: 'replace' });
    assert.deepEqual(encoder.encode('\uD83D', { stream: true }), bytesOf());
    encoders.push(encoder);
    const decoder = new KeluDecoder({ fatal: true });
    assert.equal(decoder.decode(bytesOf(0x1c), { stream: true }), '');
    decoders.push(decoder);
  }
  for (let i = 0; i < count; ++i) {
    assert.deepEqual(encoders[i].encode('\uDE00'), bytesOf(0x3f));
    assert.equal(decoders[i].decode(bytesOf(0x1c)), '\u06E6');
  }
});

test('characterInfo: label, encoded size and fold', () => {
  assert.deepEqual(characterInfo(0x0627), { codePoint: 0x0627, label: 'U+0627', encodedSize: 1, fold: null });
  assert.deepEqual(characterInfo(0x06e6), { codePoint: 0x06e6, label: 'U+06E6', encodedSize: 2, fold: null });
  assert.deepEqual(characterInfo(0x0671).fold, { text: '\u0627', reason: 'letter' });
  assert.deepEqual(characterInfo(0x200f).fold, { text: '', reason: 'format' });
  assert.equal(characterInfo(0x1f600).encodedSize, 0);
  assert.equal(characterInfo(0x110000).label, 'U+110000');
  assert.equal(libraryVersion(), '1.0.0');
});

test('init: once, from the module beside the package or from given bytes; nothing before it', async () => {
  assert.equal(init(), init());
  const fresh = await import(`../kelu_codec.js?fresh=${Date.now()}`);
  assert.throws(() => fresh.encode('a'), /await init\(\)/);
  await fresh.init(readFileSync(new URL('../kelu_text.wasm', import.meta.url)));
  assert.deepEqual(fresh.encode('a'), bytesOf(0x61));
  const other = await import(`../kelu_codec.js?module=${Date.now()}`);
  await other.init(await WebAssembly.compile(readFileSync(new URL('../kelu_text.wasm', import.meta.url))));
  assert.equal(other.decode(bytesOf(0x7f)), '\u0627');
  const bad = await import(`../kelu_codec.js?bad=${Date.now()}`);
  await assert.rejects(bad.init(new URL('./missing.wasm', import.meta.url)), /ENOENT/);
});
