package kelu.charset;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.BufferedReader;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Reader;
import java.io.Writer;
import java.nio.charset.Charset;
import java.nio.charset.MalformedInputException;
import java.nio.charset.UnmappableCharacterException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The JDK's own users of a charset: Files, readers, writers, String. */
class StreamsTest {
    @TempDir
    Path folder;

    @Test
    void filesReadAndWriteStrings() throws IOException {
        String text = Texts.encodable(new Random(5), 100_000, 4) + "\nسطر؟";
        Path file = folder.resolve("text.kelu");
        Files.writeString(file, text, KeluCharsets.KELU);
        Texts.assertSameBytes(Texts.nativeEncode(text, false, NativeText.FALLBACK_ERROR),
                Files.readAllBytes(file), "writeString");
        Texts.assertSameText(text, Files.readString(file, Charset.forName("x-kelu")), "readString");
        assertEquals(text.lines().collect(Collectors.toList()), Files.readAllLines(file, KeluCharsets.KELU));
        // Files report rather than replace, as they do for every charset.
        assertThrows(UnmappableCharacterException.class,
                () -> Files.writeString(file, "a?b", KeluCharsets.KELU));
        Files.writeString(file, "a?b", KeluCharsets.KELU_FOLD);
        assertEquals("a\u061Fb", Files.readString(file, KeluCharsets.KELU));
        Files.write(file, new byte[] {0x61, 0x1C});
        assertThrows(MalformedInputException.class, () -> Files.readString(file, KeluCharsets.KELU));
    }

    // The stream coders move 8 KiB at a time; reading in odd amounts
    // through a stream that gives 1 to 7 bytes a call moves every cut.
    @Test
    void readerAndWriterRoundTrips() throws IOException {
        Random random = new Random(12);
        for (int round = 0; round < 20; round++) {
            String text = Texts.encodable(random, 20_000 + random.nextInt(5000), 2);
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            try (Writer writer = new OutputStreamWriter(bytes, KeluCharsets.KELU)) {
                for (int i = 0; i < text.length();) {
                    int n = Math.min(text.length() - i, 1 + random.nextInt(3000));
                    writer.write(text, i, n);
                    i += n;
                }
            }
            byte[] encoded = bytes.toByteArray();
            Texts.assertSameBytes(Texts.nativeEncode(text, false, NativeText.FALLBACK_ERROR), encoded, "writer");
            StringBuilder back = new StringBuilder();
            try (Reader reader = new InputStreamReader(new Trickle(encoded, random), KeluCharsets.KELU)) {
                char[] buffer = new char[1 + random.nextInt(5000)];
                for (int n; (n = reader.read(buffer)) > 0;) back.append(buffer, 0, n);
            }
            Texts.assertSameText(text, back.toString(), "reader");
        }
        try (BufferedReader lines = new BufferedReader(new InputStreamReader(
                new ByteArrayInputStream("سطر\nline".getBytes(KeluCharsets.KELU)), "kelu"))) {
            assertEquals("سطر", lines.readLine());
            assertEquals("line", lines.readLine());
        }
    }

    /** Gives at most 7 bytes a read. */
    private static final class Trickle extends InputStream {
        private final byte[] data;
        private final Random random;
        private int at;

        Trickle(byte[] data, Random random) {
            this.data = data;
            this.random = random;
        }

        @Override
        public int read() {
            return at < data.length ? data[at++] & 0xFF : -1;
        }

        @Override
        public int read(byte[] b, int off, int len) {
            if (at == data.length) return -1;
            int n = Math.min(Math.min(len, 1 + random.nextInt(7)), data.length - at);
            System.arraycopy(data, at, b, off, n);
            at += n;
            return n;
        }
    }
}
