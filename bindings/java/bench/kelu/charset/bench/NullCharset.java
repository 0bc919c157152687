package kelu.charset.bench;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CoderResult;

/**
 * A charset whose coders take all input and write nothing: what a
 * third-party charset costs in the JDK's generic path before it converts
 * anything (a new coder per String call, buffers, copies).
 */
final class NullCharset extends Charset {
    NullCharset() {
        super("x-kelu-bench-null", new String[0]);
    }

    @Override
    public boolean contains(Charset cs) {
        return false;
    }

    @Override
    public CharsetEncoder newEncoder() {
        return new CharsetEncoder(this, 1.0f, 1.0f, new byte[] {0x3F}) {
            @Override
            public boolean isLegalReplacement(byte[] repl) {
                return true;
            }

            @Override
            protected CoderResult encodeLoop(CharBuffer in, ByteBuffer out) {
                in.position(in.limit());
                return CoderResult.UNDERFLOW;
            }
        };
    }

    @Override
    public CharsetDecoder newDecoder() {
        return new CharsetDecoder(this, 1.0f, 1.0f) {
            @Override
            protected CoderResult decodeLoop(ByteBuffer in, CharBuffer out) {
                in.position(in.limit());
                return CoderResult.UNDERFLOW;
            }
        };
    }
}
