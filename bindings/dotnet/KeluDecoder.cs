// The Decoder of KeluEncoding: a kelu_text decoder handle, which carries an
// escape byte that ends one buffer to the index that starts the next, and
// the decoder's fallback applied to each piece that does not decode. Used by
// one thread at a time, as every .NET Decoder is.
using System;
using System.Text;

namespace Kelu {

    internal sealed unsafe class KeluDecoder : Decoder {
        const byte Escape = 0x1C;

        DecoderHandle handle;
        // Characters of a fallback's replacement that did not fit the last Convert.
        string owed;
        int owedAt;

        public KeluDecoder(KeluEncoding encoding) { Fallback = encoding.DecoderFallback; }

        DecoderHandle Handle() {
            if (handle == null) {
                handle = NativeMethods.kelu_text_decoder_new(NativeMethods.KELU_TEXT_UTF16,
                                                             NativeMethods.KELU_TEXT_DECODE_STRICT);
                if (handle.IsInvalid) throw new OutOfMemoryException("kelu_text could not get memory.");
            }
            return handle;
        }

        // The only byte a handle holds is an escape byte waiting for its index.
        bool Holds() {
            return handle != null && NativeMethods.kelu_text_decoder_pending(handle) != UIntPtr.Zero;
        }

        public override void Reset() {
            if (handle != null) NativeMethods.kelu_text_decoder_reset(handle);
            owed = null;
            if (FallbackBuffer != null) FallbackBuffer.Reset();
        }

        // --- Counting (changes no state) --------------------------------------

        public override int GetCharCount(byte[] bytes, int index, int count) {
            return GetCharCount(bytes, index, count, false);
        }

        public override int GetCharCount(byte[] bytes, int index, int count, bool flush) {
            Encodings.CheckRange(bytes, index, count, "bytes");
            fixed (byte* p = bytes) return GetCharCount(Encodings.At(p, index), count, flush);
        }

        public override int GetCharCount(byte* bytes, int count, bool flush) {
            Encodings.CheckPointer(bytes, count, "bytes");
            long total = owed == null ? 0 : owed.Length - owedAt;
            int start = 0;
            if (Holds()) {
                byte* element = stackalloc byte[2];
                element[0] = Escape;
                if (count > 0) {
                    element[1] = bytes[0];
                    total += Conversion.CharCount(element, 2, Fallback, -1);
                    start = 1;
                } else if (flush) {
                    total += Conversion.CharCount(element, 1, Fallback, -1);
                } else {
                    return (int)total;
                }
            }
            int end = count;
            if (!flush) {
                // Elements end before a run of escape bytes at the end (the byte
                // before it is a one-byte element or an index), and the run
                // pairs off from its start: an odd one ends with an escape byte
                // that waits for the next buffer.
                int run = 0;
                while (end - run > start && bytes[end - run - 1] == Escape) ++run;
                if (run % 2 == 1) --end;
            }
            total += Conversion.CharCount(bytes + start, end - start, Fallback, start);
            if (total > Int32.MaxValue)
                throw new ArgumentOutOfRangeException("bytes", "The bytes decode to more than 2 GiB.");
            return (int)total;
        }

        // --- Converting -----------------------------------------------------------

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars,
                                     int charIndex) {
            return GetChars(bytes, byteIndex, byteCount, chars, charIndex, false);
        }

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars,
                                     int charIndex, bool flush) {
            Encodings.CheckRange(bytes, byteIndex, byteCount, "bytes");
            Encodings.CheckOutput(chars, charIndex, "chars");
            fixed (byte* b = bytes) fixed (char* c = chars) {
                int used;
                bool completed;
                return Convert(Encodings.At(b, byteIndex), byteCount, Encodings.At(c, charIndex),
                               chars.Length - charIndex, flush, false, out used, out completed);
            }
        }

        public override int GetChars(byte* bytes, int byteCount, char* chars, int charCount,
                                     bool flush) {
            Encodings.CheckPointer(bytes, byteCount, "bytes");
            Encodings.CheckPointer(chars, charCount, "chars");
            int used;
            bool completed;
            return Convert(bytes, byteCount, chars, charCount, flush, false, out used, out completed);
        }

        public override void Convert(byte[] bytes, int byteIndex, int byteCount, char[] chars,
                                     int charIndex, int charCount, bool flush, out int bytesUsed,
                                     out int charsUsed, out bool completed) {
            Encodings.CheckRange(bytes, byteIndex, byteCount, "bytes");
            Encodings.CheckRange(chars, charIndex, charCount, "chars");
            fixed (byte* b = bytes) fixed (char* c = chars) {
                charsUsed = Convert(Encodings.At(b, byteIndex), byteCount, Encodings.At(c, charIndex),
                                    charCount, flush, true, out bytesUsed, out completed);
            }
        }

        public override void Convert(byte* bytes, int byteCount, char* chars, int charCount,
                                     bool flush, out int bytesUsed, out int charsUsed,
                                     out bool completed) {
            Encodings.CheckPointer(bytes, byteCount, "bytes");
            Encodings.CheckPointer(chars, charCount, "chars");
            charsUsed = Convert(bytes, byteCount, chars, charCount, flush, true, out bytesUsed,
                                out completed);
        }

        // Converts as much as fits (partial) or all of the input (else throws
        // when it does not fit); returns the characters written.
        int Convert(byte* bytes, int count, char* chars, int capacity, bool flush, bool partial,
                    out int used, out bool completed) {
            byte dummyByte;
            char dummyChar;
            if (bytes == null) bytes = &dummyByte;
            if (chars == null) chars = &dummyChar;
            int made = 0;
            used = 0;
            completed = false;
            if (owed != null) {
                while (owedAt < owed.Length && made < capacity) chars[made++] = owed[owedAt++];
                if (owedAt < owed.Length) {
                    if (!partial) throw Conversion.TooSmall("chars");
                    return made;
                }
                owed = null;
            }
            DecoderHandle decoder = Handle();
            uint flags = flush ? 0 : NativeMethods.KELU_TEXT_MORE;
            int done = 0;
            bool full = false;
            while (true) {
                // An escape byte held from the call before starts the first element.
                int heldBefore = (int)NativeMethods.kelu_text_decoder_pending(decoder);
                UIntPtr read, written;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_decoder_convert(
                    decoder, bytes + done, (UIntPtr)(count - done), flags, chars + made,
                    (UIntPtr)(capacity - made), out read, out written, &failure);
                made += (int)written;
                if (status == NativeMethods.KELU_TEXT_OK) {
                    done += (int)read;
                    break;
                }
                if (status == NativeMethods.KELU_TEXT_OUTPUT_FULL) {
                    done += (int)read;
                    if (!partial) throw Conversion.TooSmall("chars");
                    if (made == 0 && done == 0)
                        throw new ArgumentException("The output buffer has no room for one element.",
                                                    "chars");
                    full = true;
                    break;
                }
                if (!Conversion.IsDecodeFailure(status)) Conversion.Check(status, ref failure);
                // As in the encoder: the call stopped before the failing piece.
                int start = heldBefore > 0 && read == UIntPtr.Zero ? done - heldBefore
                                                                   : done + (int)read;
                if (start < done) NativeMethods.kelu_text_decoder_reset(decoder);
                done = start + failure.byte_count;
                string replacement = Conversion.Fallback(FallbackBuffer, ref failure, start);
                int fits = Math.Min(replacement.Length, capacity - made);
                if (fits < replacement.Length && !partial) throw Conversion.TooSmall("chars");
                for (int i = 0; i < fits; ++i) chars[made++] = replacement[i];
                if (fits < replacement.Length) {
                    owed = replacement;
                    owedAt = fits;
                    full = true;
                    break;
                }
            }
            used = done;
            completed = !full && done == count && (!flush || !Holds());
            return made;
        }
    }

}  // namespace Kelu
