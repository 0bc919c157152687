package kelu.charset;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

class ConcurrencyTest {
    // Each thread its own coders, all converting at once, each result
    // checked against what one thread computed before.
    @Test
    void eightThreadsWithTheirOwnCoders() throws Exception {
        Random random = new Random(8);
        String[] texts = new String[64];
        byte[][] encoded = new byte[texts.length][];
        for (int i = 0; i < texts.length; i++) {
            texts[i] = Texts.encodable(random, 1 + random.nextInt(40_000), 3);
            encoded[i] = Texts.nativeEncode(texts[i], false, NativeText.FALLBACK_ERROR);
        }
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<Integer>> work = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                final int seed = t;
                work.add(pool.submit(() -> {
                    CharsetEncoder encoder = KeluCharsets.KELU.newEncoder();
                    CharsetDecoder decoder = KeluCharsets.KELU.newDecoder();
                    Random r = new Random(seed);
                    for (int i = 0; i < 400; i++) {
                        int k = r.nextInt(texts.length);
                        ByteBuffer b = encoder.encode(CharBuffer.wrap(texts[k]));
                        byte[] got = new byte[b.remaining()];
                        b.get(got);
                        assertArrayEquals(encoded[k], got);
                        assertEquals(texts[k], decoder.decode(ByteBuffer.wrap(encoded[k])).toString());
                    }
                    return 400;
                }));
            }
            for (Future<Integer> f : work) assertEquals(400, f.get());
        } finally {
            pool.shutdownNow();
        }
    }

    // Coders hold nothing native: 100,000 of each alive at once, each used
    // with input held back in its buffer between calls.
    @Test
    void aHundredThousandLiveCoders() throws CharacterCodingException {
        int n = 100_000;
        CharsetEncoder[] encoders = new CharsetEncoder[n];
        CharsetDecoder[] decoders = new CharsetDecoder[n];
        String text = "ابc" + Texts.ESCAPED[0] + "\uD83D\uDE00";
        byte[] bytes = Texts.nativeEncode("ابc" + Texts.ESCAPED[0], false, NativeText.FALLBACK_ERROR);
        CharBuffer[] pending = new CharBuffer[n];
        ByteBuffer[] out = new ByteBuffer[n];
        for (int i = 0; i < n; i++) {
            encoders[i] = KeluCharsets.KELU.newEncoder();
            decoders[i] = KeluCharsets.KELU.newDecoder();
            pending[i] = CharBuffer.wrap(text.toCharArray(), 0, text.length() - 1);
            out[i] = ByteBuffer.allocate(16);
            // The high surrogate stays in the buffer, unread, until more comes.
            assertEquals(true, encoders[i].encode(pending[i], out[i], false).isUnderflow());
            assertEquals(1, pending[i].remaining());
        }
        for (int i = 0; i < n; i++) {
            out[i].flip();
            byte[] got = new byte[out[i].remaining()];
            out[i].get(got);
            assertArrayEquals(bytes, got);
            assertEquals("ابc" + Texts.ESCAPED[0], decoders[i].decode(ByteBuffer.wrap(bytes)).toString());
        }
    }
}
