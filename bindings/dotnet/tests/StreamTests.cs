// KeluEncoding through .NET's own text classes: StreamWriter and
// StreamReader (whose buffers, at least 128 bytes, cut escape elements and
// surrogate pairs at every offset here), File.WriteAllText and ReadAllText.
using System;
using System.IO;
using System.Linq;
using System.Text;

using Kelu;

class StreamTests {
    static string Text(int lines) {
        var text = new StringBuilder();
        for (int i = 0; i < lines; ++i) {
            // Lines of changing length, so that the buffers end at every offset
            // of the escape elements (U+06E6, U+0610) and the pairs.
            text.Append("بِسْمِ اللَّهِ ۖ \u06e6\u0610 ").Append('a', i % 7).Append(i).Append("\r\n");
            text.Append("Hello, world\u061F \U0001F600\n");
        }
        return text.ToString();
    }

    public void TestStreamWriterAndReaderRoundTrips() {
        string text = Text(400);
        byte[] expected = KeluEncoding.Instance.GetBytes(text);
        foreach (int size in new[] { 1, 128, 129, 1000, 4096 }) {
            var stream = new MemoryStream();
            using (var writer = new StreamWriter(stream, KeluEncoding.Instance, size)) {
                // Written in pieces that cut pairs: the writer's encoder carries them.
                for (int at = 0; at < text.Length; at += 37) writer.Write(text.Substring(at, Math.Min(37, text.Length - at)));
            }
            Check.Equal(BitConverter.ToString(expected), BitConverter.ToString(stream.ToArray()), "written with a buffer of " + size);
            using (var reader = new StreamReader(new MemoryStream(expected), KeluEncoding.Instance, false, size)) {
                Check.Equal(text.Replace("\U0001F600", "\u061F\u061F"), reader.ReadToEnd(), "read with a buffer of " + size);
            }
            using (var reader = new StreamReader(new MemoryStream(expected), KeluEncoding.Instance, false, size)) {
                var lines = new StringBuilder();
                string line;
                while ((line = reader.ReadLine()) != null) lines.Append(line).Append('\n');
                Check.Equal(text.Replace("\r\n", "\n").Replace("\U0001F600", "\u061F\u061F"), lines.ToString(), "lines read with a buffer of " + size);
            }
        }
    }

    public void TestReadingOneCharacterAtATime() {
        string text = Text(50).Replace("\U0001F600", "");
        byte[] data = KeluEncoding.Instance.GetBytes(text);
        using (var reader = new StreamReader(new MemoryStream(data), KeluEncoding.Instance, false, 128)) {
            var read = new StringBuilder();
            int c;
            while ((c = reader.Read()) >= 0) read.Append((char)c);
            Check.Equal(text, read.ToString(), "Read()");
        }
    }

    public void TestFiles() {
        string path = Path.Combine(Path.GetTempPath(), "kelu_tests_" + Guid.NewGuid().ToString("N") + ".kelu");
        try {
            string text = Text(2000).Replace("\U0001F600", "\u061F");
            File.WriteAllText(path, text, KeluEncoding.Instance);
            Check.Equal(BitConverter.ToString(KeluEncoding.Instance.GetBytes(text)), BitConverter.ToString(File.ReadAllBytes(path)), "the file's bytes");
            Check.Equal(text, File.ReadAllText(path, KeluEncoding.Instance), "File.ReadAllText");
            Check.Equal(text.Split('\n').Length - 1, File.ReadAllLines(path, KeluEncoding.Instance).Length, "File.ReadAllLines");
            // The strict encoding through a writer raises the fallback's exception.
            var strict = new KeluEncoding(false, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);
            Check.Throws<EncoderFallbackException>(() => File.WriteAllText(path, "abc?", strict), "writing '?'");
            File.WriteAllBytes(path, new byte[] { 0x41, 0xbc, 0x42 });
            Check.Throws<DecoderFallbackException>(() => File.ReadAllText(path, strict), "reading a bad byte");
            Check.Equal("A\uFFFDB", File.ReadAllText(path, KeluEncoding.Instance), "replaced");
            // StreamReader never tells its decoder that the stream has ended,
            // so an escape byte at the very end is dropped, as UTF-8's cut
            // sequences are.
            File.WriteAllBytes(path, new byte[] { 0x41, 0x1c });
            Check.Equal("A", File.ReadAllText(path, strict), "an escape byte at the end");
            File.WriteAllBytes(path, new byte[] { 0x41, 0xc3 });
            Check.Equal("A", File.ReadAllText(path, new UTF8Encoding(false, true)), "as UTF-8's cut sequence");
        } finally {
            File.Delete(path);
        }
    }
}
