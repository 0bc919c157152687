// A deliberately plain reference for the tests to compare KeluEncoding with:
// the map read off the library one element at a time (each after an 'A'), the fold table read
// from data/fold.tsv, and an encoder and a decoder that take one element at a
// time and call the fallbacks as .NET's own encodings do.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

using Kelu;

static class Model {
    public const byte Escape = 0x1C;
    // byte -> character, index -> character; and character -> bytes.
    public static readonly Dictionary<byte, char> Singles = new Dictionary<byte, char>();
    public static readonly Dictionary<byte, char> Escapes = new Dictionary<byte, char>();
    public static readonly Dictionary<char, byte[]> Map = new Dictionary<char, byte[]>();
    static Dictionary<int, string> fold;

    static Model() {
        var codec = new KeluCodec();
        for (int b = 0; b < 256; ++b) {
            if (b != Escape) {
                try {
                    Singles[(byte)b] = codec.Decode(new[] { (byte)'A', (byte)b })[1];
                } catch (KeluException) {
                }
            }
            try {
                Escapes[(byte)b] = codec.Decode(new[] { (byte)'A', Escape, (byte)b })[1];
            } catch (KeluException) {
            }
        }
        foreach (var e in Singles) Map[e.Value] = new[] { e.Key };
        foreach (var e in Escapes) Map[e.Value] = new[] { Escape, e.Key };
    }

    // from code point -> what it folds to, from the table's rows.
    public static Dictionary<int, string> Fold {
        get {
            if (fold != null) return fold;
            fold = new Dictionary<int, string>();
            foreach (string line in File.ReadAllLines(Runner.FoldTable, Encoding.UTF8)) {
                if (line.Length == 0 || line[0] == '#') continue;
                string[] fields = line.Split('\t');
                fold[CodePoint(fields[0])] = String.Concat(
                    fields[1].Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries)
                        .Select(f => Char.ConvertFromUtf32(CodePoint(f))));
            }
            return fold;
        }
    }

    static int CodePoint(string label) {
        return Int32.Parse(label.Substring(2), NumberStyles.HexNumber);
    }

    public static string Encodable {
        get { return new string(Map.Keys.OrderBy(c => c).ToArray()); }
    }
    public static readonly string[] Unencodable = {
        "\u0671", "\u0900", "\U0001F600", "\0", "\x07", "\u06f1", "\u00a0", "\u2003", "?",
        "\ud800", "\udc80", "\udbff", "\udc41", "\U0010FFFF",
    };

    public static string RandomText(Random rng, int length) {
        var text = new StringBuilder();
        string encodable = Encodable;
        for (int i = 0; i < length; ++i) {
            text.Append(rng.NextDouble() < 0.25 ? Unencodable[rng.Next(Unencodable.Length)]
                                                : encodable[rng.Next(encodable.Length)].ToString());
        }
        return text.ToString();
    }

    public static byte[] RandomData(Random rng, int length) {
        var data = new List<byte>();
        byte[] singles = Singles.Keys.ToArray(), escapes = Escapes.Keys.ToArray();
        for (int i = 0; i < length; ++i) {
            int kind = rng.Next(16);
            if (kind < 8) {
                data.Add(singles[rng.Next(singles.Length)]);
            } else if (kind < 11) {
                data.AddRange(new[] { Escape, escapes[rng.Next(escapes.Length)] });
            } else if (kind < 12) {
                data.AddRange(new[] { Escape, Escape });
            } else if (kind < 13) {
                data.AddRange(new[] { Escape, new byte[] { 0, 228, 0xFF }[rng.Next(3)] });
            } else if (kind < 15) {
                data.Add(new byte[] { 0x00, 0x07, 0xBF, 0xBC, 0xFF }[rng.Next(5)]);
            } else {
                data.Add(Escape);
            }
        }
        return data.ToArray();
    }

    // The text encoded one element at a time, or the exception the fallback throws.
    public static byte[] Encode(string text, bool folds, EncoderFallback fallback) {
        var bytes = new List<byte>();
        EncoderFallbackBuffer buffer = fallback.CreateFallbackBuffer();
        for (int i = 0; i < text.Length; ++i) {
            char c = text[i];
            bool pair = Char.IsHighSurrogate(c) && i + 1 < text.Length && Char.IsLowSurrogate(text[i + 1]);
            int codePoint = pair ? Char.ConvertToUtf32(c, text[i + 1]) : c;
            byte[] one;
            string folded;
            if (!pair && !Char.IsSurrogate(c) && Map.TryGetValue(c, out one)) {
                bytes.AddRange(one);
                continue;
            }
            if (folds && Fold.TryGetValue(codePoint, out folded)) {
                foreach (char f in folded) bytes.AddRange(Map[f]);
            } else {
                if (pair) {
                    buffer.Fallback(c, text[i + 1], i);
                } else {
                    buffer.Fallback(c, i);
                }
                while (buffer.Remaining > 0) {
                    char r = buffer.GetNextChar();
                    if (r == '?') r = '\u061F';
                    if (!Map.TryGetValue(r, out one))
                        throw new ArgumentException("recursive fallback");
                    bytes.AddRange(one);
                }
            }
            if (pair) ++i;
        }
        return bytes.ToArray();
    }

    // The bytes decoded one element at a time, or the exception the fallback throws.
    public static string Decode(byte[] data, DecoderFallback fallback) {
        var text = new StringBuilder();
        DecoderFallbackBuffer buffer = fallback.CreateFallbackBuffer();
        int at = 0;
        while (at < data.Length) {
            char c;
            int bad;
            if (data[at] == Escape) {
                if (at + 1 == data.Length) {
                    bad = 1;
                } else if (Escapes.TryGetValue(data[at + 1], out c)) {
                    text.Append(c);
                    at += 2;
                    continue;
                } else {
                    bad = 2;
                }
            } else if (Singles.TryGetValue(data[at], out c)) {
                text.Append(c);
                ++at;
                continue;
            } else {
                bad = 1;
            }
            buffer.Fallback(data.Skip(at).Take(bad).ToArray(), at);
            while (buffer.Remaining > 0) text.Append(buffer.GetNextChar());
            at += bad;
        }
        return text.ToString();
    }
}

// Fallbacks of the tests' own, which write down each call: the characters
// or bytes and the index they were given.
class RecordingEncoderFallback : EncoderFallback {
    public readonly List<string> Calls = new List<string>();
    readonly string replacement;
    public RecordingEncoderFallback(string replacement) { this.replacement = replacement; }
    public override int MaxCharCount {
        get { return replacement.Length; }
    }
    public override EncoderFallbackBuffer CreateFallbackBuffer() { return new Buffer(this); }

    class Buffer : EncoderFallbackBuffer {
        readonly RecordingEncoderFallback owner;
        int next = -1;
        public Buffer(RecordingEncoderFallback owner) { this.owner = owner; }
        public override bool Fallback(char c, int index) {
            owner.Calls.Add(String.Format("{0:X4}@{1}", (int)c, index));
            next = 0;
            return owner.replacement.Length > 0;
        }
        public override bool Fallback(char high, char low, int index) {
            owner.Calls.Add(String.Format("{0:X4}{1:X4}@{2}", (int)high, (int)low, index));
            next = 0;
            return owner.replacement.Length > 0;
        }
        public override char GetNextChar() {
            if (next < 0 || next >= owner.replacement.Length) return '\0';
            return owner.replacement[next++];
        }
        public override bool MovePrevious() {
            if (next <= 0) return false;
            --next;
            return true;
        }
        public override int Remaining {
            get { return next < 0 ? 0 : owner.replacement.Length - next; }
        }
        public override void Reset() { next = -1; }
    }
}

class RecordingDecoderFallback : DecoderFallback {
    public readonly List<string> Calls = new List<string>();
    readonly string replacement;
    public RecordingDecoderFallback(string replacement) { this.replacement = replacement; }
    public override int MaxCharCount {
        get { return replacement.Length; }
    }
    public override DecoderFallbackBuffer CreateFallbackBuffer() { return new Buffer(this); }

    class Buffer : DecoderFallbackBuffer {
        readonly RecordingDecoderFallback owner;
        int next = -1;
        public Buffer(RecordingDecoderFallback owner) { this.owner = owner; }
        public override bool Fallback(byte[] bytes, int index) {
            owner.Calls.Add(BitConverter.ToString(bytes) + "@" + index);
            next = 0;
            return owner.replacement.Length > 0;
        }
        public override char GetNextChar() {
            if (next < 0 || next >= owner.replacement.Length) return '\0';
            return owner.replacement[next++];
        }
        public override bool MovePrevious() {
            if (next <= 0) return false;
            --next;
            return true;
        }
        public override int Remaining {
            get { return next < 0 ? 0 : owner.replacement.Length - next; }
        }
        public override void Reset() { next = -1; }
    }
}
