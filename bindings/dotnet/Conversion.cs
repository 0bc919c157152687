// The conversions behind KeluEncoding and its Encoder and Decoder: kelu_text
// converts, and this file adds what .NET expects around it, which is each
// character or piece the library cannot convert handed to the encoding's
// fallback, and the fallback's characters put in its place.
//
// Where a fallback is one the library has as a policy (a replacement by
// nothing when encoding, by U+FFFD when decoding), the library applies it in
// the same call. Every other fallback (the exception fallbacks, replacements
// by text, a caller's own) sees each failure here: the library stops at the
// failing element and reports what it is, and the conversion goes on after
// it.
using System;
using System.Text;

namespace Kelu {

    internal static unsafe class Conversion {
        // The most bytes one UTF-16 code unit encodes to unfolded (an escape
        // element), and the most code units one byte decodes to.
        public const int MaxBytesPerChar = 2;
        public const int MaxCharsPerByte = 1;

        // The most bytes `units` code units encode or fold to (a fold may
        // give several characters).
        public static long MaxEncodedLength(long units, bool fold) {
            var policy = new kelu_text_policy();
            policy.fold = fold ? (byte)1 : (byte)0;
            ulong bytes = (ulong)NativeMethods.kelu_text_max_encoded_length(
                (UIntPtr)(ulong)units, NativeMethods.KELU_TEXT_UTF16, &policy);
            return bytes > Int64.MaxValue ? Int64.MaxValue : (long)bytes;
        }

        // The policy the library applies itself for an encoder fallback: a
        // replacement by nothing; every other fallback is the caller's to
        // apply, so the library stops at each failure (FALLBACK_ERROR). (A
        // replacement by text is not the library's replace policy: .NET
        // replaces a surrogate pair as two characters, the library as one.)
        public static kelu_text_policy Policy(bool fold, EncoderFallback fallback) {
            var policy = new kelu_text_policy();
            policy.fold = fold ? (byte)1 : (byte)0;
            var replacement = fallback as EncoderReplacementFallback;
            policy.fallback = replacement != null &&
                                      fallback.GetType() == typeof(EncoderReplacementFallback) &&
                                      replacement.DefaultString.Length == 0
                                  ? NativeMethods.KELU_TEXT_FALLBACK_SKIP
                                  : NativeMethods.KELU_TEXT_FALLBACK_ERROR;
            return policy;
        }

        // The decode policy the library applies itself, or strict.
        public static int DecodeErrors(DecoderFallback fallback) {
            var replacement = fallback as DecoderReplacementFallback;
            return replacement != null && fallback.GetType() == typeof(DecoderReplacementFallback) &&
                           replacement.DefaultString == "\uFFFD"
                       ? NativeMethods.KELU_TEXT_DECODE_REPLACE
                       : NativeMethods.KELU_TEXT_DECODE_STRICT;
        }

        // --- Encoding ----------------------------------------------------------

        // Where one call stopped on a character it cannot encode, relative to
        // the characters given: the element's start and its length (2 for a
        // pair, whose high half may have come in an earlier call: start -1).
        public struct Element {
            public int Start, Length;
            public uint Value;
        }

        public static Element FailedElement(ref kelu_text_failure failure, long origin) {
            var element = new Element();
            element.Value = failure.value;
            element.Length = failure.value > 0xFFFF ? 2 : 1;
            element.Start = (int)((long)failure.position - origin);
            return element;
        }

        // Hands the element to the fallback (which may throw) and returns the
        // bytes of what it gives instead. The fallback is told the element's
        // index plus `indexBase`.
        public static byte[] Fallback(EncoderFallbackBuffer buffer, Element element, int indexBase) {
            bool given;
            int index = element.Start + indexBase;
            if (element.Length == 2) {
                char high = (char)(0xD7C0 + (element.Value >> 10));
                char low = (char)(0xDC00 + (element.Value & 0x3FF));
                given = buffer.Fallback(high, low, index);
            } else {
                given = buffer.Fallback((char)element.Value, index);
            }
            if (!given || buffer.Remaining == 0) {
                buffer.Reset();
                return Empty;
            }
            var text = new char[buffer.Remaining];
            for (int i = 0; i < text.Length; ++i) text[i] = buffer.GetNextChar();
            buffer.Reset();
            // A '?' in a replacement stands for byte 0x3F, the Arabic question
            // mark, since the ASCII one has no encoding.
            for (int i = 0; i < text.Length; ++i) {
                if (text[i] == '?') text[i] = '\u061F';
            }
            fixed (char* p = text) {
                UIntPtr length;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_encoded_length(
                    p, (UIntPtr)text.Length, NativeMethods.KELU_TEXT_UTF16, null, out length, &failure);
                if (status == NativeMethods.KELU_TEXT_ERR_INVALID_INPUT) {
                    throw new ArgumentException(String.Format(
                        "The fallback gave U+{0:X4}, which has no encoding either (recursive fallback " +
                            "is not allowed).",
                        failure.value), "chars");
                }
                Check(status, ref failure);
                var bytes = new byte[(int)length];
                fixed (byte* o = bytes) {
                    UIntPtr read, written;
                    Check(NativeMethods.kelu_text_encode_into(p, (UIntPtr)text.Length,
                                                              NativeMethods.KELU_TEXT_UTF16, null,
                                                              0, o, length, out read, out written,
                                                              &failure),
                          ref failure);
                }
                return bytes;
            }
        }

        static readonly byte[] Empty = new byte[0];

        // The bytes `count` characters encode to, the fallback's included.
        public static int ByteCount(char* chars, int count, bool fold, EncoderFallback fallback,
                                    int indexBase) {
            kelu_text_policy policy = Policy(fold, fallback);
            EncoderFallbackBuffer buffer = null;
            long total = 0;
            int done = 0;
            while (true) {
                UIntPtr length;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_encoded_length(
                    chars + done, (UIntPtr)(count - done), NativeMethods.KELU_TEXT_UTF16, &policy,
                    out length, &failure);
                if (status == NativeMethods.KELU_TEXT_OK) {
                    total += (long)(ulong)length;
                    break;
                }
                if (status != NativeMethods.KELU_TEXT_ERR_INVALID_INPUT) Check(status, ref failure);
                Element element = FailedElement(ref failure, -done);
                // What comes before the failing character, then its replacement.
                if (element.Start > done) {
                    Check(NativeMethods.kelu_text_encoded_length(chars + done,
                                                                 (UIntPtr)(element.Start - done),
                                                                 NativeMethods.KELU_TEXT_UTF16,
                                                                 &policy, out length, &failure),
                          ref failure);
                    total += (long)(ulong)length;
                }
                if (buffer == null) buffer = fallback.CreateFallbackBuffer();
                total += Fallback(buffer, element, indexBase).Length;
                done = element.Start + element.Length;
            }
            if (total > Int32.MaxValue)
                throw new ArgumentOutOfRangeException("chars", "The text encodes to more than 2 GiB.");
            return (int)total;
        }

        // Encodes all of `count` characters into `bytes`, or throws
        // ArgumentException when they do not fit.
        public static int GetBytes(char* chars, int count, byte* bytes, int capacity, bool fold,
                                   EncoderFallback fallback) {
            kelu_text_policy policy = Policy(fold, fallback);
            EncoderFallbackBuffer buffer = null;
            int done = 0, made = 0;
            while (true) {
                UIntPtr read, written;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_encode_into(
                    chars + done, (UIntPtr)(count - done), NativeMethods.KELU_TEXT_UTF16, &policy,
                    0, bytes + made, (UIntPtr)(capacity - made), out read, out written, &failure);
                made += (int)written;
                if (status == NativeMethods.KELU_TEXT_OK) return made;
                if (status == NativeMethods.KELU_TEXT_OUTPUT_FULL) throw TooSmall("bytes");
                if (status != NativeMethods.KELU_TEXT_ERR_INVALID_INPUT) Check(status, ref failure);
                Element element = FailedElement(ref failure, -done);
                if (buffer == null) buffer = fallback.CreateFallbackBuffer();
                byte[] replacement = Fallback(buffer, element, 0);
                if (replacement.Length > capacity - made) throw TooSmall("bytes");
                for (int i = 0; i < replacement.Length; ++i) bytes[made++] = replacement[i];
                done = element.Start + element.Length;
            }
        }

        // --- Decoding ----------------------------------------------------------

        // Hands a piece that does not decode to the fallback (which may throw)
        // and returns what it gives instead. `start` is relative to the bytes
        // given, negative when the piece began in an earlier call.
        public static string Fallback(DecoderFallbackBuffer buffer, ref kelu_text_failure failure,
                                      int start) {
            var piece = new byte[failure.byte_count];
            fixed (byte* p = failure.bytes) {
                for (int i = 0; i < piece.Length; ++i) piece[i] = p[i];
            }
            if (!buffer.Fallback(piece, start) || buffer.Remaining == 0) {
                buffer.Reset();
                return "";
            }
            var text = new char[buffer.Remaining];
            for (int i = 0; i < text.Length; ++i) text[i] = buffer.GetNextChar();
            buffer.Reset();
            return new string(text);
        }

        // The code units `count` bytes decode to, the fallback's included.
        public static int CharCount(byte* bytes, int count, DecoderFallback fallback, int indexBase) {
            int errors = DecodeErrors(fallback);
            DecoderFallbackBuffer buffer = null;
            long total = 0;
            int done = 0;
            while (true) {
                UIntPtr units;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_decoded_length(
                    bytes + done, (UIntPtr)(count - done), NativeMethods.KELU_TEXT_UTF16, errors,
                    out units, &failure);
                if (status == NativeMethods.KELU_TEXT_OK) {
                    total += (long)(ulong)units;
                    break;
                }
                if (!IsDecodeFailure(status)) Check(status, ref failure);
                int start = done + (int)failure.position, end = done + (int)failure.end;
                if (start > done) {
                    kelu_text_failure before;
                    Check(NativeMethods.kelu_text_decoded_length(bytes + done,
                                                                 (UIntPtr)(start - done),
                                                                 NativeMethods.KELU_TEXT_UTF16,
                                                                 errors, out units, &before),
                          ref before);
                    total += (long)(ulong)units;
                }
                if (buffer == null) buffer = fallback.CreateFallbackBuffer();
                total += Fallback(buffer, ref failure, start + indexBase).Length;
                done = end;
            }
            if (total > Int32.MaxValue)
                throw new ArgumentOutOfRangeException("bytes", "The bytes decode to more than 2 GiB.");
            return (int)total;
        }

        // Decodes all of `count` bytes into `chars`, or throws
        // ArgumentException when they do not fit.
        public static int GetChars(byte* bytes, int count, char* chars, int capacity,
                                   DecoderFallback fallback) {
            int errors = DecodeErrors(fallback);
            DecoderFallbackBuffer buffer = null;
            int done = 0, made = 0;
            while (true) {
                UIntPtr read, written;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_decode_into(
                    bytes + done, (UIntPtr)(count - done), NativeMethods.KELU_TEXT_UTF16, errors, 0,
                    chars + made, (UIntPtr)(capacity - made), out read, out written, &failure);
                made += (int)written;
                if (status == NativeMethods.KELU_TEXT_OK) return made;
                if (status == NativeMethods.KELU_TEXT_OUTPUT_FULL) throw TooSmall("chars");
                if (!IsDecodeFailure(status)) Check(status, ref failure);
                int start = done + (int)failure.position, end = done + (int)failure.end;
                if (buffer == null) buffer = fallback.CreateFallbackBuffer();
                string replacement = Fallback(buffer, ref failure, start);
                if (replacement.Length > capacity - made) throw TooSmall("chars");
                for (int i = 0; i < replacement.Length; ++i) chars[made++] = replacement[i];
                done = end;
            }
        }

        public static bool IsDecodeFailure(int status) {
            return status == NativeMethods.KELU_TEXT_ERR_INVALID_INPUT ||
                   status == NativeMethods.KELU_TEXT_ERR_TRUNCATED_ESCAPE;
        }

        // --- Statuses ----------------------------------------------------------

        public static ArgumentException TooSmall(string name) {
            return new ArgumentException("The output buffer is too small for the converted text.",
                                         name);
        }

        // Throws for a status that is not a conversion's own outcome.
        public static void Check(int status, ref kelu_text_failure failure) {
            switch (status) {
                case NativeMethods.KELU_TEXT_OK:
                    return;
                case NativeMethods.KELU_TEXT_ERR_NO_MEMORY:
                    throw new OutOfMemoryException("kelu_text could not get memory.");
                default:
                    fixed (byte* message = failure.message) {
                        throw new InvalidOperationException(String.Format(
                            "kelu_text: status {0}: {1}", status,
                            kelu_text_failure.Ascii(message, 200)));
                    }
            }
        }
    }

}  // namespace Kelu
