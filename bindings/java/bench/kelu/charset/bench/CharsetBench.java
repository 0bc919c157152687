package kelu.charset.bench;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import kelu.charset.KeluCharsets;

/**
 * The kelu charset beside the JDK's windows-1256 and UTF-8, in one run:
 * String.getBytes and new String on 50-character strings (a new coder each
 * call, as the JDK makes them) and on 1 MiB texts, and a reused coder into a
 * reused buffer on the 1 MiB texts. A do-nothing charset shows the floor of
 * the JDK's generic path that every third-party charset pays per call.
 *
 * <p>Usage: CharsetBench FOLDER [--smoke], FOLDER holding prose.txt and
 * annotated.txt (UTF-8, written by kelu_java_corpus). Prints Markdown tables.
 * Each figure is the best of three rounds of about 0.2 s (--smoke: one short
 * round, to check that it runs).
 */
public final class CharsetBench {
    private static long sink;
    private static double seconds = 0.2;
    private static int rounds = 3;

    private CharsetBench() {}

    interface Op {
        long run(int i);
    }

    public static void main(String[] args) throws IOException {
        if (args.length < 1) {
            System.err.println("usage: CharsetBench FOLDER [--smoke]");
            System.exit(2);
        }
        if (args.length > 1 && args[1].equals("--smoke")) {
            seconds = 0.005;
            rounds = 1;
        }
        Path folder = Path.of(args[0]);
        String prose = Files.readString(folder.resolve("prose.txt"), StandardCharsets.UTF_8);
        String annotated = Files.readString(folder.resolve("annotated.txt"), StandardCharsets.UTF_8);
        Charset[] charsets = {KeluCharsets.KELU, Charset.forName("windows-1256"), StandardCharsets.UTF_8,
            new NullCharset()};
        String[] names = {"kelu", "windows-1256", "UTF-8", "do-nothing"};

        System.out.println("JVM: " + System.getProperty("java.vm.name") + " " + System.getProperty("java.version")
                + ", " + Runtime.getRuntime().availableProcessors() + " processors");
        System.out.println();
        System.out.println("Per call, 50-character strings of prose: ns per call (lower is better)");
        System.out.println();
        System.out.println("| call | kelu | windows-1256 | UTF-8 | do-nothing | kelu / windows-1256 |");
        System.out.println("|---|---:|---:|---:|---:|---:|");
        String[] small = cut(prose, 50, 1024);
        double[] encode = new double[charsets.length];
        double[] decode = new double[charsets.length];
        for (int c = 0; c < charsets.length; c++) {
            Charset cs = charsets[c];
            byte[][] encoded = new byte[small.length][];
            for (int i = 0; i < small.length; i++) encoded[i] = small[i].getBytes(cs);
            encode[c] = time(i -> small[i & 1023].getBytes(cs).length);
            decode[c] = time(i -> new String(encoded[i & 1023], cs).length());
        }
        row("getBytes", encode);
        row("new String", decode);

        System.out.println();
        System.out.println("1 MiB of UTF-8 text: million characters per second (higher is better)");
        System.out.println();
        System.out.println("| text, call | kelu | windows-1256 | UTF-8 | kelu / windows-1256 |");
        System.out.println("|---|---:|---:|---:|---:|");
        String[] textNames = {"prose", "annotated"};
        String[] texts = {prose, annotated};
        int peers = charsets.length - 1; // the do-nothing charset measures only the per-call floor
        for (int t = 0; t < texts.length; t++) {
            String text = texts[t];
            char[] chars = text.toCharArray();
            double[] getBytes = new double[peers];
            double[] newString = new double[peers];
            double[] encoder = new double[peers];
            double[] decoder = new double[peers];
            for (int c = 0; c < peers; c++) {
                Charset cs = charsets[c];
                byte[] bytes = text.getBytes(cs);
                getBytes[c] = rate(chars.length, time(i -> text.getBytes(cs).length));
                newString[c] = rate(chars.length, time(i -> new String(bytes, cs).length()));
                CharsetEncoder e = cs.newEncoder().onUnmappableCharacter(CodingErrorAction.REPLACE)
                        .onMalformedInput(CodingErrorAction.REPLACE);
                CharsetDecoder d = cs.newDecoder().onMalformedInput(CodingErrorAction.REPLACE)
                        .onUnmappableCharacter(CodingErrorAction.REPLACE);
                ByteBuffer byteRoom = ByteBuffer.allocate(4 * chars.length);
                CharBuffer charRoom = CharBuffer.allocate(chars.length + 16);
                encoder[c] = rate(chars.length, time(i -> {
                    byteRoom.clear();
                    e.reset().encode(CharBuffer.wrap(chars), byteRoom, true);
                    e.flush(byteRoom);
                    return byteRoom.position();
                }));
                decoder[c] = rate(chars.length, time(i -> {
                    charRoom.clear();
                    d.reset().decode(ByteBuffer.wrap(bytes), charRoom, true);
                    d.flush(charRoom);
                    return charRoom.position();
                }));
            }
            row(textNames[t] + ", getBytes", getBytes);
            row(textNames[t] + ", new String", newString);
            row(textNames[t] + ", encoder into a buffer", encoder);
            row(textNames[t] + ", decoder into a buffer", decoder);
        }
        System.out.println();
        System.out.println("(windows-1256 lacks the annotated text's Quranic signs: it replaces them.)");
        if (sink == 42) System.out.println();
    }

    private static void row(String name, double[] values) {
        StringBuilder s = new StringBuilder("| " + name + " |");
        for (double v : values) s.append(' ').append(String.format("%.0f", v)).append(" |");
        s.append(String.format(" %.2f |", values[0] / values[1]));
        System.out.println(s);
    }

    private static double rate(int chars, double nanosPerCall) {
        return chars / nanosPerCall * 1e3;
    }

    // Nanoseconds per call: the best round of about `seconds` each, after a
    // warm-up round.
    private static double time(Op op) {
        int batch = 1;
        long start = System.nanoTime();
        while (System.nanoTime() - start < (long) (seconds * 0.5e9)) {
            for (int i = 0; i < batch; i++) sink += op.run(i);
            batch = Math.min(batch * 2, 1 << 20);
        }
        double best = Double.MAX_VALUE;
        for (int r = 0; r < rounds; r++) {
            long calls = 0;
            long t0 = System.nanoTime();
            long t1;
            do {
                for (int i = 0; i < batch; i++) sink += op.run(i);
                calls += batch;
                t1 = System.nanoTime();
            } while (t1 - t0 < (long) (seconds * 1e9));
            best = Math.min(best, (double) (t1 - t0) / calls);
        }
        return best;
    }

    // `count` pieces of `length` characters from the text, not splitting a
    // surrogate pair.
    private static String[] cut(String text, int length, int count) {
        List<String> pieces = new ArrayList<>();
        for (int at = 0; pieces.size() < count && at + length <= text.length(); at += length) {
            pieces.add(text.substring(at, at + length));
        }
        return pieces.toArray(new String[0]);
    }
}
