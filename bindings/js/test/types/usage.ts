// The declarations as a TypeScript user meets them: compiled (not run) by
// web/test/types.test.mjs with tsc --strict. A declaration that stops
// matching this use fails there.
import {
  init, encode, encodeInto, encodedLength, encodable, firstUnencodable, decode, characterInfo,
  libraryVersion, KeluEncoder, KeluDecoder, KeluEncoderStream, KeluDecoderStream, KeluError,
  type EncodeErrors, type Unencodable,
} from 'kelu-codec';
import * as ready from 'kelu-codec/ready';

await init();
await init(new URL('./kelu_text.wasm', import.meta.url));
const errors: EncodeErrors = 'fold';
const bytes: Uint8Array = encode('\u0633\u0644\u0627\u0645', { errors, replacement: '\u061F' });
const text: string = decode(bytes, { fatal: true }) + decode(bytes.buffer) + decode(new DataView(bytes.buffer));
const { read, written }: { read: number; written: number } = encodeInto(text, new Uint8Array(8));
const size: number = encodedLength(text, { errors: 'skip' });
const ok: boolean = encodable(text);
const first: Unencodable | null = firstUnencodable('?');
const fold: string | undefined = characterInfo(0x0671).fold?.text;
const version: string = libraryVersion();

const encoder = new KeluEncoder({ errors: 'replace' });
const part: Uint8Array = encoder.encode('\u0628\uD83D', { stream: true });
const decoder = new KeluDecoder('kelu', { fatal: true });
const back: string = decoder.decode(part, { stream: true }) + new KeluDecoder({ fatal: false }).decode();
const encoding: 'kelu' = decoder.encoding;

const encoded: ReadableStream<Uint8Array> = new ReadableStream<string>().pipeThrough(new KeluEncoderStream());
const decoded: ReadableStream<string> = encoded.pipeThrough(new KeluDecoderStream({ fatal: true }));

try {
  encode('?');
} catch (error) {
  if (error instanceof KeluError) {
    const where: [number, number, number, number] = [error.position, error.index, error.end, error.endIndex];
    const label: string = error.label;
    console.log(where, label, error.codePoint, error.character);
  }
}
ready.encode('a');
console.log(read, written, size, ok, first, fold, version, back, encoding, decoded);
