// Type declarations of kelu-codec (kelu_codec.js).

/** What becomes of a character the encoding lacks. */
export type EncodeErrors = 'strict' | 'fold' | 'skip' | 'replace';

export interface EncodeOptions {
  /** "strict" (the default) throws a KeluError; "fold" folds, then throws. */
  errors?: EncodeErrors;
  /** For "replace": one character the encoding has; by default U+061F. */
  replacement?: string;
}

/** Bytes to decode: any ArrayBuffer, SharedArrayBuffer or view of one. */
export type KeluInput = ArrayBuffer | SharedArrayBuffer | ArrayBufferView;

export interface DecodeOptions {
  /** true: throw a KeluError; false (the default): U+FFFD for each bad piece. */
  fatal?: boolean;
}

export interface StreamOptions {
  /** More input follows: keep what may go on in the next call. */
  stream?: boolean;
}

/** A character the encoding lacks, where it stands in the text. */
export interface Unencodable {
  /** UTF-16 code units before it. */
  position: number;
  /** Code points before it. */
  index: number;
  /** Where the run of characters the encoding lacks ends (code units, code points). */
  end: number;
  endIndex: number;
  codePoint: number;
  character: string;
  /** "U+0671" */
  label: string;
}

/**
 * A failed conversion. Encoding: the fields of Unencodable. Decoding:
 * position and end in bytes, index and endIndex in elements (an escape
 * element is one), value (the byte b, or 0x1C00 + k for 0x1C k), bytes and
 * label ("0x1C 0xE5").
 */
export class KeluError extends TypeError {
  readonly name: 'KeluError';
  readonly code: 'KELU_ERR_INVALID_INPUT' | 'KELU_ERR_TRUNCATED_ESCAPE' | string;
  readonly position: number;
  readonly index: number;
  readonly end: number;
  readonly endIndex: number;
  readonly label: string;
  readonly codePoint?: number;
  readonly character?: string;
  readonly value?: number;
  readonly bytes?: Uint8Array;
}

export interface EncodeIntoResult {
  /** UTF-16 code units of the text taken. */
  read: number;
  written: number;
}

export interface CharacterInfo {
  codePoint: number;
  label: string;
  /** 1 or 2; 0 when the encoding lacks the character. */
  encodedSize: number;
  /** What "fold" makes of it, or null when the fold table has no row for it. */
  fold: { text: string; reason: string } | null;
}

/** Loads the WebAssembly module (once; later calls return the same promise). */
export function init(
  source?: string | URL | Response | KeluInput | WebAssembly.Module,
): Promise<void>;

export function encode(text: string, options?: EncodeOptions): Uint8Array;
export function encodeInto(text: string, target: Uint8Array, options?: EncodeOptions): EncodeIntoResult;
export function encodedLength(text: string, options?: EncodeOptions): number;
export function encodable(text: string): boolean;
export function firstUnencodable(text: string): Unencodable | null;
export function decode(input?: KeluInput, options?: DecodeOptions): string;
export function characterInfo(codePoint: number): CharacterInfo;
export function libraryVersion(): string;

export class KeluEncoder {
  constructor(options?: EncodeOptions);
  readonly encoding: 'kelu';
  readonly errors: EncodeErrors;
  encode(text?: string, options?: StreamOptions): Uint8Array;
  encodeInto(text: string, target: Uint8Array): EncodeIntoResult;
}

export class KeluDecoder {
  constructor(options?: DecodeOptions);
  constructor(label: 'kelu', options?: DecodeOptions);
  readonly encoding: 'kelu';
  readonly fatal: boolean;
  readonly ignoreBOM: false;
  decode(input?: KeluInput, options?: StreamOptions): string;
}

export class KeluEncoderStream extends TransformStream<string, Uint8Array> {
  constructor(options?: EncodeOptions);
  readonly encoding: 'kelu';
}

export class KeluDecoderStream extends TransformStream<KeluInput, string> {
  constructor(options?: DecodeOptions);
  constructor(label: 'kelu', options?: DecodeOptions);
  readonly encoding: 'kelu';
  readonly fatal: boolean;
}
