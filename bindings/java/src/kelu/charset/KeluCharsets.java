package kelu.charset;

import java.nio.charset.Charset;

/**
 * The kelu charsets as constants, for code that cannot rely on
 * {@link Charset#forName(String)}: the JDK asks charset providers only
 * through the system class loader, so a jar loaded by another class loader
 * (an application server's web application, a plugin) is never asked.
 *
 * <p>Loading this class loads the native library; when it cannot be found,
 * the first use of the class throws {@link UnsatisfiedLinkError} saying
 * where it was looked for.
 */
public final class KeluCharsets {
    /** {@code kelu} (alias {@code x-kelu}): characters the encoding lacks are unmappable. */
    public static final Charset KELU = KeluCharset.kelu();

    /**
     * {@code kelu-fold} (alias {@code x-kelu-fold}): its encoder first
     * writes each character of the fold table as what reads the same
     * ({@code ٣} as {@code 3}, {@code ?} as {@code ؟}); only the rest are
     * unmappable. Its decoder is that of {@code kelu}.
     */
    public static final Charset KELU_FOLD = KeluCharset.keluFold();

    private KeluCharsets() {}
}
