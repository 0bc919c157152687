// KeluEncoding: the kelu byte encoding as a System.Text.Encoding, converting
// .NET's UTF-16 strings straight through kelu_text.
using System;
using System.Text;

namespace Kelu {

    /// <summary>
    /// The kelu byte encoding of Arabic-script text as a <see cref="Encoding"/>: one byte for
    /// ASCII and the common Arabic letters, marks and punctuation, two bytes (0x1C and an
    /// index) for rarer signs and Quranic marks. Use it wherever .NET takes an encoding:
    /// <c>GetBytes</c>, <c>GetString</c>, <see cref="System.IO.StreamReader"/>,
    /// <see cref="System.IO.StreamWriter"/>, <c>File.ReadAllText(path, encoding)</c>.
    /// </summary>
    /// <remarks>
    /// <para>The conversions run in the native library kelu_text (kelu_text.dll beside the
    /// program or on PATH; libkelu_text.so on the library path elsewhere). A missing library
    /// shows as <see cref="DllNotFoundException"/> from the first conversion. Every member may
    /// be called from any number of threads at once; an <see cref="Encoder"/> or
    /// <see cref="Decoder"/> from <see cref="GetEncoder"/> or <see cref="GetDecoder"/> is for
    /// one thread at a time.</para>
    /// <para>The ASCII question mark '?' has no encoding: byte 0x3F is the Arabic question mark
    /// U+061F. By default a character the encoding lacks becomes that byte (a '?' in any
    /// fallback's replacement text stands for it) and a piece of bytes that does not decode
    /// becomes U+FFFD. <see cref="EncoderFallback.ExceptionFallback"/> and
    /// <see cref="DecoderFallback.ExceptionFallback"/> make those failures throw
    /// <see cref="EncoderFallbackException"/> and <see cref="DecoderFallbackException"/>
    /// instead. Any other character in a replacement that has no encoding throws
    /// <see cref="ArgumentException"/> when used, as with .NET's own encodings. A lone
    /// surrogate is a character the encoding lacks.</para>
    /// <para>There is no preamble (byte order mark).</para>
    /// </remarks>
    public sealed class KeluEncoding : Encoding {
        /// <summary>
        /// The code page of the encoding, 64540 (0xFC1C): in the gap between the identifiers
        /// Windows assigns (up to 57011, then 65000 and 65001), so it names no other encoding.
        /// </summary>
        public const int KeluCodePage = 64540;

        static readonly KeluEncoding instance = new KeluEncoding(false);
        static readonly KeluEncoding fold = new KeluEncoding(true);

        readonly bool folds;

        /// <summary>The encoding with the default fallbacks.</summary>
        public static KeluEncoding Instance {
            get { return instance; }
        }

        /// <summary>
        /// The encoding that first replaces each character of the fold table with what an
        /// Arabic reader reads the same ('٣' with '3', '?' with '؟'), and only then applies
        /// its encoder fallback; decoding is the same as <see cref="Instance"/>'s.
        /// </summary>
        public static KeluEncoding Fold {
            get { return fold; }
        }

        /// <summary>The encoding with the default fallbacks, not folding.</summary>
        public KeluEncoding() : this(false) {}

        /// <summary>The encoding with the default fallbacks.</summary>
        /// <param name="fold">Whether characters of the fold table are folded first.</param>
        public KeluEncoding(bool fold)
            : this(fold, new EncoderReplacementFallback("?"), new DecoderReplacementFallback("\uFFFD")) {}

        /// <summary>The encoding with the fallbacks given.</summary>
        /// <param name="fold">Whether characters of the fold table are folded first.</param>
        /// <param name="encoderFallback">What becomes of a character the encoding lacks.</param>
        /// <param name="decoderFallback">What becomes of bytes that do not decode.</param>
        /// <exception cref="ArgumentNullException">A fallback is null.</exception>
        public KeluEncoding(bool fold, EncoderFallback encoderFallback,
                            DecoderFallback decoderFallback)
            : base(KeluCodePage, Required(encoderFallback, "encoderFallback"),
                   Required(decoderFallback, "decoderFallback")) {
            folds = fold;
        }

        static T Required<T>(T value, string name) where T : class {
            if (value == null) throw new ArgumentNullException(name);
            return value;
        }

        /// <summary>Whether characters of the fold table are folded before the fallback.</summary>
        public bool Folds {
            get { return folds; }
        }

        // --- Names --------------------------------------------------------------

        /// <summary>"kelu".</summary>
        public override string WebName {
            get { return "kelu"; }
        }
        /// <summary>"kelu".</summary>
        public override string BodyName {
            get { return "kelu"; }
        }
        /// <summary>"kelu".</summary>
        public override string HeaderName {
            get { return "kelu"; }
        }
        /// <summary>"Kelu (Arabic)", or "Kelu (Arabic, folding)" for <see cref="Fold"/>.</summary>
        public override string EncodingName {
            get { return folds ? "Kelu (Arabic, folding)" : "Kelu (Arabic)"; }
        }
        /// <summary>1256, the Windows code page of Arabic text.</summary>
        public override int WindowsCodePage {
            get { return 1256; }
        }
        /// <summary>False: an escape element takes two bytes.</summary>
        public override bool IsSingleByte {
            get { return false; }
        }
        /// <summary>False: browsers do not know the encoding.</summary>
        public override bool IsBrowserDisplay {
            get { return false; }
        }
        /// <summary>False: browsers do not know the encoding.</summary>
        public override bool IsBrowserSave {
            get { return false; }
        }
        /// <summary>False: mail clients do not know the encoding.</summary>
        public override bool IsMailNewsDisplay {
            get { return false; }
        }
        /// <summary>False: mail clients do not know the encoding.</summary>
        public override bool IsMailNewsSave {
            get { return false; }
        }

        // --- Sizes --------------------------------------------------------------

        /// <summary>The most bytes <paramref name="charCount"/> characters can encode to, folds,
        /// the fallback's replacements and a surrogate held by an encoder included.</summary>
        /// <param name="charCount">A number of UTF-16 code units.</param>
        /// <returns>That bound.</returns>
        /// <exception cref="ArgumentOutOfRangeException">The count is negative, or the bound
        /// passes <see cref="Int32.MaxValue"/>.</exception>
        public override int GetMaxByteCount(int charCount) {
            if (charCount < 0)
                throw new ArgumentOutOfRangeException("charCount", "Non-negative number required.");
            // Each code unit (one more for a surrogate an encoder holds) is
            // encoded, folded or replaced by the fallback's characters.
            long units = charCount + 1L;
            long bytes = Math.Max(Conversion.MaxEncodedLength(units, folds),
                                  units * Conversion.MaxBytesPerChar *
                                      Math.Max(1, EncoderFallback.MaxCharCount));
            if (bytes > Int32.MaxValue)
                throw new ArgumentOutOfRangeException("charCount", "Too many characters.");
            return (int)bytes;
        }

        /// <summary>The most characters <paramref name="byteCount"/> bytes can decode to, the
        /// fallback's replacements and an escape byte held by a decoder included.</summary>
        /// <param name="byteCount">A number of bytes.</param>
        /// <returns>That bound.</returns>
        /// <exception cref="ArgumentOutOfRangeException">The count is negative, or the bound
        /// passes <see cref="Int32.MaxValue"/>.</exception>
        public override int GetMaxCharCount(int byteCount) {
            if (byteCount < 0)
                throw new ArgumentOutOfRangeException("byteCount", "Non-negative number required.");
            long chars = (byteCount + 1L) * Conversion.MaxCharsPerByte *
                         Math.Max(1, DecoderFallback.MaxCharCount);
            if (chars > Int32.MaxValue)
                throw new ArgumentOutOfRangeException("byteCount", "Too many bytes.");
            return (int)chars;
        }

        // --- Encoding -----------------------------------------------------------

        /// <summary>The bytes the characters encode to.</summary>
        /// <param name="chars">The text.</param>
        /// <param name="index">Where in <paramref name="chars"/> it starts.</param>
        /// <param name="count">Its length in UTF-16 code units.</param>
        /// <returns>The number of bytes.</returns>
        /// <exception cref="EncoderFallbackException">The fallback is the exception fallback and
        /// a character has no encoding.</exception>
        public override unsafe int GetByteCount(char[] chars, int index, int count) {
            Encodings.CheckRange(chars, index, count, "chars");
            fixed (char* p = chars) return GetByteCount(Encodings.At(p, index), count);
        }

        /// <summary>The bytes the string encodes to.</summary>
        /// <param name="s">The text.</param>
        /// <returns>The number of bytes.</returns>
        /// <exception cref="EncoderFallbackException">As for the array overload.</exception>
        public override unsafe int GetByteCount(string s) {
            if (s == null) throw new ArgumentNullException("s");
            fixed (char* p = s) return GetByteCount(p, s.Length);
        }

        /// <summary>The bytes the characters encode to.</summary>
        /// <param name="chars">The first of them.</param>
        /// <param name="count">How many UTF-16 code units.</param>
        /// <returns>The number of bytes.</returns>
        /// <exception cref="EncoderFallbackException">As for the array overload.</exception>
        public override unsafe int GetByteCount(char* chars, int count) {
            Encodings.CheckPointer(chars, count, "chars");
            char none;
            return Conversion.ByteCount(chars != null ? chars : &none, count, folds, EncoderFallback,
                                        0);
        }

        /// <summary>Encodes the characters into <paramref name="bytes"/>.</summary>
        /// <param name="chars">The text.</param>
        /// <param name="charIndex">Where in <paramref name="chars"/> it starts.</param>
        /// <param name="charCount">Its length in UTF-16 code units.</param>
        /// <param name="bytes">Where the bytes go.</param>
        /// <param name="byteIndex">Where in <paramref name="bytes"/> they start.</param>
        /// <returns>The number of bytes written.</returns>
        /// <exception cref="ArgumentException"><paramref name="bytes"/> has too little room
        /// after <paramref name="byteIndex"/>.</exception>
        /// <exception cref="EncoderFallbackException">The fallback is the exception fallback and
        /// a character has no encoding.</exception>
        public override unsafe int GetBytes(char[] chars, int charIndex, int charCount,
                                            byte[] bytes, int byteIndex) {
            Encodings.CheckRange(chars, charIndex, charCount, "chars");
            Encodings.CheckOutput(bytes, byteIndex, "bytes");
            fixed (char* c = chars) fixed (byte* b = bytes) {
                return GetBytes(Encodings.At(c, charIndex), charCount, Encodings.At(b, byteIndex),
                                bytes.Length - byteIndex);
            }
        }

        /// <summary>Encodes part of the string into <paramref name="bytes"/>.</summary>
        /// <param name="s">The text.</param>
        /// <param name="charIndex">Where in <paramref name="s"/> the part starts.</param>
        /// <param name="charCount">Its length in UTF-16 code units.</param>
        /// <param name="bytes">Where the bytes go.</param>
        /// <param name="byteIndex">Where in <paramref name="bytes"/> they start.</param>
        /// <returns>The number of bytes written.</returns>
        /// <exception cref="ArgumentException">As for the array overload.</exception>
        /// <exception cref="EncoderFallbackException">As for the array overload.</exception>
        public override unsafe int GetBytes(string s, int charIndex, int charCount, byte[] bytes,
                                            int byteIndex) {
            Encodings.CheckString(s, charIndex, charCount, "s");
            Encodings.CheckOutput(bytes, byteIndex, "bytes");
            fixed (char* c = s) fixed (byte* b = bytes) {
                return GetBytes(c + charIndex, charCount, Encodings.At(b, byteIndex),
                                bytes.Length - byteIndex);
            }
        }

        /// <summary>Encodes the characters into the bytes at <paramref name="bytes"/>.</summary>
        /// <param name="chars">The first character.</param>
        /// <param name="charCount">How many UTF-16 code units.</param>
        /// <param name="bytes">Where the bytes go.</param>
        /// <param name="byteCount">The room there, in bytes.</param>
        /// <returns>The number of bytes written.</returns>
        /// <exception cref="ArgumentException">The room is too small.</exception>
        /// <exception cref="EncoderFallbackException">As for the array overload.</exception>
        public override unsafe int GetBytes(char* chars, int charCount, byte* bytes, int byteCount) {
            Encodings.CheckPointer(chars, charCount, "chars");
            Encodings.CheckPointer(bytes, byteCount, "bytes");
            char noChar;
            byte noByte;
            return Conversion.GetBytes(chars != null ? chars : &noChar, charCount,
                                       bytes != null ? bytes : &noByte, byteCount, folds,
                                       EncoderFallback);
        }

        // --- Decoding -----------------------------------------------------------

        /// <summary>The UTF-16 code units the bytes decode to.</summary>
        /// <param name="bytes">The encoded bytes.</param>
        /// <param name="index">Where in <paramref name="bytes"/> they start.</param>
        /// <param name="count">How many.</param>
        /// <returns>The number of code units.</returns>
        /// <exception cref="DecoderFallbackException">The fallback is the exception fallback and
        /// a piece does not decode.</exception>
        public override unsafe int GetCharCount(byte[] bytes, int index, int count) {
            Encodings.CheckRange(bytes, index, count, "bytes");
            fixed (byte* p = bytes) return GetCharCount(Encodings.At(p, index), count);
        }

        /// <summary>The UTF-16 code units the bytes decode to.</summary>
        /// <param name="bytes">The first byte.</param>
        /// <param name="count">How many.</param>
        /// <returns>The number of code units.</returns>
        /// <exception cref="DecoderFallbackException">As for the array overload.</exception>
        public override unsafe int GetCharCount(byte* bytes, int count) {
            Encodings.CheckPointer(bytes, count, "bytes");
            byte none;
            return Conversion.CharCount(bytes != null ? bytes : &none, count, DecoderFallback, 0);
        }

        /// <summary>Decodes the bytes into <paramref name="chars"/>.</summary>
        /// <param name="bytes">The encoded bytes.</param>
        /// <param name="byteIndex">Where in <paramref name="bytes"/> they start.</param>
        /// <param name="byteCount">How many.</param>
        /// <param name="chars">Where the text goes.</param>
        /// <param name="charIndex">Where in <paramref name="chars"/> it starts.</param>
        /// <returns>The number of UTF-16 code units written.</returns>
        /// <exception cref="ArgumentException"><paramref name="chars"/> has too little room
        /// after <paramref name="charIndex"/>.</exception>
        /// <exception cref="DecoderFallbackException">The fallback is the exception fallback and
        /// a piece does not decode.</exception>
        public override unsafe int GetChars(byte[] bytes, int byteIndex, int byteCount,
                                            char[] chars, int charIndex) {
            Encodings.CheckRange(bytes, byteIndex, byteCount, "bytes");
            Encodings.CheckOutput(chars, charIndex, "chars");
            fixed (byte* b = bytes) fixed (char* c = chars) {
                return GetChars(Encodings.At(b, byteIndex), byteCount, Encodings.At(c, charIndex),
                                chars.Length - charIndex);
            }
        }

        /// <summary>Decodes the bytes into the characters at <paramref name="chars"/>.</summary>
        /// <param name="bytes">The first byte.</param>
        /// <param name="byteCount">How many.</param>
        /// <param name="chars">Where the text goes.</param>
        /// <param name="charCount">The room there, in UTF-16 code units.</param>
        /// <returns>The number of code units written.</returns>
        /// <exception cref="ArgumentException">The room is too small.</exception>
        /// <exception cref="DecoderFallbackException">As for the array overload.</exception>
        public override unsafe int GetChars(byte* bytes, int byteCount, char* chars, int charCount) {
            Encodings.CheckPointer(bytes, byteCount, "bytes");
            Encodings.CheckPointer(chars, charCount, "chars");
            byte noByte;
            char noChar;
            return Conversion.GetChars(bytes != null ? bytes : &noByte, byteCount,
                                       chars != null ? chars : &noChar, charCount, DecoderFallback);
        }

        // --- Streams ------------------------------------------------------------

        /// <summary>
        /// An encoder that carries a high surrogate ending one buffer to the next, for
        /// <see cref="System.IO.StreamWriter"/> and text written in pieces.
        /// </summary>
        /// <returns>A new encoder, with this encoding's fallback.</returns>
        public override Encoder GetEncoder() { return new KeluEncoder(this); }

        /// <summary>
        /// A decoder that carries an escape byte ending one buffer to the index that starts the
        /// next, for <see cref="System.IO.StreamReader"/> and bytes read in pieces.
        /// </summary>
        /// <returns>A new decoder, with this encoding's fallback.</returns>
        public override Decoder GetDecoder() { return new KeluDecoder(this); }

        // --- Identity -----------------------------------------------------------

        /// <summary>Whether <paramref name="value"/> is a KeluEncoding that folds as this one
        /// does, with equal fallbacks.</summary>
        /// <param name="value">Any object.</param>
        /// <returns>True when the two convert alike.</returns>
        public override bool Equals(object value) {
            var other = value as KeluEncoding;
            return other != null && other.folds == folds &&
                   EncoderFallback.Equals(other.EncoderFallback) &&
                   DecoderFallback.Equals(other.DecoderFallback);
        }

        /// <summary>A hash of the code page, the fold option and the fallbacks.</summary>
        /// <returns>The hash.</returns>
        public override int GetHashCode() {
            return KeluCodePage ^ (folds ? 0x5A5A : 0) ^ EncoderFallback.GetHashCode() ^
                   (DecoderFallback.GetHashCode() << 1);
        }
    }

}  // namespace Kelu
