// KeluCodec: whole texts that stop at the first failure, with KeluException
// naming it; the same round trips and failures as the Python binding's tests.
using System;
using System.Linq;
using System.Text;
using System.Threading;

using Kelu;

class CodecTests {
    const int Invalid = 3, Truncated = 5;

    static void Fails(Action call, int status, long position, long end, uint value, string label, string what) {
        var e = Check.Throws<KeluException>(call, what);
        Check.Equal(status, e.Status, what + ": status");
        Check.Equal(position, e.Position, what + ": position");
        Check.Equal(end, e.End, what + ": end");
        Check.Equal(value, e.Value, what + ": value");
        Check.Equal(label, e.Label, what + ": label");
        Check.True(e.Message.Length > 0, what + ": a message");
    }

    public void TestRoundTrips() {
        var codec = new KeluCodec();
        foreach (string text in new[] { "", "السلام عليكم؟ ۖ\nمَرْحَبًا، ݐ", Model.Encodable,
                                        String.Concat(Enumerable.Repeat("\u0627\u06e6", 600000)) }) {
            byte[] data = codec.Encode(text);
            Check.Equal(Convert.ToBase64String(KeluEncoding.Instance.GetBytes(text)), Convert.ToBase64String(data), "as KeluEncoding");
            Check.Equal(text, codec.Decode(data), "round trip of " + text.Length);
        }
    }

    public void TestEncodeErrors() {
        var codec = new KeluCodec();
        string basmala = "بِسْمِ ٱللَّهِ";
        var cases = new[] {
            Tuple.Create("Hi?", 2L, 3L, 0x3Fu, "U+003F"),
            Tuple.Create("\u0900\u0901a", 0L, 2L, 0x900u, "U+0900"),
            Tuple.Create("ab\0cd", 2L, 3L, 0u, "U+0000"),
            Tuple.Create("a?\0", 1L, 3L, 0x3Fu, "U+003F"),
            Tuple.Create(basmala, (long)basmala.IndexOf('\u0671'), basmala.IndexOf('\u0671') + 1L, 0x671u, "U+0671"),
            // A pair counts once in code points; a lone surrogate is itself.
            Tuple.Create("a\U0001F600b?", 1L, 2L, 0x1F600u, "U+1F600"),
            Tuple.Create("\U0001F600\U0001F600\ud800", 0L, 3L, 0x1F600u, "U+1F600"),
            Tuple.Create("ab\udc00", 2L, 3L, 0xDC00u, "U+DC00"),
            Tuple.Create(new string('a', 700000) + "?", 700000L, 700001L, 0x3Fu, "U+003F"),
        };
        foreach (var c in cases) {
            Fails(() => codec.Encode(c.Item1), Invalid, c.Item2, c.Item3, c.Item4, c.Item5, "text of " + c.Item1.Length);
        }
    }

    public void TestDecodeErrors() {
        var codec = new KeluCodec();
        var cases = new[] {
            Tuple.Create(new byte[] { 0x1c }, Truncated, 0L, 1L, 0x1Cu),
            Tuple.Create(new byte[] { 0x41, 0x1c }, Truncated, 1L, 2L, 0x1Cu),
            Tuple.Create(new byte[] { 0x1c, 0x00 }, Invalid, 0L, 2L, 0x1C00u),
            Tuple.Create(new byte[] { 0x48, 0x69, 0x1c, 0xe4 }, Invalid, 2L, 4L, 0x1CE4u),
            Tuple.Create(new byte[] { 0x48, 0x69, 0xbc }, Invalid, 2L, 3L, 0xBCu),
            Tuple.Create(new byte[] { 0x00 }, Invalid, 0L, 1L, 0u),
            Tuple.Create(Enumerable.Repeat((byte)0x61, 700000).Concat(new byte[] { 0xff }).ToArray(), Invalid, 700000L, 700001L, 0xFFu),
        };
        foreach (var c in cases) {
            var e = Check.Throws<KeluException>(() => codec.Decode(c.Item1), "data of " + c.Item1.Length);
            Check.Equal(c.Item2, e.Status, "status");
            Check.Equal(c.Item3, e.Position, "position");
            Check.Equal(c.Item4, e.End, "end");
            Check.Equal(c.Item5, e.Value, "value");
        }
    }

    public void TestReadUtf8() {
        var cases = new[] {
            Tuple.Create(new byte[] {}, new uint[] {}),
            Tuple.Create(new byte[] { 0xc3, 0xa9 }, new uint[] { 0xE9 }),
            Tuple.Create(Encoding.UTF8.GetBytes("سلام"), new uint[] { 0x633, 0x644, 0x627, 0x645 }),
            Tuple.Create(new byte[] { 0xf4, 0x8f, 0xbf, 0xbf }, new uint[] { 0x10FFFF }),
            Tuple.Create(new byte[] { 0x61, 0x62, 0, 0x63 }, new uint[] { 0x61, 0x62 }),  // ends at NUL
            Tuple.Create(new byte[] { 0x41, 0xbf, 0x42 }, new uint[] { 0x41, 0xFFFD, 0x42 }),
            Tuple.Create(new byte[] { 0xc0, 0x80 }, new uint[] { 0xFFFD }),
            Tuple.Create(new byte[] { 0xed, 0xa0, 0x80 }, new uint[] { 0xFFFD }),
            Tuple.Create(new byte[] { 0x41, 0xe2, 0x82 }, new uint[] { 0x41, 0xFFFD }),
            Tuple.Create(new byte[] { 0xe2, 0x82, 0x41 }, new uint[] { 0xFFFD, 0xFFFD, 0x41 }),
            Tuple.Create(new byte[] { 0xfe, 0xff, 0x41 }, new uint[] { 0xFFFD, 0xFFFD, 0x41 }),
        };
        foreach (var c in cases) {
            Check.Equal(String.Join(",", c.Item2), String.Join(",", KeluCodec.ReadUtf8(c.Item1)), BitConverter.ToString(c.Item1));
        }
        Check.Equal("97,65533,66", String.Join(",", KeluCodec.CodePoints("a\ud800B")), "CodePoints");
    }

    public void TestThreads() {
        // One codec and one encoding shared by 8 threads, with fallbacks at work.
        var codec = new KeluCodec();
        string text = String.Concat(Enumerable.Repeat("مرحبا بالعالم ۖ ", 50));
        string replaced = "abc \u0900 " + text;
        byte[] expected = KeluEncoding.Instance.GetBytes(replaced);
        int failures = 0;
        var threads = Enumerable.Range(0, 8).Select(_ => new Thread(() => {
            for (int i = 0; i < 200; ++i) {
                if (codec.Decode(codec.Encode(text)) != text) Interlocked.Increment(ref failures);
                if (!KeluEncoding.Instance.GetBytes(replaced).SequenceEqual(expected)) Interlocked.Increment(ref failures);
            }
        })).ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        Check.Equal(0, failures, "failed round trips");
    }
}
