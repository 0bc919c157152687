// KeluEncoding against its contract as a System.Text.Encoding: its defaults
// and identity, the provider, and every way of converting (whole texts,
// arrays, pointers, an Encoder or Decoder fed one unit at a time, Convert
// into small buffers) against the plain model of Model.cs, with every kind
// of fallback.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

using Kelu;

class EncodingTests {
    static string Hex(IEnumerable<byte> bytes) { return BitConverter.ToString(bytes.ToArray()); }
    static string Units(string s) {
        return String.Join(" ", s.Select(c => ((int)c).ToString("X4")));
    }

    // What a call gives: its result, or the exception with what it carries.
    static string Outcome(Func<string> call) {
        try {
            return "ok " + call();
        } catch (EncoderFallbackException e) {
            return String.Format("EncoderFallbackException @{0} {1:X4} {2:X4} {3:X4}", e.Index,
                                 (int)e.CharUnknown, (int)e.CharUnknownHigh, (int)e.CharUnknownLow);
        } catch (DecoderFallbackException e) {
            return String.Format("DecoderFallbackException @{0} {1}", e.Index, Hex(e.BytesUnknown));
        } catch (ArgumentException e) {
            return e.GetType().Name;
        }
    }
    // The same without the index, for conversions in pieces, which count
    // their indices from each piece.
    static string Kind(string outcome) {
        return outcome.StartsWith("ok") ? outcome : outcome.Split(' ')[0];
    }

    static EncoderFallback[] EncoderFallbacks() {
        return new EncoderFallback[] {
            new EncoderReplacementFallback("?"), EncoderFallback.ExceptionFallback,
            new EncoderReplacementFallback(""), new EncoderReplacementFallback("[?]"),
            new EncoderReplacementFallback("\u0627"), new RecordingEncoderFallback("<>"),
            new RecordingEncoderFallback(""),
        };
    }
    static DecoderFallback[] DecoderFallbacks() {
        return new DecoderFallback[] {
            new DecoderReplacementFallback("\uFFFD"), DecoderFallback.ExceptionFallback,
            new DecoderReplacementFallback(""), new DecoderReplacementFallback("<?>"),
            new RecordingDecoderFallback("<>"), new RecordingDecoderFallback(""),
        };
    }
    static List<string> Calls(object fallback) {
        var e = fallback as RecordingEncoderFallback;
        if (e != null) return e.Calls;
        var d = fallback as RecordingDecoderFallback;
        return d != null ? d.Calls : new List<string>();
    }

    static string[] Texts() {
        var rng = new Random(1);
        var texts = Enumerable.Range(0, 150).Select(_ => Model.RandomText(rng, rng.Next(0, 30))).ToList();
        texts.AddRange(new[] { "", "\u0900\u0900\u0900", "a\u0900\u0901b\u0671", "\udc80\udcff\u0627",
                               "\ud800", "a\ud800", "\ud800\ud800\udc00", "\udc00\ud800", "?",
                               "\U0001F600\u06e6", "\u06e6\ud83d" });
        return texts.ToArray();
    }
    static byte[][] Datas() {
        var rng = new Random(2);
        var datas = Enumerable.Range(0, 150).Select(_ => Model.RandomData(rng, rng.Next(0, 25))).ToList();
        datas.AddRange(new[] { new byte[0], new byte[] { 0x1c }, new byte[] { 0x1c, 0x1c, 0x1c },
                               new byte[] { 0x1c, 0xe4 }, new byte[] { 0x48, 0x69, 0x1c, 0x00, 0x1c },
                               new byte[] { 0xbc, 0x1c, 0x1c, 0x1c, 0x01 } });
        return datas.ToArray();
    }

    public void TestDefaults() {
        foreach (var e in new[] { KeluEncoding.Instance, KeluEncoding.Fold, new KeluEncoding() }) {
            Check.Equal("kelu", e.WebName, "WebName");
            Check.Equal("kelu", e.BodyName, "BodyName");
            Check.Equal("kelu", e.HeaderName, "HeaderName");
            Check.Equal(64540, e.CodePage, "CodePage");
            Check.Equal(false, e.IsSingleByte, "IsSingleByte");
            Check.Equal(0, e.GetPreamble().Length, "preamble");
            Check.Equal("?", ((EncoderReplacementFallback)e.EncoderFallback).DefaultString, "encoder fallback");
            Check.Equal("\uFFFD", ((DecoderReplacementFallback)e.DecoderFallback).DefaultString, "decoder fallback");
            Check.Equal(true, e.IsReadOnly, "read-only");
        }
        Check.Equal("Kelu (Arabic)", KeluEncoding.Instance.EncodingName, "EncodingName");
        Check.Equal("Kelu (Arabic, folding)", KeluEncoding.Fold.EncodingName, "EncodingName of Fold");
        // The defaults: '?' is byte 0x3F, a piece that does not decode U+FFFD.
        Check.Bytes(new byte[] { 0x61, 0x3f, 0x3f, 0x62 }, KeluEncoding.Instance.GetBytes("a?\u0900b"), "replaced");
        Check.Equal("a\uFFFD\uFFFDb", KeluEncoding.Instance.GetString(new byte[] { 0x61, 0xbc, 0x1c, 0, 0x62 }), "replaced");
    }

    public void TestEqualityTellsFoldAndFallbacksApart() {
        var exception = new KeluEncoding(false, EncoderFallback.ExceptionFallback, new DecoderReplacementFallback("\uFFFD"));
        var cases = new[] {
            Tuple.Create((Encoding)KeluEncoding.Instance, (Encoding)new KeluEncoding(), true),
            Tuple.Create((Encoding)KeluEncoding.Fold, (Encoding)new KeluEncoding(true), true),
            Tuple.Create((Encoding)KeluEncoding.Instance, (Encoding)KeluEncoding.Fold, false),
            Tuple.Create((Encoding)KeluEncoding.Instance, (Encoding)exception, false),
            Tuple.Create((Encoding)exception, (Encoding)new KeluEncoding(false, new EncoderExceptionFallback(), new DecoderReplacementFallback("\uFFFD")), true),
            Tuple.Create((Encoding)KeluEncoding.Instance, (Encoding)new KeluEncoding(false, new EncoderReplacementFallback("?"), new DecoderReplacementFallback("?")), false),
            Tuple.Create((Encoding)KeluEncoding.Instance, (Encoding)Encoding.UTF8, false),
        };
        foreach (var c in cases) {
            string what = c.Item1.EncodingName + " / " + c.Item2.EncodingName;
            Check.Equal(c.Item3, c.Item1.Equals(c.Item2), what);
            Check.Equal(c.Item3, c.Item2.Equals(c.Item1), what + " (reversed)");
            if (c.Item3) Check.Equal(c.Item1.GetHashCode(), c.Item2.GetHashCode(), what + ": hash");
        }
        Check.True(KeluEncoding.Instance.GetHashCode() != KeluEncoding.Fold.GetHashCode(), "hash of Fold");
        Check.True(KeluEncoding.Instance.GetHashCode() != exception.GetHashCode(), "hash of fallbacks");
        // A clone may take other fallbacks; the original may not.
        Check.Throws<InvalidOperationException>(() => KeluEncoding.Instance.EncoderFallback = EncoderFallback.ExceptionFallback, "read-only");
        var clone = (Encoding)KeluEncoding.Fold.Clone();
        clone.EncoderFallback = EncoderFallback.ExceptionFallback;
        Check.True(clone is KeluEncoding && ((KeluEncoding)clone).Folds, "the clone folds");
        Check.Throws<EncoderFallbackException>(() => clone.GetBytes("\u0900"), "the clone's fallback");
        Check.Bytes(new byte[] { 0x3f }, KeluEncoding.Fold.GetBytes("\u0900"), "the original's");
    }

    public void TestProvider() {
        Encoding.RegisterProvider(KeluEncodingProvider.Instance);
        Check.Equal((Encoding)KeluEncoding.Instance, Encoding.GetEncoding("kelu"), "kelu");
        Check.Equal((Encoding)KeluEncoding.Instance, Encoding.GetEncoding("KeLu"), "any case");
        Check.Equal((Encoding)KeluEncoding.Fold, Encoding.GetEncoding("kelu-fold"), "kelu-fold");
        Check.Equal((Encoding)KeluEncoding.Instance, Encoding.GetEncoding(KeluEncoding.KeluCodePage), "code page");
        Encoding strict = Encoding.GetEncoding("kelu", EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);
        Check.True(strict is KeluEncoding, "with fallbacks");
        var raised = Check.Throws<EncoderFallbackException>(() => strict.GetBytes("ab?"), "strict encoding");
        Check.Equal(2, raised.Index, "index");
        Check.Equal('?', raised.CharUnknown, "character");
        Check.Throws<DecoderFallbackException>(() => strict.GetString(new byte[] { 0xbc }), "strict decoding");
        Check.Throws<ArgumentException>(() => Encoding.GetEncoding("kelu-strict"), "an unknown name");
    }

    public void TestKnownEncodings() {
        var cases = new[] {
            Tuple.Create("", new byte[] {}), Tuple.Create("Hi", new byte[] { 0x48, 0x69 }),
            Tuple.Create("\u0627\u0644", new byte[] { 0x7f, 0x95 }),
            Tuple.Create("\u061f", new byte[] { 0x3f }), Tuple.Create("\u06e6", new byte[] { 0x1c, 0x1c }),
            Tuple.Create("\u0610", new byte[] { 0x1c, 0x01 }), Tuple.Create("\u08c8", new byte[] { 0x1c, 0xe3 }),
            Tuple.Create("\t\n\r", new byte[] { 9, 10, 13 }),
        };
        foreach (var c in cases) {
            Check.Bytes(c.Item2, KeluEncoding.Instance.GetBytes(c.Item1), "encode " + Units(c.Item1));
            Check.Equal(c.Item1, KeluEncoding.Instance.GetString(c.Item2), "decode");
        }
        Check.Equal(386, Model.Map.Count, "characters of the map");
        string all = Model.Encodable;
        Check.Equal(all, KeluEncoding.Instance.GetString(KeluEncoding.Instance.GetBytes(all)), "the whole map");
    }

    // Every way of encoding the text gives the model's outcome.
    static void EncodeEveryWay(string text, bool folds, EncoderFallback fallback) {
        var encoding = new KeluEncoding(folds, fallback, DecoderFallback.ReplacementFallback);
        string what = Units(text) + " with " + fallback.GetType().Name + (folds ? " folding" : "");
        Calls(fallback).Clear();
        string expected = Outcome(() => Hex(Model.Encode(text, folds, fallback)));
        var expectedCalls = Calls(fallback).ToList();
        Check.Equal(expected, Outcome(() => Hex(encoding.GetBytes(text))), what + ": GetBytes(string)");
        // The fallback sees the same calls as the model's, once per conversion.
        Calls(fallback).Clear();
        Outcome(() => encoding.GetByteCount(text).ToString());
        Check.Equal(String.Join(",", expectedCalls), String.Join(",", Calls(fallback)), what + ": fallback calls of GetByteCount");
        Calls(fallback).Clear();
        Outcome(() => encoding.GetBytes(text.ToCharArray(), 0, text.Length, new byte[encoding.GetMaxByteCount(text.Length)], 0).ToString());
        Check.Equal(String.Join(",", expectedCalls), String.Join(",", Calls(fallback)), what + ": fallback calls of GetBytes");
        if (!expected.StartsWith("ok")) {
            Check.Equal(expected, Outcome(() => encoding.GetByteCount(text).ToString()).Replace("ok ", ""), what + ": GetByteCount");
        }
        if (!expected.StartsWith("ok")) {
            Check.Equal(Kind(expected), Kind(Outcome(() => Hex(InPieces(encoding, text, 1)))), what + ": one at a time");
            return;
        }
        byte[] bytes = Model.Encode(text, folds, fallback);
        Check.Equal(bytes.Length, encoding.GetByteCount(text), what + ": GetByteCount");
        Check.True(bytes.Length <= encoding.GetMaxByteCount(text.Length), what + ": GetMaxByteCount");
        // Into an array of exactly the room, between sentinels.
        var chars = ("<" + text + ">").ToCharArray();
        var output = Enumerable.Repeat((byte)0xEE, bytes.Length + 2).ToArray();
        Check.Equal(bytes.Length, encoding.GetBytes(chars, 1, text.Length, output, 1), what + ": GetBytes(char[])");
        Check.Equal(Hex(new byte[] { 0xEE }.Concat(bytes).Concat(new byte[] { 0xEE })), Hex(output), what + ": in place");
        if (bytes.Length > 0) {
            Check.Throws<ArgumentException>(() => encoding.GetBytes(chars, 1, text.Length, new byte[bytes.Length - 1], 0), what + ": no room");
        }
        foreach (int piece in new[] { 1, 2, 3 }) {
            Check.Equal(Hex(bytes), Hex(InPieces(encoding, text, piece)), what + ": in pieces of " + piece);
        }
        foreach (int room in new[] { 2, 3, 5 }) {
            Check.Equal(Hex(bytes), Hex(Converted(encoding, text, room)), what + ": Convert into " + room);
        }
    }

    // Through an Encoder, `piece` characters a call, each call's output sized
    // by the encoder's own count.
    static byte[] InPieces(Encoding encoding, string text, int piece) {
        Encoder encoder = encoding.GetEncoder();
        var result = new List<byte>();
        char[] chars = text.ToCharArray();
        for (int at = 0; at < chars.Length || at == 0; at += piece) {
            int n = Math.Min(piece, chars.Length - at);
            bool flush = at + n >= chars.Length;
            var output = new byte[encoder.GetByteCount(chars, at, n, flush)];
            Check.Equal(output.Length, encoder.GetBytes(chars, at, n, output, 0, flush), "GetBytes of the count");
            result.AddRange(output);
            if (chars.Length == 0) break;
        }
        return result.ToArray();
    }

    // Through Encoder.Convert into an output of `room` bytes.
    static byte[] Converted(Encoding encoding, string text, int room) {
        Encoder encoder = encoding.GetEncoder();
        var result = new List<byte>();
        char[] chars = text.ToCharArray();
        var output = new byte[room];
        int at = 0;
        bool completed = false;
        for (int calls = 0; !completed; ++calls) {
            Check.True(calls <= 4 * chars.Length + 4, "Convert makes progress");
            int charsUsed, bytesUsed;
            encoder.Convert(chars, at, chars.Length - at, output, 0, room, true, out charsUsed, out bytesUsed, out completed);
            result.AddRange(output.Take(bytesUsed));
            at += charsUsed;
        }
        Check.Equal(chars.Length, at, "all characters used");
        return result.ToArray();
    }

    public void TestEncodingAgainstTheModel() {
        foreach (string text in Texts()) {
            foreach (EncoderFallback fallback in EncoderFallbacks()) {
                EncodeEveryWay(text, false, fallback);
                EncodeEveryWay(text, true, fallback);
            }
        }
    }

    static void DecodeEveryWay(byte[] data, DecoderFallback fallback) {
        var encoding = new KeluEncoding(false, EncoderFallback.ReplacementFallback, fallback);
        string what = Hex(data) + " with " + fallback.GetType().Name;
        Calls(fallback).Clear();
        string expected = Outcome(() => Units(Model.Decode(data, fallback)));
        var expectedCalls = Calls(fallback).ToList();
        Check.Equal(expected, Outcome(() => Units(encoding.GetString(data))), what + ": GetString");
        Calls(fallback).Clear();
        Outcome(() => encoding.GetCharCount(data).ToString());
        Check.Equal(String.Join(",", expectedCalls), String.Join(",", Calls(fallback)), what + ": fallback calls of GetCharCount");
        Calls(fallback).Clear();
        Outcome(() => encoding.GetChars(data, 0, data.Length, new char[encoding.GetMaxCharCount(data.Length)], 0).ToString());
        Check.Equal(String.Join(",", expectedCalls), String.Join(",", Calls(fallback)), what + ": fallback calls of GetChars");
        if (!expected.StartsWith("ok")) {
            Check.Equal(expected, Outcome(() => encoding.GetCharCount(data).ToString()).Replace("ok ", ""), what + ": GetCharCount");
            Check.Equal(Kind(expected), Kind(Outcome(() => Units(InPieces(encoding, data, 1)))), what + ": one at a time");
            return;
        }
        string text = Model.Decode(data, fallback);
        Check.Equal(text.Length, encoding.GetCharCount(data), what + ": GetCharCount");
        Check.True(text.Length <= encoding.GetMaxCharCount(data.Length), what + ": GetMaxCharCount");
        var input = new byte[] { 0x41 }.Concat(data).Concat(new byte[] { 0x41 }).ToArray();
        var output = Enumerable.Repeat('\uEEEE', text.Length + 2).ToArray();
        Check.Equal(text.Length, encoding.GetChars(input, 1, data.Length, output, 1), what + ": GetChars(byte[])");
        Check.Equal("\uEEEE" + text + "\uEEEE", new string(output), what + ": in place");
        foreach (int piece in new[] { 1, 2, 3 }) {
            Check.Equal(Units(text), Units(InPieces(encoding, data, piece)), what + ": in pieces of " + piece);
        }
        foreach (int room in new[] { 1, 2, 3 }) {
            Check.Equal(Units(text), Units(Converted(encoding, data, room)), what + ": Convert into " + room);
        }
    }

    static string InPieces(Encoding encoding, byte[] data, int piece) {
        Decoder decoder = encoding.GetDecoder();
        var result = new StringBuilder();
        for (int at = 0; at < data.Length || at == 0; at += piece) {
            int n = Math.Min(piece, data.Length - at);
            bool flush = at + n >= data.Length;
            var output = new char[decoder.GetCharCount(data, at, n, flush)];
            Check.Equal(output.Length, decoder.GetChars(data, at, n, output, 0, flush), "GetChars of the count");
            result.Append(output);
            if (data.Length == 0) break;
        }
        return result.ToString();
    }

    static string Converted(Encoding encoding, byte[] data, int room) {
        Decoder decoder = encoding.GetDecoder();
        var result = new StringBuilder();
        var output = new char[room];
        int at = 0;
        bool completed = false;
        for (int calls = 0; !completed; ++calls) {
            Check.True(calls <= 4 * data.Length + 4, "Convert makes progress");
            int bytesUsed, charsUsed;
            decoder.Convert(data, at, data.Length - at, output, 0, room, true, out bytesUsed, out charsUsed, out completed);
            result.Append(output, 0, charsUsed);
            at += bytesUsed;
        }
        Check.Equal(data.Length, at, "all bytes used");
        return result.ToString();
    }

    public void TestDecodingAgainstTheModel() {
        foreach (byte[] data in Datas()) {
            foreach (DecoderFallback fallback in DecoderFallbacks()) DecodeEveryWay(data, fallback);
        }
    }

    public void TestEverySplitPoint() {
        // Surrogate pairs (a character the encoding lacks), escape elements and
        // failing pieces, split between two calls at every point and between
        // three at every pair of points.
        string text = "a\U0001F600\u06e6b\u0610\ud800c\U0010FFFF";
        byte[] data = { 0x61, 0x1c, 0x1c, 0x1c, 0x01, 0xbc, 0x1c, 0x00, 0x62, 0x1c, 0xe3, 0x1c };
        foreach (var encoding in new[] { KeluEncoding.Instance, KeluEncoding.Fold }) {
            byte[] whole = encoding.GetBytes(text);
            string decoded = encoding.GetString(data);
            for (int i = 0; i <= text.Length; ++i) {
                for (int j = i; j <= text.Length; ++j) {
                    Encoder encoder = encoding.GetEncoder();
                    var bytes = new List<byte>();
                    foreach (var cut in new[] { Tuple.Create(0, i, false), Tuple.Create(i, j, false), Tuple.Create(j, text.Length, true) }) {
                        char[] piece = text.Substring(cut.Item1, cut.Item2 - cut.Item1).ToCharArray();
                        var output = new byte[encoding.GetMaxByteCount(piece.Length)];
                        int n = encoder.GetBytes(piece, 0, piece.Length, output, 0, cut.Item3);
                        bytes.AddRange(output.Take(n));
                    }
                    Check.Equal(Hex(whole), Hex(bytes), String.Format("text split at {0} and {1}", i, j));
                }
            }
            for (int i = 0; i <= data.Length; ++i) {
                for (int j = i; j <= data.Length; ++j) {
                    Decoder decoder = encoding.GetDecoder();
                    var chars = new StringBuilder();
                    foreach (var cut in new[] { Tuple.Create(0, i, false), Tuple.Create(i, j, false), Tuple.Create(j, data.Length, true) }) {
                        var output = new char[encoding.GetMaxCharCount(cut.Item2 - cut.Item1)];
                        int n = decoder.GetChars(data, cut.Item1, cut.Item2 - cut.Item1, output, 0, cut.Item3);
                        chars.Append(output, 0, n);
                    }
                    Check.Equal(Units(decoded), Units(chars.ToString()), String.Format("bytes split at {0} and {1}", i, j));
                }
            }
        }
    }

    public void TestFailuresSplitBetweenCalls() {
        // The exception fallbacks name what failed, also when it began in the
        // call before: a high surrogate with no low one after it, an escape
        // byte with a bad index after it.
        var strict = new KeluEncoding(false, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);
        Encoder encoder = strict.GetEncoder();
        var output = new byte[8];
        Check.Equal(1, encoder.GetBytes(new[] { 'a', '\ud83d' }, 0, 2, output, 0, false), "a, then a held surrogate");
        var raised = Check.Throws<EncoderFallbackException>(() => encoder.GetBytes(new[] { '\ude00' }, 0, 1, output, 0, true), "a pair across calls");
        Check.Equal(0x1F600, Char.ConvertToUtf32(raised.CharUnknownHigh, raised.CharUnknownLow), "the pair");
        Check.Equal(-1, raised.Index, "begun in the call before");
        encoder.Reset();
        encoder.GetBytes(new[] { '\ud83d' }, 0, 1, output, 0, false);
        raised = Check.Throws<EncoderFallbackException>(() => encoder.GetBytes(new[] { 'b' }, 0, 1, output, 0, true), "a lone high surrogate");
        Check.Equal('\ud83d', raised.CharUnknown, "the surrogate");
        Check.Equal(-1, raised.Index, "its index");
        encoder.Reset();
        encoder.GetBytes(new[] { 'x', '\ud83d' }, 0, 2, output, 0, false);
        raised = Check.Throws<EncoderFallbackException>(() => encoder.GetBytes(new char[0], 0, 0, output, 0, true), "a surrogate at the end");
        Check.Equal('\ud83d', raised.CharUnknown, "the held surrogate");

        Decoder decoder = strict.GetDecoder();
        var chars = new char[8];
        Check.Equal(1, decoder.GetChars(new byte[] { 0x41, 0x1c }, 0, 2, chars, 0, false), "A, then a held escape");
        var failed = Check.Throws<DecoderFallbackException>(() => decoder.GetChars(new byte[] { 0x00, 0x41 }, 0, 2, chars, 0, true), "a bad escape across calls");
        Check.Equal("1C-00", Hex(failed.BytesUnknown), "its bytes");
        Check.Equal(-1, failed.Index, "its index");
        decoder.Reset();
        decoder.GetChars(new byte[] { 0x1c }, 0, 1, chars, 0, false);
        failed = Check.Throws<DecoderFallbackException>(() => decoder.GetChars(new byte[0], 0, 0, chars, 0, true), "an escape at the end");
        Check.Equal("1C", Hex(failed.BytesUnknown), "its byte");
        decoder.Reset();
        Check.Equal("A\u06e6B", new string(chars, 0, decoder.GetChars(new byte[] { 0x41, 0x1c, 0x1c, 0x42 }, 0, 4, chars, 0, true)), "after Reset");
    }

    public void TestQuestionMark() {
        // '?' has no encoding, yet stands for byte 0x3F in any replacement.
        var cases = new[] {
            Tuple.Create("a?b", (EncoderFallback)EncoderFallback.ExceptionFallback, false, "EncoderFallbackException"),
            Tuple.Create("a?b", (EncoderFallback)new EncoderReplacementFallback("?"), false, "ok 61-3F-62"),
            Tuple.Create("\u0900", (EncoderFallback)new EncoderReplacementFallback("?"), false, "ok 3F"),
            Tuple.Create("?", (EncoderFallback)EncoderFallback.ExceptionFallback, true, "ok 3F"),
            Tuple.Create("\u0900", (EncoderFallback)new EncoderReplacementFallback("(?)"), false, "ok 28-3F-29"),
            Tuple.Create("\u0900", (EncoderFallback)new EncoderReplacementFallback("\u0901"), false, "ArgumentException"),
        };
        foreach (var c in cases) {
            var encoding = new KeluEncoding(c.Item3, c.Item2, DecoderFallback.ReplacementFallback);
            Check.Equal(c.Item4, Kind(Outcome(() => Hex(encoding.GetBytes(c.Item1)))), Units(c.Item1) + " with " + c.Item2.GetType().Name);
        }
    }

    public void TestFold() {
        // Every row of the shipped table, alone and all together; and what
        // does not fold goes to the fallback.
        var strict = new KeluEncoding(true, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);
        var pieces = new List<string>();
        foreach (var row in Model.Fold) {
            string from = Char.ConvertFromUtf32(row.Key);
            Check.Throws<EncoderFallbackException>(() => new KeluEncoding(false, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback).GetBytes(from), "U+" + row.Key.ToString("X4") + " unfolded");
            byte[] folded = strict.GetBytes(from);
            Check.Equal(Hex(KeluEncoding.Instance.GetBytes(row.Value)), Hex(folded), "U+" + row.Key.ToString("X4"));
            Check.True(folded.Length <= KeluEncoding.Fold.GetMaxByteCount(from.Length), "GetMaxByteCount bounds the fold of U+" + row.Key.ToString("X4"));
            pieces.Add(from);
        }
        Check.True(pieces.Count > 600, "the table has its rows");
        // A writer's buffers are sized by GetMaxByteCount: text of the longest folds fills them.
        string longest = Char.ConvertFromUtf32(Model.Fold.OrderByDescending(r => KeluEncoding.Instance.GetByteCount(r.Value)).First().Key);
        string many = String.Concat(Enumerable.Repeat(longest, 3000));
        var stream = new System.IO.MemoryStream();
        using (var writer = new System.IO.StreamWriter(stream, KeluEncoding.Fold, 128)) writer.Write(many);
        Check.Equal(Hex(KeluEncoding.Fold.GetBytes(many)), Hex(stream.ToArray()), "the longest fold through a StreamWriter");
        string text = String.Join(" ", pieces);
        Check.Equal(Hex(KeluEncoding.Instance.GetBytes(String.Join(" ", Model.Fold.Values))), Hex(strict.GetBytes(text)), "all rows");
        var cases = new[] {
            Tuple.Create("\u06f1\u0900", (EncoderFallback)EncoderFallback.ExceptionFallback, "EncoderFallbackException @1 0900 0000 0000"),
            Tuple.Create("\u06f1\u0900\u0671", (EncoderFallback)new EncoderReplacementFallback("?"), "ok 31-3F-7F"),
            Tuple.Create("\u0900\u0901", (EncoderFallback)new EncoderReplacementFallback("?"), "ok 3F-3F"),
            Tuple.Create("\u0663 ?", (EncoderFallback)EncoderFallback.ExceptionFallback, "ok 33-20-3F"),
        };
        foreach (var c in cases) {
            var encoding = new KeluEncoding(true, c.Item2, DecoderFallback.ReplacementFallback);
            Check.Equal(c.Item3, Outcome(() => Hex(encoding.GetBytes(c.Item1))), Units(c.Item1));
        }
        Check.Equal("a\uFFFD", KeluEncoding.Fold.GetString(new byte[] { 0x61, 0xbc }), "decoding does not fold");
    }

    static unsafe void CountOfNull() { KeluEncoding.Instance.GetByteCount((char*)null, 1); }

    public void TestPointerOverloadsAndArguments() {
        string text = "\u0627\u06e6 ok";
        byte[] bytes = KeluEncoding.Instance.GetBytes(text);
        unsafe {
            fixed (char* c = text) {
                Check.Equal(bytes.Length, KeluEncoding.Instance.GetByteCount(c, text.Length), "GetByteCount(char*)");
                byte* output = stackalloc byte[bytes.Length];
                Check.Equal(bytes.Length, KeluEncoding.Instance.GetBytes(c, text.Length, output, bytes.Length), "GetBytes(char*)");
                bool threw = false;
                try {
                    KeluEncoding.Instance.GetBytes(c, text.Length, output, bytes.Length - 1);
                } catch (ArgumentException) {
                    threw = true;
                }
                Check.True(threw, "no room: ArgumentException");
                fixed (byte* b = bytes) {
                    char* chars = stackalloc char[text.Length];
                    Check.Equal(text.Length, KeluEncoding.Instance.GetCharCount(b, bytes.Length), "GetCharCount(byte*)");
                    Check.Equal(text.Length, KeluEncoding.Instance.GetChars(b, bytes.Length, chars, text.Length), "GetChars(byte*)");
                    Check.Equal(text, new string(chars, 0, text.Length), "decoded");
                }
            }
            Check.Equal(0, KeluEncoding.Instance.GetBytes((char*)null, 0, (byte*)null, 0), "nothing to nothing");
            Check.Throws<ArgumentNullException>(() => CountOfNull(), "null with a count");
        }
        Check.Equal(0, KeluEncoding.Instance.GetBytes(new char[0], 0, 0, new byte[0], 0), "empty arrays");
        Check.Equal("", KeluEncoding.Instance.GetString(new byte[0]), "no bytes");
        Check.Throws<ArgumentNullException>(() => KeluEncoding.Instance.GetBytes((string)null), "null string");
        Check.Throws<ArgumentOutOfRangeException>(() => KeluEncoding.Instance.GetBytes(new char[2], 1, 2), "past the end");
        Check.Throws<ArgumentOutOfRangeException>(() => KeluEncoding.Instance.GetMaxByteCount(-1), "negative count");
        Check.Throws<ArgumentOutOfRangeException>(() => KeluEncoding.Instance.GetMaxByteCount(Int32.MaxValue), "a bound past Int32");
        Check.Equal(4, KeluEncoding.Instance.GetMaxByteCount(1), "GetMaxByteCount(1): a held surrogate and an escape element");
        Check.Equal(2, KeluEncoding.Instance.GetMaxCharCount(1), "GetMaxCharCount(1)");
    }
}
