package kelu.charset;

import java.nio.charset.Charset;
import java.nio.charset.spi.CharsetProvider;
import java.util.Arrays;
import java.util.Collections;
import java.util.Iterator;
import java.util.Locale;

/**
 * Finds {@code kelu}, {@code x-kelu}, {@code kelu-fold} and
 * {@code x-kelu-fold} for {@link Charset#forName(String)} once this jar is on
 * the system class path (it is listed in
 * {@code META-INF/services/java.nio.charset.spi.CharsetProvider}).
 *
 * <p>Asked for one of its names when the native library cannot be loaded, it
 * throws {@link UnsatisfiedLinkError} naming where it looked. Asked for any
 * other name it touches nothing, so a missing library never disturbs other
 * charsets; {@link #charsets()} then lists none.
 */
public final class KeluCharsetProvider extends CharsetProvider {
    @Override
    public Charset charsetForName(String charsetName) {
        switch (charsetName.toLowerCase(Locale.ROOT)) {
            case "kelu":
            case "x-kelu":
                return KeluCharset.kelu();
            case "kelu-fold":
            case "x-kelu-fold":
                return KeluCharset.keluFold();
            default:
                return null;
        }
    }

    @Override
    public Iterator<Charset> charsets() {
        if (!NativeText.loaded()) return Collections.emptyIterator();
        return Arrays.<Charset>asList(KeluCharset.kelu(), KeluCharset.keluFold()).iterator();
    }
}
