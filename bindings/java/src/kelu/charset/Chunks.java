package kelu.charset;

/**
 * How much one native call converts. The library reads Java arrays in place
 * inside a GetPrimitiveArrayCritical section, during which the garbage
 * collector waits, so a call takes at most {@link #CHARS} code units (or
 * bytes) in: some tens of microseconds of work.
 */
final class Chunks {
    static final int CHARS = 16 * 1024;
    static final int BYTES = 64 * 1024;
    /** The scratch array for input or output that is converted through a copy. */
    static final int COPY = 4 * 1024;

    private Chunks() {}
}
