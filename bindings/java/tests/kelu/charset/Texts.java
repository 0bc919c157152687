package kelu.charset;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CoderResult;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * What the tests share: the characters of the encoding as the native
 * library reports them, random texts, and drivers that run a coder over
 * input given in pieces into output buffers of a fixed size, following the
 * coder protocol as a careful caller does.
 */
final class Texts {
    /** Characters of one byte, and of two (an escape element), from the library itself. */
    static final char[] ONE_BYTE;
    static final char[] ESCAPED;

    static {
        StringBuilder one = new StringBuilder();
        StringBuilder two = new StringBuilder();
        for (char c = 0; c < Character.MIN_SURROGATE; c++) {
            byte[] b = NativeText.encodeText(new char[] {c}, false, NativeText.FALLBACK_ERROR);
            if (b == null) continue;
            (b.length == 1 ? one : two).append(c);
        }
        ONE_BYTE = one.toString().toCharArray();
        ESCAPED = two.toString().toCharArray();
    }

    private Texts() {}

    /** Text of encodable characters, one in `escapeEvery` an escape element. */
    static String encodable(Random random, int length, int escapeEvery) {
        StringBuilder s = new StringBuilder(length);
        for (int i = 0; i < length; i++) {
            char[] from = random.nextInt(escapeEvery) == 0 ? ESCAPED : ONE_BYTE;
            s.append(from[random.nextInt(from.length)]);
        }
        return s.toString();
    }

    /**
     * Text with what the encoding lacks among what it has: CJK, emoji (a
     * surrogate pair), lone surrogates of both kinds, foldable characters.
     */
    static String mixed(Random random, int length) {
        String odd = "中?٣\uD83D\uDE00\uD800\uDC00\u00E9\uFDFA";
        StringBuilder s = new StringBuilder(length);
        while (s.length() < length) {
            int pick = random.nextInt(10);
            if (pick < 6) s.append(ONE_BYTE[random.nextInt(ONE_BYTE.length)]);
            else if (pick < 8) s.append(ESCAPED[random.nextInt(ESCAPED.length)]);
            else {
                int i = random.nextInt(odd.length());
                s.append(odd.charAt(i));
            }
        }
        return s.toString();
    }

    /** Random bytes, escape bytes and valid encodings among them. */
    static byte[] bytes(Random random, int length) {
        byte[] b = new byte[length];
        for (int i = 0; i < length; i++) {
            int pick = random.nextInt(8);
            b[i] = pick == 0 ? 0x1C : (byte) random.nextInt(256);
        }
        return b;
    }

    /** The whole-text encoding by the native library; null when it fails. */
    static byte[] nativeEncode(String text, boolean fold, int fallback) {
        return NativeText.encodeText(text.toCharArray(), fold, fallback);
    }

    static String nativeDecode(byte[] bytes, boolean replace) {
        char[] c = NativeText.decodeText(bytes, replace);
        return c == null ? null : new String(c);
    }

    /** Makes input buffers of one kind from an array. */
    interface CharSource {
        CharBuffer of(char[] text);
    }

    interface ByteSource {
        ByteBuffer of(byte[] bytes);
    }

    interface ByteSink {
        ByteBuffer make(int capacity);
    }

    interface CharSink {
        CharBuffer make(int capacity);
    }

    /**
     * Encodes `text` handed over in pieces ending at `cuts` (ascending, the
     * last the length) into output buffers of `room` bytes. An element that
     * does not fit into an empty buffer (an escape element into 1 byte) gets
     * a buffer one byte larger for that call, as a caller that grows its
     * buffer on overflow does. Throws on a failure that the encoder's
     * actions report.
     */
    static byte[] encodeInPieces(CharsetEncoder encoder, CharBuffer text, int[] cuts,
            ByteSink sink, int room) throws CharacterCodingException {
        encoder.reset();
        ByteArrayOutputStream result = new ByteArrayOutputStream();
        ByteBuffer small = sink.make(room);
        ByteBuffer out = small;
        int start = text.position();
        for (int p = 0; p < cuts.length; p++) {
            text.limit(start + cuts[p]);
            boolean last = p == cuts.length - 1;
            for (;;) {
                CoderResult r = encoder.encode(text, out, last);
                if (r.isOverflow()) {
                    boolean empty = out.position() == 0;
                    drain(out, result);
                    out = empty ? sink.make(out.capacity() + 1) : small;
                    continue;
                }
                if (out != small) {
                    drain(out, result);
                    out = small;
                }
                if (r.isError()) r.throwException();
                break; // underflow: the rest of this piece stays for the next
            }
        }
        while (encoder.flush(out).isOverflow()) drain(out, result);
        drain(out, result);
        return result.toByteArray();
    }

    static String decodeInPieces(CharsetDecoder decoder, ByteBuffer bytes, int[] cuts,
            CharSink sink, int room) throws CharacterCodingException {
        decoder.reset();
        StringBuilder result = new StringBuilder();
        CharBuffer out = sink.make(room);
        int start = bytes.position();
        for (int p = 0; p < cuts.length; p++) {
            bytes.limit(start + cuts[p]);
            boolean last = p == cuts.length - 1;
            for (;;) {
                CoderResult r = decoder.decode(bytes, out, last);
                if (r.isOverflow()) {
                    drain(out, result);
                    continue;
                }
                if (r.isError()) r.throwException();
                break;
            }
        }
        while (decoder.flush(out).isOverflow()) drain(out, result);
        drain(out, result);
        return result.toString();
    }

    private static void drain(ByteBuffer out, ByteArrayOutputStream result) {
        out.flip();
        while (out.hasRemaining()) result.write(out.get());
        out.clear();
    }

    private static void drain(CharBuffer out, StringBuilder result) {
        out.flip();
        result.append(out);
        out.clear();
    }

    /** Cuts at random places: `pieces` of them, ascending, the last `length`. */
    static int[] randomCuts(Random random, int length, int pieces) {
        List<Integer> cuts = new ArrayList<>();
        for (int i = 0; i < pieces - 1; i++) cuts.add(random.nextInt(length + 1));
        cuts.add(length);
        return cuts.stream().sorted().mapToInt(Integer::intValue).toArray();
    }

    /** Equal texts, or a failure that shows where they part (texts here run to megabytes). */
    static void assertSameText(String expected, String actual, String label) {
        if (expected.equals(actual)) return;
        int at = 0;
        while (at < expected.length() && at < actual.length() && expected.charAt(at) == actual.charAt(at)) at++;
        throw new AssertionError(label + ": texts of " + expected.length() + " and " + actual.length()
                + " units part at " + at + ": expected " + units(expected, at) + ", got " + units(actual, at));
    }

    static void assertSameBytes(byte[] expected, byte[] actual, String label) {
        if (java.util.Arrays.equals(expected, actual)) return;
        int at = 0;
        while (at < expected.length && at < actual.length && expected[at] == actual[at]) at++;
        throw new AssertionError(label + ": " + expected.length + " and " + actual.length
                + " bytes part at " + at + ": expected " + hex(slice(expected, at)) + ", got " + hex(slice(actual, at)));
    }

    private static String units(String s, int at) {
        StringBuilder b = new StringBuilder();
        for (int i = Math.max(0, at - 2); i < Math.min(s.length(), at + 6); i++) b.append(String.format("%04X ", (int) s.charAt(i)));
        return b.toString().trim();
    }

    private static byte[] slice(byte[] b, int at) {
        return java.util.Arrays.copyOfRange(b, Math.max(0, at - 2), Math.min(b.length, at + 6));
    }

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) s.append(String.format("%02X ", x & 0xFF));
        return s.toString().trim();
    }
}
