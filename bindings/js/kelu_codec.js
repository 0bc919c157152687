// kelu-codec: text to and from the kelu byte encoding in JavaScript, shaped
// like the platform's TextEncoder and TextDecoder. Every conversion runs in
// WebAssembly built from the kelu_text library (kelu_text.wasm, beside this
// module); this file only moves strings and bytes in and out of its memory
// and turns its failure records into KeluError.

// --- Constants of kelu_text.h ---------------------------------------------
const OK = 0;
const ERR_ARGUMENT = 1;
const ERR_NO_MEMORY = 2;
const ERR_INVALID_INPUT = 3;
const ERR_TRUNCATED_ESCAPE = 5;
const OUTPUT_FULL = 18;
const UTF16 = 2;
const MORE = 1;
const FALLBACK = { error: 0, skip: 1, replace: 2 };
const DECODE_STRICT = 0;
const DECODE_REPLACE = 1;

const STATUS_CODES = {
  [ERR_ARGUMENT]: 'KELU_ERR_ARGUMENT',
  [ERR_NO_MEMORY]: 'KELU_ERR_NO_MEMORY',
  [ERR_INVALID_INPUT]: 'KELU_ERR_INVALID_INPUT',
  [ERR_TRUNCATED_ESCAPE]: 'KELU_ERR_TRUNCATED_ESCAPE',
};

// Offsets of the records on wasm32, pinned by wasm_layout.c.
const FAILURE = {
  status: 0, value: 4, position: 8, index: 16, end: 24, endIndex: 32,
  bytes: 40, byteCount: 44, label: 45, message: 56, size: 256,
};
const POLICY = { fold: 0, fallback: 1, replacement: 4, size: 16 };
const FOLD_ROW = { from: 0, reason: 4, to: 8, toLength: 12, size: 16 };

// The control block: one failure record, one policy, the read and written
// counts, one fold row and a label, allocated once at init.
const CONTROL = {
  failure: 0,
  policy: FAILURE.size,
  read: FAILURE.size + POLICY.size,
  written: FAILURE.size + POLICY.size + 4,
  fold: FAILURE.size + POLICY.size + 8,
  label: FAILURE.size + POLICY.size + 8 + FOLD_ROW.size,
  size: FAILURE.size + POLICY.size + 8 + FOLD_ROW.size + 16,
};

// Buffers above this size are given back after the call, so that one large
// text does not keep its memory for the 50-character calls that follow.
const KEEP_BYTES = 1 << 20;

const utf8Decoder = new TextDecoder('utf-8');
const utf16Decoder = new TextDecoder('utf-16le');

let wasm = null; // the module's exports after init
let loading = null;
let heap = null; // a Uint8Array over the module's memory, renewed after growth
let control = 0;
const buffers = { input: { ptr: 0, size: 0 }, output: { ptr: 0, size: 0 } };

// --- Loading ------------------------------------------------------------------

async function wasmBytes(source) {
  if (source instanceof URL || typeof source === 'string') {
    const url = new URL(source, import.meta.url);
    if (url.protocol === 'file:') {
      const { readFile } = await import('node:fs/promises');
      return readFile(url);
    }
    source = await fetch(url);
  }
  if (typeof Response !== 'undefined' && source instanceof Response) {
    if (!source.ok) throw new Error(`kelu-codec: could not load ${source.url}: HTTP ${source.status}`);
    return source.arrayBuffer();
  }
  return source;
}

// Every import the module names is answered by a function that throws: the
// library calls out only on its way to a stop (running out of memory past
// what the module can grow to), and then says why through fd_write, which
// becomes the message of the error thrown.
function importsFor(module, memory) {
  const imports = {};
  for (const { module: from, name } of WebAssembly.Module.imports(module)) {
    imports[from] ??= {};
    imports[from][name] = (fd, iovs, count) => {
      let said = '';
      const buffer = memory();
      if (name === 'fd_write' && buffer !== null) {
        const view = new DataView(buffer);
        for (let i = 0; i < count; i += 1) {
          const at = view.getUint32(iovs + 8 * i, true);
          said += utf8Decoder.decode(new Uint8Array(buffer, at, view.getUint32(iovs + 8 * i + 4, true)));
        }
      }
      throw new Error(`kelu-codec: the module stopped${said ? `: ${said.trim()}` : ` (it called ${from}.${name})`}`);
    };
  }
  return imports;
}

/**
 * Loads the WebAssembly module, once. `source` may be a URL (by default
 * kelu_text.wasm beside this module), a Response, the module's bytes or a
 * WebAssembly.Module.
 */
export function init(source) {
  loading ??= (async () => {
    let module = source instanceof WebAssembly.Module ? source : null;
    if (module === null) {
      const bytes = await wasmBytes(source ?? new URL('./kelu_text.wasm', import.meta.url));
      module = await WebAssembly.compile(bytes);
    }
    let exports = null;
    const instance = await WebAssembly.instantiate(module, importsFor(module, () => exports?.memory.buffer ?? null));
    exports = instance.exports;
    exports._initialize?.();
    control = exports.malloc(CONTROL.size);
    if (control === 0) throw new Error('kelu-codec: no memory for the control block');
    wasm = exports;
    refresh();
  })();
  loading.catch(() => {
    loading = null;
  });
  return loading;
}

function ready() {
  if (wasm === null) throw new Error('kelu-codec: call `await init()` before converting');
  return wasm;
}

function refresh() {
  if (heap === null || heap.buffer !== wasm.memory.buffer) heap = new Uint8Array(wasm.memory.buffer);
  return heap;
}

function u32(offset) {
  const h = refresh();
  return (h[offset] | (h[offset + 1] << 8) | (h[offset + 2] << 16) | (h[offset + 3] << 24)) >>> 0;
}

function setU32(offset, value) {
  const h = refresh();
  h[offset] = value & 0xff;
  h[offset + 1] = (value >>> 8) & 0xff;
  h[offset + 2] = (value >>> 16) & 0xff;
  h[offset + 3] = (value >>> 24) & 0xff;
}

// A 64-bit count as a Number (counts here stay far below 2^53).
function u64(offset) {
  return u32(offset) + u32(offset + 4) * 0x100000000;
}

function ascii(offset, limit) {
  const h = refresh();
  let end = offset;
  while (end < offset + limit && h[end] !== 0) end += 1;
  return String.fromCharCode(...h.subarray(offset, end));
}

// A buffer of at least `size` bytes in the module's memory.
function reserve(which, size) {
  const buffer = buffers[which];
  if (buffer.size < size || buffer.size > Math.max(KEEP_BYTES, 4 * size)) {
    if (buffer.ptr !== 0) wasm.free(buffer.ptr);
    buffer.ptr = 0;
    buffer.size = 0;
    const want = Math.max(size, 256);
    const ptr = wasm.malloc(want);
    if (ptr === 0) throw new RangeError(`kelu-codec: no memory for ${want} bytes`);
    buffer.ptr = ptr;
    buffer.size = want;
  }
  refresh();
  return buffer.ptr;
}

function release(which) {
  const buffer = buffers[which];
  if (buffer.size > KEEP_BYTES) {
    wasm.free(buffer.ptr);
    buffer.ptr = 0;
    buffer.size = 0;
  }
}

// --- Text in -------------------------------------------------------------------

// Text goes into the module as UTF-16, a JavaScript string's own code units,
// and comes out as UTF-16 too: the library then reports positions in the
// string's code units, takes each lone surrogate as itself, and the string is
// built from the units without a UTF-8 step (which, for Arabic, costs the
// platform's UTF-8 decoder more than the conversion itself).
// Node's Buffer copies a string's units in one step; elsewhere a loop does.
const NodeBuffer = typeof globalThis.Buffer === 'function' && typeof globalThis.Buffer.from === 'function'
  ? globalThis.Buffer
  : null;
const SHORT = 32;

function putText(text) {
  const ptr = reserve('input', text.length * 2);
  if (NodeBuffer !== null && text.length > SHORT) {
    NodeBuffer.from(heap.buffer, ptr, text.length * 2).write(text, 'utf16le');
  } else {
    const units = new Uint16Array(heap.buffer, ptr, text.length);
    for (let i = 0; i < text.length; i += 1) units[i] = text.charCodeAt(i);
  }
  return ptr;
}

// The string of `count` UTF-16 code units at `ptr`.
function takeText(ptr, count) {
  const units = new Uint16Array(refresh().buffer, ptr, count);
  return count <= SHORT ? String.fromCharCode.apply(null, units) : utf16Decoder.decode(units);
}

function putBytes(input) {
  const bytes = asBytes(input);
  const ptr = reserve('input', bytes.length);
  heap.set(bytes, ptr);
  return [ptr, bytes.length];
}

function asBytes(input) {
  if (input === undefined) return new Uint8Array(0);
  if (input instanceof Uint8Array) return input;
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  if (input instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && input instanceof SharedArrayBuffer)) {
    return new Uint8Array(input);
  }
  throw new TypeError('kelu-codec: expected an ArrayBuffer, a typed array or a DataView');
}

// --- Policies ------------------------------------------------------------------

const ENCODE_ERRORS = ['strict', 'fold', 'skip', 'replace'];

function encodePolicy(options = {}) {
  const errors = options.errors ?? 'strict';
  if (!ENCODE_ERRORS.includes(errors)) {
    throw new RangeError(`kelu-codec: errors must be one of ${ENCODE_ERRORS.join(', ')}, not ${String(errors)}`);
  }
  let replacement = 0;
  if (options.replacement !== undefined) {
    const r = String(options.replacement);
    replacement = r.codePointAt(0) ?? 0;
    if (r.length === 0 || String.fromCodePoint(replacement) !== r) {
      throw new RangeError('kelu-codec: replacement must be one character');
    }
  }
  return {
    errors,
    fold: errors === 'fold' ? 1 : 0,
    fallback: errors === 'skip' ? FALLBACK.skip : errors === 'replace' ? FALLBACK.replace : FALLBACK.error,
    replacement,
  };
}

// Writes the policy into the control block and returns its address.
function writePolicy(policy) {
  const at = control + CONTROL.policy;
  const h = refresh();
  h.fill(0, at, at + POLICY.size);
  h[at + POLICY.fold] = policy.fold;
  h[at + POLICY.fallback] = policy.fallback;
  setU32(at + POLICY.replacement, policy.replacement);
  return at;
}

function decodeErrors(options = {}) {
  return options.fatal ? DECODE_STRICT : DECODE_REPLACE;
}

// --- Failures ------------------------------------------------------------------

/**
 * A conversion that failed: a character the encoding lacks (encoding) or
 * bytes that do not decode (decoding). A TypeError, as TextDecoder's fatal
 * error is.
 */
export class KeluError extends TypeError {
  constructor(message, details) {
    super(message);
    this.name = 'KeluError';
    Object.assign(this, details);
  }
}

function failureRecord() {
  const at = control + CONTROL.failure;
  const h = refresh();
  const count = h[at + FAILURE.byteCount];
  return {
    status: u32(at + FAILURE.status) | 0,
    value: u32(at + FAILURE.value),
    position: u64(at + FAILURE.position),
    index: u64(at + FAILURE.index),
    end: u64(at + FAILURE.end),
    endIndex: u64(at + FAILURE.endIndex),
    bytes: h.slice(at + FAILURE.bytes, at + FAILURE.bytes + Math.min(count, 4)),
    label: ascii(at + FAILURE.label, 11),
    message: ascii(at + FAILURE.message, 200),
  };
}

function characterOf(value) {
  return value <= 0x10ffff ? String.fromCodePoint(value) : '';
}

function encodeFailure() {
  const f = failureRecord();
  if (f.status === ERR_NO_MEMORY) return new RangeError('kelu-codec: out of memory');
  // A replacement character the encoding lacks is the one argument the
  // library can refuse here.
  if (f.status !== ERR_INVALID_INPUT) return new RangeError(`kelu-codec: ${f.message}`);
  const { position, end } = f;
  const character = characterOf(f.value);
  const shown = character !== '' && f.value >= 0x20 && (f.value < 0xd800 || f.value > 0xdfff) ? ` '${character}'` : '';
  return new KeluError(
    `kelu-codec: ${f.label}${shown} has no encoding (code point ${f.index}, code unit ${position})`,
    {
      code: STATUS_CODES[f.status],
      position,
      index: f.index,
      end,
      endIndex: f.endIndex,
      codePoint: f.value,
      character,
      label: f.label,
    },
  );
}

function decodeFailure() {
  const f = failureRecord();
  if (f.status === ERR_NO_MEMORY) return new RangeError('kelu-codec: out of memory');
  const what = f.status === ERR_TRUNCATED_ESCAPE ? 'the input ends after the escape byte' : `${f.label} does not decode`;
  return new KeluError(`kelu-codec: ${what} (element ${f.index}, byte ${f.position})`, {
    code: STATUS_CODES[f.status] ?? `status ${f.status}`,
    position: f.position,
    index: f.index,
    end: f.end,
    endIndex: f.endIndex,
    value: f.value,
    bytes: f.bytes,
    label: f.label,
  });
}

// --- Whole texts -----------------------------------------------------------------

/**
 * The text in the byte encoding. `errors`: "strict" (the default: throws a
 * KeluError at the first character the encoding lacks), "fold" (the fold
 * table, then strict), "skip" or "replace" (with `replacement`, by default
 * U+061F ARABIC QUESTION MARK).
 */
export function encode(text = '', options) {
  const x = ready();
  text = String(text);
  const policyPtr = writePolicy(encodePolicy(options));
  const ptr = putText(text);
  const capacity = x.kelu_text_max_encoded_length(text.length, UTF16, policyPtr);
  const out = reserve('output', capacity);
  const status = x.kelu_text_encode_into(ptr, text.length, UTF16, policyPtr, 0, out, capacity,
    control + CONTROL.read, control + CONTROL.written, control + CONTROL.failure);
  if (status !== OK) {
    release('input');
    throw encodeFailure();
  }
  const bytes = refresh().slice(out, out + u32(control + CONTROL.written));
  release('input');
  release('output');
  return bytes;
}

/**
 * Encodes as much of the text as fits into `target`, never part of a
 * character; returns the UTF-16 code units read and the bytes written.
 */
export function encodeInto(text, target, options) {
  const x = ready();
  text = String(text);
  if (!(target instanceof Uint8Array)) throw new TypeError('kelu-codec: the target must be a Uint8Array');
  const policyPtr = writePolicy(encodePolicy(options));
  const ptr = putText(text);
  const out = reserve('output', target.length);
  const status = x.kelu_text_encode_into(ptr, text.length, UTF16, policyPtr, 0, out, target.length,
    control + CONTROL.read, control + CONTROL.written, control + CONTROL.failure);
  if (status !== OK && status !== OUTPUT_FULL) {
    release('input');
    throw encodeFailure();
  }
  const read = u32(control + CONTROL.read);
  const written = u32(control + CONTROL.written);
  target.set(refresh().subarray(out, out + written));
  release('input');
  release('output');
  return { read, written };
}

/** The bytes the text encodes to under the policy (throws as encode does). */
export function encodedLength(text = '', options) {
  const x = ready();
  text = String(text);
  const policyPtr = writePolicy(encodePolicy(options));
  const ptr = putText(text);
  const status = x.kelu_text_encoded_length(ptr, text.length, UTF16, policyPtr, control + CONTROL.read,
    control + CONTROL.failure);
  release('input');
  if (status !== OK) throw encodeFailure();
  return u32(control + CONTROL.read);
}

/**
 * The first character of the text that the encoding lacks, as
 * {position, index, end, endIndex, codePoint, character, label}, or null
 * when the whole text can be encoded.
 */
export function firstUnencodable(text = '') {
  try {
    encodedLength(text);
    return null;
  } catch (error) {
    if (!(error instanceof KeluError)) throw error;
    const { position, index, end, endIndex, codePoint, character, label } = error;
    return { position, index, end, endIndex, codePoint, character, label };
  }
}

/** Whether the whole text can be encoded as it is. */
export function encodable(text = '') {
  return firstUnencodable(text) === null;
}

/**
 * Bytes in the encoding to a string. `fatal: true` throws a KeluError at the
 * first piece that does not decode; otherwise each becomes U+FFFD.
 */
export function decode(input, options) {
  const x = ready();
  const errors = decodeErrors(options);
  const [ptr, length] = putBytes(input);
  const capacity = x.kelu_text_max_decoded_length(length, UTF16, errors);
  const out = reserve('output', capacity * 2);
  const status = x.kelu_text_decode_into(ptr, length, UTF16, errors, 0, out, capacity,
    control + CONTROL.read, control + CONTROL.written, control + CONTROL.failure);
  release('input');
  if (status !== OK) throw decodeFailure();
  const text = takeText(out, u32(control + CONTROL.written));
  release('output');
  return text;
}

// --- Characters --------------------------------------------------------------------

/**
 * What the library knows of one code point: its label ("U+0671"), the bytes
 * it encodes to (0 when the encoding lacks it) and its fold, if it has one
 * ({text, reason}).
 */
export function characterInfo(codePoint) {
  const x = ready();
  codePoint = Number(codePoint) >>> 0;
  const labelPtr = control + CONTROL.label;
  const length = x.kelu_text_label(codePoint, labelPtr);
  const label = ascii(labelPtr, length);
  const encodedSize = x.kelu_text_encoded_size(codePoint);
  let fold = null;
  const row = control + CONTROL.fold;
  if (x.kelu_text_fold_find(codePoint, row) === 1) {
    const to = u32(row + FOLD_ROW.to);
    const count = u32(row + FOLD_ROW.toLength);
    const codePoints = [];
    for (let i = 0; i < count; i += 1) codePoints.push(u32(to + 4 * i));
    const reasonPtr = x.kelu_text_reason_name(u32(row + FOLD_ROW.reason));
    fold = { text: String.fromCodePoint(...codePoints), reason: reasonPtr === 0 ? '' : ascii(reasonPtr, 32) };
  }
  return { codePoint, label, encodedSize, fold };
}

/** The version of the kelu_text library inside the module ("1.0.0"). */
export function libraryVersion() {
  const x = ready();
  return ascii(x.kelu_text_version(), 32);
}

// --- Incremental classes --------------------------------------------------------------

// Handles hold a few bytes of the module's memory; a collected object gives
// its handle back.
const handles = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry(({ free, handle }) => wasm?.[free](handle))
  : null;

/**
 * Like TextEncoder, for the kelu encoding: encode(text, {stream: true})
 * carries a surrogate pair split between calls.
 */
export class KeluEncoder {
  #policy;
  #handle = 0;

  constructor(options = {}) {
    this.#policy = encodePolicy(options);
  }

  get encoding() {
    return 'kelu';
  }

  get errors() {
    return this.#policy.errors;
  }

  encode(text = '', options = {}) {
    const x = ready();
    text = String(text);
    const flags = options.stream ? MORE : 0;
    if (this.#handle === 0) {
      if (text.length === 0 && !options.stream) return new Uint8Array(0);
      this.#handle = x.kelu_text_encoder_new(UTF16, writePolicy(this.#policy));
      if (this.#handle === 0) throw new RangeError('kelu-codec: no memory for an encoder');
      handles?.register(this, { free: 'kelu_text_encoder_free', handle: this.#handle }, this);
    }
    const held = x.kelu_text_encoder_pending(this.#handle);
    const ptr = putText(text);
    const capacity = x.kelu_text_max_encoded_length(text.length + held, UTF16, writePolicy(this.#policy));
    const out = reserve('output', capacity);
    const status = x.kelu_text_encoder_convert(this.#handle, ptr, text.length, flags, out, capacity,
      control + CONTROL.read, control + CONTROL.written, control + CONTROL.failure);
    release('input');
    if (status !== OK) {
      x.kelu_text_encoder_reset(this.#handle);
      throw encodeFailure();
    }
    const bytes = refresh().slice(out, out + u32(control + CONTROL.written));
    release('output');
    return bytes;
  }

  encodeInto(text, target) {
    return encodeInto(text, target, this.#policy);
  }
}

/**
 * Like TextDecoder, for the kelu encoding: decode(bytes, {stream: true})
 * carries an escape byte waiting for its index between calls. `fatal: true`
 * throws a KeluError; after one the decoder starts anew.
 */
export class KeluDecoder {
  #errors;
  #handle = 0;

  constructor(label = 'kelu', options = {}) {
    if (typeof label === 'object' && label !== null) {
      options = label;
      label = 'kelu';
    }
    if (String(label).toLowerCase() !== 'kelu') {
      throw new RangeError(`kelu-codec: KeluDecoder decodes "kelu", not "${String(label)}"`);
    }
    this.#errors = decodeErrors(options);
  }

  get encoding() {
    return 'kelu';
  }

  get fatal() {
    return this.#errors === DECODE_STRICT;
  }

  get ignoreBOM() {
    return false;
  }

  decode(input, options = {}) {
    const x = ready();
    const flags = options.stream ? MORE : 0;
    if (this.#handle === 0) {
      this.#handle = x.kelu_text_decoder_new(UTF16, this.#errors);
      if (this.#handle === 0) throw new RangeError('kelu-codec: no memory for a decoder');
      handles?.register(this, { free: 'kelu_text_decoder_free', handle: this.#handle }, this);
    }
    const held = x.kelu_text_decoder_pending(this.#handle);
    const [ptr, length] = putBytes(input);
    const capacity = x.kelu_text_max_decoded_length(length + held, UTF16, this.#errors);
    const out = reserve('output', capacity * 2);
    const status = x.kelu_text_decoder_convert(this.#handle, ptr, length, flags, out, capacity,
      control + CONTROL.read, control + CONTROL.written, control + CONTROL.failure);
    release('input');
    if (status !== OK) {
      x.kelu_text_decoder_reset(this.#handle);
      throw decodeFailure();
    }
    const text = takeText(out, u32(control + CONTROL.written));
    release('output');
    return text;
  }
}

/** Like TextEncoderStream: strings in, encoded bytes out. */
export class KeluEncoderStream extends TransformStream {
  constructor(options = {}) {
    const encoder = new KeluEncoder(options);
    super({
      transform(chunk, controller) {
        const bytes = encoder.encode(String(chunk), { stream: true });
        if (bytes.length > 0) controller.enqueue(bytes);
      },
      flush(controller) {
        const bytes = encoder.encode('');
        if (bytes.length > 0) controller.enqueue(bytes);
      },
    });
    this.encoding = 'kelu';
  }
}

/** Like TextDecoderStream: encoded bytes in, strings out. */
export class KeluDecoderStream extends TransformStream {
  constructor(label = 'kelu', options = {}) {
    const decoder = new KeluDecoder(label, options);
    super({
      transform(chunk, controller) {
        const text = decoder.decode(chunk, { stream: true });
        if (text.length > 0) controller.enqueue(text);
      },
      flush(controller) {
        const text = decoder.decode();
        if (text.length > 0) controller.enqueue(text);
      },
    });
    this.encoding = 'kelu';
    this.fatal = decoder.fatal;
  }
}
