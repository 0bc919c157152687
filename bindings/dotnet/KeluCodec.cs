// KeluCodec: whole-text conversions that stop at the first failure and say
// where, with KeluException; and the UTF-8 reader.
using System;
using System.Text;

namespace Kelu {

    /// <summary>
    /// A conversion of <see cref="KeluCodec"/> stopped: what the library reports about the first
    /// element it could not convert.
    /// </summary>
    public class KeluException : Exception {
        /// <summary>Made from a status, a position and a value alone.</summary>
        /// <param name="status">The status code.</param>
        /// <param name="position">Where the failing element starts.</param>
        /// <param name="value">The failing value.</param>
        public KeluException(int status, long position, uint value)
            : this(status, position, position + 1, value, "",
                   String.Format("status {0} at position {1}, value 0x{2:X}", status, position,
                                 value)) {}

        /// <summary>Made from the library's report.</summary>
        /// <param name="status">The status code (3: no encoding, or bytes that do not decode;
        /// 5: the bytes end with an escape byte that has no index after it).</param>
        /// <param name="position">Where the element starts: code points of the text for
        /// <see cref="KeluCodec.Encode"/>, bytes for <see cref="KeluCodec.Decode"/>.</param>
        /// <param name="end">Where the failing run ends, in the same units.</param>
        /// <param name="value">The character; for decoding, the byte b, or 0x1C00 + k for the
        /// escape element 0x1C k.</param>
        /// <param name="label">The character's label ("U+0671") or the bytes ("0x1C 0xE5").</param>
        /// <param name="message">The library's message.</param>
        public KeluException(int status, long position, long end, uint value, string label,
                             string message)
            : base(message) {
            Status = status;
            Position = position;
            End = end;
            Value = value;
            Label = label;
        }

        /// <summary>The status code.</summary>
        public int Status { get; private set; }
        /// <summary>Where the failing element starts.</summary>
        public long Position { get; private set; }
        /// <summary>Where the failing run ends (for encoding: after the characters next to each
        /// other that have no encoding; for decoding: after the failing piece).</summary>
        public long End { get; private set; }
        /// <summary>The failing value.</summary>
        public uint Value { get; private set; }
        /// <summary>"U+0671" for a character, "0x1C 0xE5" for bytes, in ASCII.</summary>
        public string Label { get; private set; }
    }

    /// <summary>
    /// Whole-text conversions that fail on the first element they cannot convert, with
    /// <see cref="KeluException"/> saying which; for the conversions of .NET's text classes use
    /// <see cref="KeluEncoding"/>. Holds nothing native: any number may be alive at once, and one
    /// may be used from any number of threads.
    /// </summary>
    public sealed class KeluCodec : IDisposable {
        volatile bool disposed;

        /// <summary>A codec. Calls nothing native.</summary>
        public KeluCodec() {}

        /// <summary>Ends the codec's use: every later conversion throws
        /// <see cref="ObjectDisposedException"/>.</summary>
        public void Dispose() { disposed = true; }

        void CheckOpen() {
            if (disposed) throw new ObjectDisposedException("KeluCodec");
        }

        /// <summary>The text in the byte encoding.</summary>
        /// <param name="text">Any text. U+0000, '?' and lone surrogates have no encoding.</param>
        /// <returns>Its bytes.</returns>
        /// <exception cref="KeluException">A character has no encoding (status 3, its index in
        /// code points, its value).</exception>
        /// <exception cref="ObjectDisposedException">The codec was disposed.</exception>
        public unsafe byte[] Encode(string text) {
            if (text == null) throw new ArgumentNullException("text");
            CheckOpen();
            char none;
            fixed (char* p = text) {
                char* chars = text.Length == 0 ? &none : p;
                UIntPtr length, read, written;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_encoded_length(
                    chars, (UIntPtr)text.Length, NativeMethods.KELU_TEXT_UTF16, null, out length,
                    &failure);
                if (status == NativeMethods.KELU_TEXT_OK) {
                    var bytes = new byte[(int)length];
                    byte noByte;
                    fixed (byte* b = bytes) {
                        status = NativeMethods.kelu_text_encode_into(
                            chars, (UIntPtr)text.Length, NativeMethods.KELU_TEXT_UTF16, null, 0,
                            bytes.Length == 0 ? &noByte : b, length, out read, out written,
                            &failure);
                    }
                    if (status == NativeMethods.KELU_TEXT_OK) return bytes;
                }
                throw Failed(status, ref failure, true);
            }
        }

        /// <summary>The bytes decoded.</summary>
        /// <param name="data">Bytes of the encoding.</param>
        /// <returns>The text.</returns>
        /// <exception cref="KeluException">Bytes that do not decode (status 3 or 5, their
        /// offset, the decoder's value).</exception>
        /// <exception cref="ObjectDisposedException">The codec was disposed.</exception>
        public unsafe string Decode(byte[] data) {
            if (data == null) throw new ArgumentNullException("data");
            CheckOpen();
            byte none;
            fixed (byte* p = data) {
                byte* bytes = data.Length == 0 ? &none : p;
                UIntPtr units, read, written;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_decoded_length(
                    bytes, (UIntPtr)data.Length, NativeMethods.KELU_TEXT_UTF16,
                    NativeMethods.KELU_TEXT_DECODE_STRICT, out units, &failure);
                if (status == NativeMethods.KELU_TEXT_OK) {
                    var chars = new char[(int)units];
                    char noChar;
                    fixed (char* c = chars) {
                        status = NativeMethods.kelu_text_decode_into(
                            bytes, (UIntPtr)data.Length, NativeMethods.KELU_TEXT_UTF16,
                            NativeMethods.KELU_TEXT_DECODE_STRICT, 0, chars.Length == 0 ? &noChar : c,
                            units, out read, out written, &failure);
                    }
                    if (status == NativeMethods.KELU_TEXT_OK) return new string(chars);
                }
                throw Failed(status, ref failure, false);
            }
        }

        /// <summary>
        /// UTF-8 to code points by the library's reading rule: each malformed piece becomes
        /// U+FFFD, and the bytes end at the first NUL byte, as a C string does.
        /// </summary>
        /// <param name="utf8">The bytes.</param>
        /// <returns>The code points.</returns>
        public static unsafe uint[] ReadUtf8(byte[] utf8) {
            if (utf8 == null) throw new ArgumentNullException("utf8");
            int length = Array.IndexOf(utf8, (byte)0);
            if (length < 0) length = utf8.Length;
            // Every code point takes at least one byte.
            var values = new uint[Math.Max(length, 1)];
            byte none;
            fixed (byte* p = utf8) fixed (uint* o = values) {
                UIntPtr read, written;
                int status = NativeMethods.kelu_text_read_utf8(
                    length == 0 ? &none : p, (UIntPtr)length, 0, o, (UIntPtr)values.Length, out read,
                    out written, IntPtr.Zero, IntPtr.Zero);
                kelu_text_failure unused = new kelu_text_failure();
                Conversion.Check(status, ref unused);
                Array.Resize(ref values, (int)written);
            }
            return values;
        }

        /// <summary>
        /// The text's code points: a surrogate pair gives one, a lone surrogate gives U+FFFD.
        /// </summary>
        /// <param name="text">Any text.</param>
        /// <returns>The code points.</returns>
        public static uint[] CodePoints(string text) {
            if (text == null) throw new ArgumentNullException("text");
            var result = new uint[text.Length];
            int n = 0;
            for (int i = 0; i < text.Length; ++i) {
                char c = text[i];
                if (Char.IsHighSurrogate(c) && i + 1 < text.Length && Char.IsLowSurrogate(text[i + 1])) {
                    result[n++] = (uint)Char.ConvertToUtf32(c, text[++i]);
                } else if (Char.IsSurrogate(c)) {
                    result[n++] = 0xFFFD;
                } else {
                    result[n++] = c;
                }
            }
            Array.Resize(ref result, n);
            return result;
        }

        static unsafe Exception Failed(int status, ref kelu_text_failure failure, bool encoding) {
            if (status != NativeMethods.KELU_TEXT_ERR_INVALID_INPUT &&
                status != NativeMethods.KELU_TEXT_ERR_TRUNCATED_ESCAPE) {
                Conversion.Check(status, ref failure);
            }
            fixed (byte* label = failure.label) fixed (byte* message = failure.message) {
                return new KeluException(
                    status, (long)(encoding ? failure.index : failure.position),
                    (long)(encoding ? failure.end_index : failure.end), failure.value,
                    kelu_text_failure.Ascii(label, 11), kelu_text_failure.Ascii(message, 200));
            }
        }
    }

}  // namespace Kelu
