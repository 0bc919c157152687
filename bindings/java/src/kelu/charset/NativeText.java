package kelu.charset;

import java.io.File;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.Buffer;
import java.security.CodeSource;

/**
 * The calls into libkelu_text through libkelu_text_jni, and the loading of
 * that library: from {@code java.library.path} first, then from the folder
 * of the jar this class came from.
 *
 * <p>The conversions return one {@code long}: bits 0-27 the code units read,
 * 28-55 the code units written, 56-60 the status, 61-62 the length of the
 * failing element in input code units. A call never takes more than
 * {@link #MAX_UNITS} units in or out, so the counts fit.
 */
final class NativeText {
    static final String LIBRARY = "kelu_text_jni";
    static final int MAX_UNITS = 1 << 27;

    // kelu_text.h's statuses that the coders meet.
    static final int OK = 0;
    static final int INVALID_INPUT = 3;
    static final int TRUNCATED_ESCAPE = 5;
    static final int OUTPUT_FULL = 18;
    // The JNI library's own: a direct char buffer at an odd address, which
    // the coder then converts through a copy.
    static final int UNALIGNED = 31;

    // Whole-text fallbacks of kelu_text.h.
    static final int FALLBACK_ERROR = 0;
    static final int FALLBACK_SKIP = 1;
    static final int FALLBACK_REPLACE = 2;

    private static final String problem = load();

    private NativeText() {}

    static int read(long result) {
        return (int) (result & 0xFFFFFFF);
    }

    static int written(long result) {
        return (int) ((result >>> 28) & 0xFFFFFFF);
    }

    static int status(long result) {
        return (int) ((result >>> 56) & 0x1F);
    }

    static int failureLength(long result) {
        return (int) ((result >>> 61) & 0x3);
    }

    static boolean loaded() {
        return problem == null;
    }

    /** Throws, with where the library was looked for, unless it is loaded. */
    static void require() {
        if (problem != null) throw new UnsatisfiedLinkError(problem);
    }

    private static String load() {
        String file = System.mapLibraryName(LIBRARY);
        String onPath;
        try {
            System.loadLibrary(LIBRARY);
            return checkVersion();
        } catch (UnsatisfiedLinkError e) {
            onPath = e.getMessage();
        }
        File folder = folderOfJar();
        String beside;
        if (folder == null) {
            beside = "the folder of the jar is unknown";
        } else {
            File candidate = new File(folder, file);
            if (!candidate.isFile()) {
                beside = candidate + " does not exist";
            } else {
                try {
                    System.load(candidate.getAbsolutePath());
                    return checkVersion();
                } catch (UnsatisfiedLinkError e) {
                    beside = e.getMessage();
                }
            }
        }
        String path = System.getProperty("java.library.path");
        if (onPath != null && onPath.startsWith("no " + LIBRARY + " in java.library.path")) {
            onPath = "not there";
        }
        return "kelu charsets: cannot load " + file + ", looked for on java.library.path (" + path
                + "): " + onPath + "; and beside the jar: " + beside + ". It is installed beside"
                + " kelu_charset.jar; otherwise name its folder with -Djava.library.path=...";
    }

    private static String checkVersion() {
        String version = version();
        if (version == null || !version.startsWith("1.")) {
            return "kelu charsets: libkelu_text is version " + version + "; this jar needs 1.x";
        }
        return null;
    }

    private static File folderOfJar() {
        try {
            CodeSource source = NativeText.class.getProtectionDomain().getCodeSource();
            URL location = source == null ? null : source.getLocation();
            if (location == null || !"file".equals(location.getProtocol())) return null;
            File where = new File(location.toURI());
            return where.isDirectory() ? where : where.getParentFile();
        } catch (URISyntaxException | SecurityException | IllegalArgumentException e) {
            return null;
        }
    }

    /**
     * UTF-16 to the byte encoding, as much as fits: kelu_text_encode_into with
     * KELU_TEXT_MORE, so a high surrogate ending the input is left unread.
     * Input: {@code inArray} from {@code inOffset}, or when it is null the
     * direct buffer {@code inBuffer} from element {@code inOffset}; the same
     * for the output.
     */
    static native long encode(char[] inArray, Buffer inBuffer, int inOffset, int inLength,
            byte[] outArray, Buffer outBuffer, int outOffset, int outCapacity, boolean fold);

    /** The byte encoding to UTF-16, strictly, leaving an escape byte that ends the input unread. */
    static native long decode(byte[] inArray, Buffer inBuffer, int inOffset, int inLength,
            char[] outArray, Buffer outBuffer, int outOffset, int outCapacity);

    /** Whether the code point encodes (with the fold table first when asked). */
    static native boolean canEncode(int codePoint, boolean fold);

    /** The most bytes one UTF-16 code unit can encode to. */
    static native int maxBytesPerChar(boolean fold);

    /** kelu_text_version(). */
    static native String version();

    /** kelu_text_encode of a whole text; null when the policy fails on it. */
    static native byte[] encodeText(char[] text, boolean fold, int fallback);

    /** kelu_text_decode of whole bytes (strict or replace); null when strict fails. */
    static native char[] decodeText(byte[] bytes, boolean replace);
}
