// The Encoder of KeluEncoding: a kelu_text encoder handle, which carries a
// high surrogate that ends one buffer to the low surrogate that starts the
// next, and the encoder's fallback applied to each character it cannot
// encode. Used by one thread at a time, as every .NET Encoder is.
using System;
using System.Text;

namespace Kelu {

    internal sealed unsafe class KeluEncoder : Encoder {
        readonly bool fold;
        EncoderHandle handle;
        // The high surrogate the handle holds, when it holds one.
        char held;
        // Bytes of a fallback's replacement that did not fit the last Convert.
        byte[] owed;
        int owedAt;

        public KeluEncoder(KeluEncoding encoding) {
            fold = encoding.Folds;
            Fallback = encoding.EncoderFallback;
        }

        EncoderHandle Handle() {
            if (handle == null) {
                var policy = Conversion.Policy(fold, EncoderFallback.ExceptionFallback);
                handle = NativeMethods.kelu_text_encoder_new(NativeMethods.KELU_TEXT_UTF16, &policy);
                if (handle.IsInvalid) throw new OutOfMemoryException("kelu_text could not get memory.");
            }
            return handle;
        }

        bool Holds() {
            return handle != null && NativeMethods.kelu_text_encoder_pending(handle) != UIntPtr.Zero;
        }

        public override void Reset() {
            if (handle != null) NativeMethods.kelu_text_encoder_reset(handle);
            owed = null;
            if (FallbackBuffer != null) FallbackBuffer.Reset();
        }

        // --- Counting (changes no state) --------------------------------------

        public override int GetByteCount(char[] chars, int index, int count, bool flush) {
            Encodings.CheckRange(chars, index, count, "chars");
            fixed (char* p = chars) return GetByteCount(Encodings.At(p, index), count, flush);
        }

        public override int GetByteCount(char* chars, int count, bool flush) {
            Encodings.CheckPointer(chars, count, "chars");
            long total = owed == null ? 0 : owed.Length - owedAt;
            int start = 0;
            if (Holds()) {
                char* pair = stackalloc char[2];
                pair[0] = held;
                if (count > 0 && Char.IsLowSurrogate(chars[0])) {
                    pair[1] = chars[0];
                    total += Conversion.ByteCount(pair, 2, fold, Fallback, -1);
                    start = 1;
                } else if (count > 0 || flush) {
                    total += Conversion.ByteCount(pair, 1, fold, Fallback, -1);
                } else {
                    return (int)total;
                }
            }
            int end = count;
            // A high surrogate at the end waits for the next buffer.
            if (!flush && end > start && Char.IsHighSurrogate(chars[end - 1])) --end;
            total += Conversion.ByteCount(chars + start, end - start, fold, Fallback, start);
            if (total > Int32.MaxValue)
                throw new ArgumentOutOfRangeException("chars", "The text encodes to more than 2 GiB.");
            return (int)total;
        }

        // --- Converting -----------------------------------------------------------

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes,
                                     int byteIndex, bool flush) {
            Encodings.CheckRange(chars, charIndex, charCount, "chars");
            Encodings.CheckOutput(bytes, byteIndex, "bytes");
            fixed (char* c = chars) fixed (byte* b = bytes) {
                int used;
                bool completed;
                return Convert(Encodings.At(c, charIndex), charCount, Encodings.At(b, byteIndex),
                               bytes.Length - byteIndex, flush, false, out used, out completed);
            }
        }

        public override int GetBytes(char* chars, int charCount, byte* bytes, int byteCount,
                                     bool flush) {
            Encodings.CheckPointer(chars, charCount, "chars");
            Encodings.CheckPointer(bytes, byteCount, "bytes");
            int used;
            bool completed;
            return Convert(chars, charCount, bytes, byteCount, flush, false, out used, out completed);
        }

        public override void Convert(char[] chars, int charIndex, int charCount, byte[] bytes,
                                     int byteIndex, int byteCount, bool flush, out int charsUsed,
                                     out int bytesUsed, out bool completed) {
            Encodings.CheckRange(chars, charIndex, charCount, "chars");
            Encodings.CheckRange(bytes, byteIndex, byteCount, "bytes");
            fixed (char* c = chars) fixed (byte* b = bytes) {
                bytesUsed = Convert(Encodings.At(c, charIndex), charCount, Encodings.At(b, byteIndex),
                                    byteCount, flush, true, out charsUsed, out completed);
            }
        }

        public override void Convert(char* chars, int charCount, byte* bytes, int byteCount,
                                     bool flush, out int charsUsed, out int bytesUsed,
                                     out bool completed) {
            Encodings.CheckPointer(chars, charCount, "chars");
            Encodings.CheckPointer(bytes, byteCount, "bytes");
            bytesUsed = Convert(chars, charCount, bytes, byteCount, flush, true, out charsUsed,
                                out completed);
        }

        // Converts as much as fits (partial) or all of the input (else throws
        // when it does not fit); returns the bytes written.
        int Convert(char* chars, int count, byte* bytes, int capacity, bool flush, bool partial,
                    out int used, out bool completed) {
            char dummyChar;
            byte dummyByte;
            if (chars == null) chars = &dummyChar;
            if (bytes == null) bytes = &dummyByte;
            int made = 0;
            used = 0;
            completed = false;
            if (owed != null) {
                while (owedAt < owed.Length && made < capacity) bytes[made++] = owed[owedAt++];
                if (owedAt < owed.Length) {
                    if (!partial) throw Conversion.TooSmall("bytes");
                    return made;
                }
                owed = null;
            }
            EncoderHandle encoder = Handle();
            uint flags = flush ? 0 : NativeMethods.KELU_TEXT_MORE;
            int done = 0;
            bool full = false;
            while (true) {
                // A high surrogate held from the call before is the first element.
                int heldBefore = (int)NativeMethods.kelu_text_encoder_pending(encoder);
                UIntPtr read, written;
                kelu_text_failure failure;
                int status = NativeMethods.kelu_text_encoder_convert(
                    encoder, chars + done, (UIntPtr)(count - done), flags, bytes + made,
                    (UIntPtr)(capacity - made), out read, out written, &failure);
                made += (int)written;
                if (status == NativeMethods.KELU_TEXT_OK) {
                    done += (int)read;
                    break;
                }
                if (status == NativeMethods.KELU_TEXT_OUTPUT_FULL) {
                    done += (int)read;
                    if (!partial) throw Conversion.TooSmall("bytes");
                    if (made == 0 && done == 0)
                        throw new ArgumentException("The output buffer has no room for one element.",
                                                    "bytes");
                    full = true;
                    break;
                }
                if (status != NativeMethods.KELU_TEXT_ERR_INVALID_INPUT)
                    Conversion.Check(status, ref failure);
                // The call stopped before the failing element; one that began
                // with the held surrogate leaves it held, so the handle forgets
                // it and the conversion goes on after the element.
                var element = new Conversion.Element();
                element.Value = failure.value;
                element.Length = failure.value > 0xFFFF ? 2 : 1;
                element.Start = heldBefore > 0 && read == UIntPtr.Zero ? done - heldBefore
                                                                       : done + (int)read;
                if (element.Start < done) NativeMethods.kelu_text_encoder_reset(encoder);
                done = element.Start + element.Length;
                byte[] replacement = Conversion.Fallback(FallbackBuffer, element, 0);
                int fits = Math.Min(replacement.Length, capacity - made);
                if (fits < replacement.Length && !partial) throw Conversion.TooSmall("bytes");
                for (int i = 0; i < fits; ++i) bytes[made++] = replacement[i];
                if (fits < replacement.Length) {
                    owed = replacement;
                    owedAt = fits;
                    full = true;
                    break;
                }
            }
            used = done;
            bool holds = Holds();
            if (holds && count > 0) held = chars[count - 1];
            completed = !full && done == count && (!flush || !holds);
            return made;
        }
    }

}  // namespace Kelu
