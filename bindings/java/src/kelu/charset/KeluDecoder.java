package kelu.charset;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.CharBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;

/**
 * The kelu byte encoding to characters through kelu_text_decode_into. An
 * escape byte (0x1C) that ends the input is left in it (UNDERFLOW) until
 * its index comes; at the end of the input the framework reports it as
 * malformed input of length 1.
 *
 * <p>Bytes that do not decode are malformed input, one failure per piece the
 * library reports: a byte that begins no element (length 1), or an escape
 * byte with an index that is not one (both bytes, length 2). Each becomes one
 * U+FFFD under {@code REPLACE}.
 */
final class KeluDecoder extends CharsetDecoder {
    private char[] scratch; // for output that is neither an array nor native-order memory

    KeluDecoder(KeluCharset cs) {
        super(cs, 1.0f, 1.0f);
    }

    @Override
    protected CoderResult decodeLoop(ByteBuffer in, CharBuffer out) {
        if (out.isReadOnly()) throw new ReadOnlyBufferException();
        for (;;) {
            int left = in.remaining();
            if (left == 0) return CoderResult.UNDERFLOW;
            int room = out.remaining();
            if (room == 0) return CoderResult.OVERFLOW;
            int length = Math.min(left, Chunks.BYTES);
            boolean copy = !writable(out);
            int capacity = Math.min(room, copy ? Chunks.COPY : Chunks.CHARS);
            long result = convert(in, length, out, capacity, copy);
            int status = NativeText.status(result);
            if (status == NativeText.UNALIGNED) {
                capacity = Math.min(room, Chunks.COPY);
                result = convert(in, length, out, capacity, true);
                status = NativeText.status(result);
            }
            in.position(in.position() + NativeText.read(result));
            switch (status) {
                case NativeText.OK:
                    // All taken, or all but an escape byte whose index may come next.
                    if (length == left) return CoderResult.UNDERFLOW;
                    break;
                case NativeText.OUTPUT_FULL:
                    if (capacity == room) return CoderResult.OVERFLOW;
                    break;
                case NativeText.INVALID_INPUT:
                case NativeText.TRUNCATED_ESCAPE:
                    return CoderResult.malformedForLength(NativeText.failureLength(result));
                default:
                    throw new IllegalStateException("kelu_text_decode_into failed with status " + status);
            }
        }
    }

    // Whether the library can write the output where it is: an array, or
    // memory of native byte order.
    private static boolean writable(CharBuffer out) {
        return out.hasArray() || (out.isDirect() && out.order() == ByteOrder.nativeOrder());
    }

    // Converts `length` bytes into `capacity` units of the output, in place
    // or (`copy`) through the scratch array, and moves the output's position
    // on by what was written.
    private long convert(ByteBuffer in, int length, CharBuffer out, int capacity, boolean copy) {
        byte[] inArray = null;
        ByteBuffer inBuffer = null;
        int inOffset = 0;
        if (in.hasArray()) {
            inArray = in.array();
            inOffset = in.arrayOffset() + in.position();
        } else if (in.isDirect()) {
            inBuffer = in;
            inOffset = in.position();
        } else {
            // A read-only heap buffer: its bytes through a copy.
            inArray = new byte[length];
            in.duplicate().get(inArray);
        }
        long result;
        if (copy) {
            if (scratch == null) scratch = new char[Chunks.COPY];
            result = NativeText.decode(inArray, inBuffer, inOffset, length, scratch, null, 0, capacity);
            out.put(scratch, 0, NativeText.written(result));
            return result;
        }
        if (out.hasArray()) {
            result = NativeText.decode(inArray, inBuffer, inOffset, length, out.array(), null,
                    out.arrayOffset() + out.position(), capacity);
        } else {
            result = NativeText.decode(inArray, inBuffer, inOffset, length, null, out,
                    out.position(), capacity);
        }
        if (NativeText.status(result) != NativeText.UNALIGNED) {
            out.position(out.position() + NativeText.written(result));
        }
        return result;
    }
}
