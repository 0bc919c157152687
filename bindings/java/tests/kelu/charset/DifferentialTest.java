package kelu.charset;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * The charsets against the native library's whole-text calls, which share
 * none of the coders' chunking or protocol code: every code point, every
 * byte pair, and random texts.
 */
class DifferentialTest {
    private static final Charset KELU = KeluCharsets.KELU;
    private static final Charset FOLD = KeluCharsets.KELU_FOLD;

    // For each code point: a strict encoder gives the library's bytes or
    // reports the failure the JDK's charsets report (a lone surrogate is
    // malformed, anything else the encoding lacks unmappable, a surrogate
    // pair counting 2); canEncode agrees; REPLACE gives the library's
    // replace policy.
    @Test
    void everyCodePointEncodesAsTheLibraryEncodesIt() {
        for (Charset cs : new Charset[] {KELU, FOLD}) {
            boolean fold = cs == FOLD;
            CharsetEncoder strict = cs.newEncoder();
            CharsetEncoder replacing = cs.newEncoder()
                    .onMalformedInput(CodingErrorAction.REPLACE)
                    .onUnmappableCharacter(CodingErrorAction.REPLACE);
            ByteBuffer out = ByteBuffer.allocate(64);
            for (int cp = 0; cp <= Character.MAX_CODE_POINT; cp++) {
                char[] text = Character.toChars(cp);
                byte[] expected = NativeText.encodeText(text, fold, NativeText.FALLBACK_ERROR);
                strict.reset();
                out.clear();
                CharBuffer in = CharBuffer.wrap(text);
                CoderResult r = strict.encode(in, out, true);
                if (expected != null) {
                    if (!r.isUnderflow()) fail(label(cp) + ": " + r + " for an encodable character");
                    strict.flush(out);
                    assertArrayEquals(expected, bytes(out), label(cp));
                } else if (cp >= Character.MIN_SURROGATE && cp <= Character.MAX_SURROGATE) {
                    assertTrue(r.isMalformed() && r.length() == 1, label(cp) + ": " + r);
                } else {
                    assertTrue(r.isUnmappable() && r.length() == text.length, label(cp) + ": " + r);
                }
                if (cp < 0x10000) {
                    assertEquals(expected != null, strict.canEncode((char) cp), label(cp) + " canEncode");
                }
                byte[] replaced = NativeText.encodeText(text, fold, NativeText.FALLBACK_REPLACE);
                replacing.reset();
                out.clear();
                replacing.encode(CharBuffer.wrap(text), out, true);
                replacing.flush(out);
                assertArrayEquals(replaced, bytes(out), label(cp) + " replaced");
            }
        }
    }

    // Every byte and every pair of bytes: REPORT gives the library's text or a
    // malformed result of the piece's length at the start; String's REPLACE
    // gives the library's replace policy (one U+FFFD a piece).
    @Test
    void everyBytePairDecodesAsTheLibraryDecodesIt() {
        CharsetDecoder strict = KELU.newDecoder();
        CharBuffer out = CharBuffer.allocate(8);
        for (int n = 1; n <= 2; n++) {
            for (int v = 0; v < (n == 1 ? 0x100 : 0x10000); v++) {
                byte[] b = n == 1 ? new byte[] {(byte) v} : new byte[] {(byte) (v >> 8), (byte) v};
                String label = Texts.hex(b);
                String expected = Texts.nativeDecode(b, false);
                strict.reset();
                out.clear();
                CoderResult r = strict.decode(ByteBuffer.wrap(b), out, true);
                if (expected != null) {
                    assertTrue(r.isUnderflow(), label + ": " + r);
                    strict.flush(out);
                    assertEquals(expected, out.flip().toString(), label);
                } else {
                    assertTrue(r.isMalformed(), label + ": " + r);
                    // The piece starts at the first byte unless the first decodes alone.
                    String first = Texts.nativeDecode(new byte[] {b[0]}, false);
                    boolean firstGood = n == 2 && first != null;
                    int at = firstGood ? 1 : 0;
                    assertEquals(at, out.position(), label + " written before the failure");
                    byte[] piece = java.util.Arrays.copyOfRange(b, at, b.length);
                    boolean badEscape = piece[0] == 0x1C && piece.length == 2;
                    assertEquals(badEscape ? 2 : 1, r.length(), label + " malformed length");
                }
                assertEquals(Texts.nativeDecode(b, true), new String(b, KELU), label + " replaced");
            }
        }
    }

    @Test
    void randomTextsAndBytesMatchTheLibrary() {
        Random random = new Random(31);
        for (int i = 0; i < 2000; i++) {
            String text = Texts.mixed(random, 1 + random.nextInt(300));
            for (Charset cs : new Charset[] {KELU, FOLD}) {
                byte[] expected = Texts.nativeEncode(text, cs == FOLD, NativeText.FALLBACK_REPLACE);
                assertNotNull(expected);
                assertArrayEquals(expected, text.getBytes(cs), text);
            }
            byte[] b = Texts.bytes(random, random.nextInt(300));
            assertEquals(Texts.nativeDecode(b, true), new String(b, KELU), Texts.hex(b));
        }
    }

    // Longer than one native call takes (the chunks of the coders).
    @Test
    void textsLongerThanAChunk() {
        Random random = new Random(7);
        String text = Texts.encodable(random, 3 * Chunks.BYTES + 17, 5);
        byte[] expected = Texts.nativeEncode(text, false, NativeText.FALLBACK_ERROR);
        Texts.assertSameBytes(expected, text.getBytes(KELU), "getBytes");
        Texts.assertSameText(text, new String(expected, KELU), "new String");
        String mixed = Texts.mixed(random, 3 * Chunks.BYTES + 5);
        Texts.assertSameBytes(Texts.nativeEncode(mixed, true, NativeText.FALLBACK_REPLACE),
                mixed.getBytes(FOLD), "getBytes, folded and replaced");
    }

    private static byte[] bytes(ByteBuffer out) {
        out.flip();
        byte[] b = new byte[out.remaining()];
        out.get(b);
        return b;
    }

    private static String label(int cp) {
        return String.format("U+%04X", cp);
    }
}
