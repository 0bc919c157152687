package kelu.charset;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.MalformedInputException;
import java.nio.charset.UnmappableCharacterException;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** REPORT, REPLACE and IGNORE, for malformed and unmappable input, both ways. */
class ActionsTest {
    private static final CodingErrorAction[] ACTIONS = {
        CodingErrorAction.REPORT, CodingErrorAction.REPLACE, CodingErrorAction.IGNORE};

    // Characters that neither kelu nor windows-1256 has, among ASCII letters
    // that both write as the same bytes: under every pair of actions the two
    // give the same bytes and the same results, failure by failure (a JDK
    // charset is the reference for what is malformed and how long).
    @Test
    void encoderActionsAsTheJdksOwnCharsets() {
        Charset peer = Charset.forName("windows-1256");
        String[] texts = {"ab中cd", "a\uD83D\uDE00b", "a\uD800b", "a\uDC00b", "\uD800\uD800x",
            "ab\uD800", "\uDBFF\uDFFF", "中中\uD800\uDC00x", "x\uDC00\uD800"};
        for (String text : texts) {
            for (CodingErrorAction malformed : ACTIONS) {
                for (CodingErrorAction unmappable : ACTIONS) {
                    String label = text.codePoints().mapToObj(c -> String.format("U+%04X", c))
                            .reduce((x, y) -> x + " " + y).orElse("") + " " + malformed + "/" + unmappable;
                    assertEquals(run(peer.newEncoder(), text, malformed, unmappable),
                            run(KeluCharsets.KELU.newEncoder(), text, malformed, unmappable), label);
                }
            }
        }
    }

    // The bytes written and each result until underflow, as one string.
    private static String run(CharsetEncoder encoder, String text, CodingErrorAction malformed,
            CodingErrorAction unmappable) {
        encoder.onMalformedInput(malformed).onUnmappableCharacter(unmappable);
        CharBuffer in = CharBuffer.wrap(text.toCharArray());
        ByteBuffer out = ByteBuffer.allocate(64);
        List<String> steps = new ArrayList<>();
        for (;;) {
            CoderResult r = encoder.encode(in, out, true);
            if (r.isUnderflow()) break;
            steps.add(r + " at " + in.position());
            in.position(in.position() + r.length());
        }
        encoder.flush(out);
        out.flip();
        byte[] b = new byte[out.remaining()];
        out.get(b);
        return Texts.hex(b) + " " + steps;
    }

    // 0xFF begins no element, 1C 00 is an escape byte with no such index, a
    // 1C at the end waits for an index that never comes.
    @Test
    void decoderActions() throws CharacterCodingException {
        byte[] bytes = {0x61, (byte) 0xFF, 0x62, 0x1C, 0x00, 0x63, 0x1C};
        CharsetDecoder decoder = KeluCharsets.KELU.newDecoder();

        CharBuffer out = CharBuffer.allocate(16);
        ByteBuffer in = ByteBuffer.wrap(bytes);
        List<String> steps = new ArrayList<>();
        for (;;) {
            CoderResult r = decoder.decode(in, out, true);
            if (r.isUnderflow()) break;
            steps.add(r + " at " + in.position());
            in.position(in.position() + r.length());
        }
        assertEquals("[MALFORMED[1] at 1, MALFORMED[2] at 3, MALFORMED[1] at 6]", steps.toString());
        assertEquals("abc", out.flip().toString());

        assertEquals("abc", decoder.reset().onMalformedInput(CodingErrorAction.IGNORE)
                .decode(ByteBuffer.wrap(bytes)).toString());
        assertEquals("a\uFFFDb\uFFFDc\uFFFD", decoder.reset().onMalformedInput(CodingErrorAction.REPLACE)
                .decode(ByteBuffer.wrap(bytes)).toString());
        decoder.replaceWith("#");
        assertEquals("a#b#c#", decoder.reset().decode(ByteBuffer.wrap(bytes)).toString());
        assertEquals("a\uFFFDb\uFFFDc\uFFFD", new String(bytes, KeluCharsets.KELU));
        MalformedInputException e = assertThrows(MalformedInputException.class,
                () -> KeluCharsets.KELU.newDecoder().decode(ByteBuffer.wrap(bytes)));
        assertEquals(1, e.getInputLength());
    }

    // The replacement is byte 0x3F, the Arabic question mark: the ASCII one
    // has no encoding, which is why String.getBytes writes ؟ for it.
    @Test
    void replacementIsTheArabicQuestionMark() throws CharacterCodingException {
        CharsetEncoder encoder = KeluCharsets.KELU.newEncoder();
        assertArrayEquals(new byte[] {0x3F}, encoder.replacement());
        assertEquals("\u061F", new String(encoder.replacement(), KeluCharsets.KELU));
        assertArrayEquals(new byte[] {0x61, 0x3F, 0x62}, "a?b".getBytes(KeluCharsets.KELU));
        assertTrue(encoder.isLegalReplacement(new byte[] {0x61, 0x62}));
        assertTrue(!encoder.isLegalReplacement(new byte[] {(byte) 0xFF}));
        assertThrows(IllegalArgumentException.class, () -> encoder.replaceWith(new byte[] {0x1C}));
        encoder.replaceWith(new byte[] {0x2A}).onUnmappableCharacter(CodingErrorAction.REPLACE);
        assertEquals("a*b", new String(encoder.encode(CharBuffer.wrap("a中b")).array(), 0, 3,
                KeluCharsets.KELU));
        assertThrows(UnmappableCharacterException.class,
                () -> KeluCharsets.KELU.newEncoder().encode(CharBuffer.wrap("a中b")));
        // Folding writes ? as ؟ and ٣ as 3 before anything is unmappable.
        assertArrayEquals(new byte[] {0x3F, 0x33}, "?٣".getBytes(KeluCharsets.KELU_FOLD));
        assertTrue(KeluCharsets.KELU_FOLD.newEncoder().canEncode('?'));
        assertTrue(!KeluCharsets.KELU.newEncoder().canEncode('?'));
    }
}
