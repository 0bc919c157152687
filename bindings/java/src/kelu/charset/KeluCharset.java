package kelu.charset;

import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;

/** The kelu byte encoding as a {@link Charset}; see {@link KeluCharsets}. */
final class KeluCharset extends Charset {
    static final String KELU = "kelu";
    static final String KELU_FOLD = "kelu-fold";

    private static volatile KeluCharset kelu;
    private static volatile KeluCharset keluFold;

    private final boolean fold;

    private KeluCharset(String name, String[] aliases, boolean fold) {
        super(name, aliases);
        this.fold = fold;
    }

    // One instance of each, made once the native library is there: a charset
    // that cannot convert is never handed out.
    static KeluCharset kelu() {
        KeluCharset cs = kelu;
        if (cs == null) {
            NativeText.require();
            synchronized (KeluCharset.class) {
                if (kelu == null) kelu = new KeluCharset(KELU, new String[] {"x-kelu"}, false);
                cs = kelu;
            }
        }
        return cs;
    }

    static KeluCharset keluFold() {
        KeluCharset cs = keluFold;
        if (cs == null) {
            NativeText.require();
            synchronized (KeluCharset.class) {
                if (keluFold == null) {
                    keluFold = new KeluCharset(KELU_FOLD, new String[] {"x-kelu-fold"}, true);
                }
                cs = keluFold;
            }
        }
        return cs;
    }

    /** Both decode the same bytes to the same characters. */
    @Override
    public boolean contains(Charset cs) {
        return cs instanceof KeluCharset;
    }

    @Override
    public CharsetDecoder newDecoder() {
        return new KeluDecoder(this);
    }

    @Override
    public CharsetEncoder newEncoder() {
        return new KeluEncoder(this, fold);
    }
}
