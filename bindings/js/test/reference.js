// The native kelu_text library as the tests' reference: the requests of a
// test go to the reference program (test/reference/kelu_text_reference.c,
// built by the native build) in one batch, and its answers come back in
// order. Skips, with the reason, where the program is not built.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';

const root = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const referencePath =
  process.env.KELU_TEXT_REFERENCE ?? join(root, 'build/default/bin/kelu_text_reference');

export const referenceMissing = existsSync(referencePath)
  ? false
  : `the reference program ${referencePath} is not built (cmake --workflow --preset default)`;

export const ENCODE_POLICIES = { strict: 0, fold: 1, skip: 2, replace: 3 };

// requests: {op: 'encode', text, errors} or {op: 'decode', bytes, fatal}.
// Answers: {status, value, position, index, end, endIndex, bytes | text}.
export function runReference(requests) {
  const parts = [];
  for (const r of requests) {
    const head = Buffer.alloc(6);
    if (r.op === 'encode') {
      head[0] = 1;
      head[1] = ENCODE_POLICIES[r.errors ?? 'strict'];
      head.writeUInt32LE(r.text.length, 2);
      const units = Buffer.alloc(r.text.length * 2);
      for (let i = 0; i < r.text.length; i += 1) units.writeUInt16LE(r.text.charCodeAt(i), 2 * i);
      parts.push(head, units);
    } else {
      head[0] = 2;
      head[1] = r.fatal ? 0 : 1;
      head.writeUInt32LE(r.bytes.length, 2);
      parts.push(head, Buffer.from(r.bytes));
    }
  }
  const out = execFileSync(referencePath, { input: Buffer.concat(parts), maxBuffer: 1 << 30 });
  const answers = [];
  let at = 0;
  const u64 = (o) => Number(out.readBigUInt64LE(o));
  for (const r of requests) {
    const answer = {
      status: out.readInt32LE(at),
      value: out.readUInt32LE(at + 4),
      position: u64(at + 8),
      index: u64(at + 16),
      end: u64(at + 24),
      endIndex: u64(at + 32),
    };
    const length = out.readUInt32LE(at + 40);
    at += 44;
    if (r.op === 'encode') {
      answer.bytes = new Uint8Array(out.subarray(at, at + length));
      at += length;
    } else {
      let text = '';
      for (let i = 0; i < length; i += 1) text += String.fromCharCode(out.readUInt16LE(at + 2 * i));
      answer.text = text;
      at += 2 * length;
    }
    answers.push(answer);
  }
  if (at !== out.length) throw new Error(`reference: ${out.length - at} bytes left over`);
  return answers;
}

// A small deterministic generator (xorshift32), so a failing case is the
// same case on the next run.
export function random(seed) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
  return {
    below: (n) => next() % n,
    pick: (list) => list[next() % list.length],
  };
}
