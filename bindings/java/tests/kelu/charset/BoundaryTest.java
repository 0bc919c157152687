package kelu.charset;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * Escape elements and surrogate pairs split at every place where input or
 * output ends: input handed over in two pieces cut at every position, output
 * buffers of 1 byte or char and up, and every kind of buffer the coders meet
 * (arrays with an offset, direct memory of either byte order, a direct char
 * buffer at an odd address, a wrapped String, a view of a heap buffer).
 */
class BoundaryTest {

    private static final Texts.CharSource[] CHAR_SOURCES = {
        text -> { // an array inside a larger one: arrayOffset() is 3
            char[] big = new char[text.length + 5];
            System.arraycopy(text, 0, big, 3, text.length);
            return CharBuffer.wrap(big, 3, text.length).slice();
        },
        text -> direct(text, ByteOrder.nativeOrder(), 0),
        text -> direct(text, ByteOrder.nativeOrder(), 1),
        text -> direct(text, swapped(), 0),
        text -> CharBuffer.wrap(new String(text)),
    };

    private static final Texts.ByteSource[] BYTE_SOURCES = {
        bytes -> {
            byte[] big = new byte[bytes.length + 5];
            System.arraycopy(bytes, 0, big, 2, bytes.length);
            return ByteBuffer.wrap(big, 2, bytes.length).slice();
        },
        bytes -> ByteBuffer.allocateDirect(bytes.length).put(bytes).flip(),
        bytes -> ByteBuffer.wrap(bytes).asReadOnlyBuffer(),
    };

    private static final Texts.ByteSink[] BYTE_SINKS = {
        n -> ByteBuffer.wrap(new byte[n + 4], 4, n).slice(),
        ByteBuffer::allocateDirect,
    };

    private static final Texts.CharSink[] CHAR_SINKS = {
        n -> CharBuffer.wrap(new char[n + 4], 4, n).slice(),
        n -> ByteBuffer.allocateDirect(2 * n).order(ByteOrder.nativeOrder()).asCharBuffer(),
        n -> ByteBuffer.allocateDirect(2 * n + 1).position(1).slice().order(ByteOrder.nativeOrder()).asCharBuffer(),
        n -> ByteBuffer.allocateDirect(2 * n).order(swapped()).asCharBuffer(),
        n -> ByteBuffer.allocate(2 * n).asCharBuffer(),
    };

    // Random texts rich in escape elements, surrogate pairs and characters
    // the encoding lacks, cut in two at every position, into 1-byte and
    // 3-byte buffers of every kind, replacing what does not encode; and the
    // same for decoding their encodings.
    @Test
    void everyCutAndEveryBufferKind() throws CharacterCodingException {
        Random random = new Random(2024);
        for (int round = 0; round < 6; round++) {
            String text = Texts.mixed(random, 40);
            boolean fold = round % 2 == 1;
            CharsetEncoder encoder = (fold ? KeluCharsets.KELU_FOLD : KeluCharsets.KELU).newEncoder()
                    .onMalformedInput(CodingErrorAction.REPLACE)
                    .onUnmappableCharacter(CodingErrorAction.REPLACE);
            byte[] expected = Texts.nativeEncode(text, fold, NativeText.FALLBACK_REPLACE);
            for (Texts.CharSource source : CHAR_SOURCES) {
                for (Texts.ByteSink sink : BYTE_SINKS) {
                    for (int room : new int[] {1, 3}) {
                        for (int cut = 0; cut <= text.length(); cut++) {
                            byte[] got = Texts.encodeInPieces(encoder, source.of(text.toCharArray()),
                                    new int[] {cut, text.length()}, sink, room);
                            assertArrayEquals(expected, got, "cut " + cut + " room " + room + ": " + text);
                        }
                    }
                }
            }
            CharsetDecoder decoder = KeluCharsets.KELU.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPLACE);
            byte[] bytes = round < 3 ? expected : Texts.bytes(random, 40);
            String decoded = Texts.nativeDecode(bytes, true);
            for (Texts.ByteSource source : BYTE_SOURCES) {
                for (Texts.CharSink sink : CHAR_SINKS) {
                    for (int room : new int[] {1, 2}) {
                        for (int cut = 0; cut <= bytes.length; cut++) {
                            String got = Texts.decodeInPieces(decoder, source.of(bytes),
                                    new int[] {cut, bytes.length}, sink, room);
                            assertEquals(decoded, got, "cut " + cut + " room " + room + ": " + Texts.hex(bytes));
                        }
                    }
                }
            }
        }
    }

    // Many pieces at random places, strict, on long valid text: what a
    // stream reader or writer does.
    @Test
    void randomPiecesOfLongText() throws CharacterCodingException {
        Random random = new Random(99);
        CharsetEncoder encoder = KeluCharsets.KELU.newEncoder();
        CharsetDecoder decoder = KeluCharsets.KELU.newDecoder();
        for (int round = 0; round < 50; round++) {
            String text = Texts.encodable(random, 5000, 3);
            byte[] expected = Texts.nativeEncode(text, false, NativeText.FALLBACK_ERROR);
            int[] cuts = Texts.randomCuts(random, text.length(), 1 + random.nextInt(40));
            int room = 1 + random.nextInt(100);
            Texts.CharSource source = CHAR_SOURCES[round % CHAR_SOURCES.length];
            Texts.assertSameBytes(expected, Texts.encodeInPieces(encoder, source.of(text.toCharArray()),
                    cuts, BYTE_SINKS[round % 2], room), "round " + round);
            int[] byteCuts = Texts.randomCuts(random, expected.length, 1 + random.nextInt(40));
            Texts.assertSameText(text, Texts.decodeInPieces(decoder, BYTE_SOURCES[round % 3].of(expected),
                    byteCuts, CHAR_SINKS[round % CHAR_SINKS.length], room), "round " + round);
        }
    }

    private static CharBuffer direct(char[] text, ByteOrder order, int skew) {
        ByteBuffer b = ByteBuffer.allocateDirect(2 * text.length + skew);
        b.position(skew);
        CharBuffer c = b.slice().order(order).asCharBuffer();
        c.put(text).flip();
        return c;
    }

    private static ByteOrder swapped() {
        return ByteOrder.nativeOrder() == ByteOrder.BIG_ENDIAN ? ByteOrder.LITTLE_ENDIAN : ByteOrder.BIG_ENDIAN;
    }
}
