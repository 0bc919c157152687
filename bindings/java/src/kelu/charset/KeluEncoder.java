package kelu.charset;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.CharBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CoderResult;

/**
 * Characters to the kelu byte encoding through kelu_text_encode_into. The
 * encoder holds no state of its own between calls: a high surrogate that
 * ends the input is left in it (UNDERFLOW), as the coder protocol asks.
 *
 * <p>Lone surrogates are malformed input of length 1; characters the
 * encoding lacks (a valid surrogate pair counting as one, of length 2) are
 * unmappable. The replacement is the byte 0x3F, which is the Arabic question
 * mark {@code ؟} in this encoding (the ASCII {@code ?} has no encoding).
 */
final class KeluEncoder extends CharsetEncoder {
    private static final byte[] REPLACEMENT = {0x3F};
    private static final float MAX_BYTES_PER_CHAR = NativeText.maxBytesPerChar(false);
    private static final float MAX_BYTES_PER_CHAR_FOLDED = NativeText.maxBytesPerChar(true);

    private final boolean fold;
    private char[] scratch; // for input that is neither an array nor native-order memory

    KeluEncoder(KeluCharset cs, boolean fold) {
        super(cs, 1.0f, fold ? MAX_BYTES_PER_CHAR_FOLDED : MAX_BYTES_PER_CHAR, REPLACEMENT);
        this.fold = fold;
    }

    @Override
    public boolean isLegalReplacement(byte[] repl) {
        // Called from the constructor for the default, so it is answered
        // without making a decoder.
        return (repl.length == 1 && repl[0] == 0x3F) || super.isLegalReplacement(repl);
    }

    @Override
    public boolean canEncode(char c) {
        return !Character.isSurrogate(c) && NativeText.canEncode(c, fold);
    }

    @Override
    protected CoderResult encodeLoop(CharBuffer in, ByteBuffer out) {
        if (out.isReadOnly()) throw new ReadOnlyBufferException();
        for (;;) {
            int left = in.remaining();
            if (left == 0) return CoderResult.UNDERFLOW;
            int room = out.remaining();
            if (room == 0) return CoderResult.OVERFLOW;
            int capacity = Math.min(room, Chunks.BYTES);
            int length;
            long result;
            if (readable(in)) {
                length = Math.min(left, Chunks.CHARS);
                result = convert(in, length, out, capacity);
            } else {
                length = Math.min(left, Chunks.COPY);
                result = convertCopy(in, length, out, capacity);
            }
            int status = NativeText.status(result);
            if (status == NativeText.UNALIGNED) {
                length = Math.min(left, Chunks.COPY);
                result = convertCopy(in, length, out, capacity);
                status = NativeText.status(result);
            }
            int read = NativeText.read(result);
            in.position(in.position() + read);
            out.position(out.position() + NativeText.written(result));
            switch (status) {
                case NativeText.OK:
                    // All taken, or all but a high surrogate that may pair with
                    // what comes next: at the end of the input that is for the
                    // caller to give (or for the framework to call malformed).
                    if (length == left) return CoderResult.UNDERFLOW;
                    break;
                case NativeText.OUTPUT_FULL:
                    if (capacity == room) return CoderResult.OVERFLOW;
                    break;
                case NativeText.INVALID_INPUT:
                    return failure(in, NativeText.failureLength(result));
                default:
                    throw new IllegalStateException("kelu_text_encode_into failed with status " + status);
            }
        }
    }

    // A lone surrogate is malformed, as in the JDK's charsets; any other
    // character the encoding lacks is unmappable.
    private static CoderResult failure(CharBuffer in, int length) {
        char c = in.get(in.position());
        if (length == 1 && Character.isSurrogate(c)) return CoderResult.malformedForLength(1);
        return CoderResult.unmappableForLength(length);
    }

    // Whether the library can read the input where it is: an array, or
    // memory of native byte order.
    private static boolean readable(CharBuffer in) {
        return in.hasArray() || (in.isDirect() && in.order() == ByteOrder.nativeOrder());
    }

    private long convert(CharBuffer in, int length, ByteBuffer out, int capacity) {
        char[] inArray = null;
        CharBuffer inBuffer = null;
        int inOffset;
        if (in.hasArray()) {
            inArray = in.array();
            inOffset = in.arrayOffset() + in.position();
        } else {
            inBuffer = in;
            inOffset = in.position();
        }
        if (out.hasArray()) {
            return NativeText.encode(inArray, inBuffer, inOffset, length, out.array(),
                    null, out.arrayOffset() + out.position(), capacity, fold);
        }
        return NativeText.encode(inArray, inBuffer, inOffset, length, null, out, out.position(),
                capacity, fold);
    }

    // Input that the library cannot read in place (a wrapped String, a
    // buffer of the other byte order, an odd address): `length` units, at
    // most Chunks.COPY, through the scratch array.
    private long convertCopy(CharBuffer in, int length, ByteBuffer out, int capacity) {
        if (scratch == null) scratch = new char[Chunks.COPY];
        int start = in.position();
        in.get(scratch, 0, length);
        in.position(start);
        if (out.hasArray()) {
            return NativeText.encode(scratch, null, 0, length, out.array(), null,
                    out.arrayOffset() + out.position(), capacity, fold);
        }
        return NativeText.encode(scratch, null, 0, length, null, out, out.position(), capacity, fold);
    }
}
