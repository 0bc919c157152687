// How KeluEncoding's throughput grows with threads: 1, 2, 4 and 8 threads,
// each encoding and decoding its own 64 KiB texts (mostly Arabic, with
// escape elements) through one shared KeluEncoding.Instance, side by side
// with the runtime's own UTF-8 encoding doing the same work. Prints MB/s of
// text per row (the best of three runs) and each row's ratio to one thread.
//
//   mono kelu_encoding_threads.exe [--smoke]
using System;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;

using Kelu;

static class KeluEncodingThreads {
    static string Text() {
        var text = new StringBuilder();
        while (text.Length < 32 * 1024) text.Append("بِسْمِ اللَّهِ الرَّحْمَٰنِ ۖ مرحبا بالعالم ۛ\u06e6 Hello, 2026\n");
        return text.ToString(0, 32 * 1024);  // 64 KiB of UTF-16
    }

    // Seconds for `threads` threads to make `rounds` round trips each.
    static double Run(Encoding encoding, string text, int threads, int rounds) {
        var start = new ManualResetEventSlim(false);
        int wrong = 0;
        var workers = Enumerable.Range(0, threads).Select(_ => new Thread(() => {
            var bytes = new byte[encoding.GetMaxByteCount(text.Length)];
            var chars = new char[text.Length];
            start.Wait();
            for (int i = 0; i < rounds; ++i) {
                int n = encoding.GetBytes(text, 0, text.Length, bytes, 0);
                if (encoding.GetChars(bytes, 0, n, chars, 0) != text.Length) Interlocked.Increment(ref wrong);
            }
        })).ToList();
        workers.ForEach(t => t.Start());
        var clock = Stopwatch.StartNew();
        start.Set();
        workers.ForEach(t => t.Join());
        if (wrong > 0) throw new Exception("wrong round trips");
        return clock.Elapsed.TotalSeconds;
    }

    static int Main(string[] args) {
        bool smoke = args.Contains("--smoke");
        int rounds = smoke ? 2 : 400;
        string text = Text();
        var peers = new[] { Tuple.Create("kelu", (Encoding)KeluEncoding.Instance), Tuple.Create("utf-8", (Encoding)new UTF8Encoding(false)) };
        Console.WriteLine("threads  {0,14}  {1,8}  {2,14}  {3,8}", "kelu MB/s", "x 1", "utf-8 MB/s", "x 1");
        var single = new double[peers.Length];
        foreach (int threads in new[] { 1, 2, 4, 8 }) {
            var row = new StringBuilder(String.Format("{0,7}", threads));
            for (int p = 0; p < peers.Length; ++p) {
                Run(peers[p].Item2, text, threads, Math.Max(1, rounds / 20));  // warm up
                // The best of three runs: the machine may be busy with other work.
                double seconds = Enumerable.Range(0, 3).Min(_ => Run(peers[p].Item2, text, threads, rounds));
                double rate = 2.0 * text.Length * threads * rounds / seconds / 1e6;
                if (threads == 1) single[p] = rate;
                row.AppendFormat("  {0,14:F0}  {1,8:F2}", rate, rate / single[p]);
            }
            Console.WriteLine(row);
        }
        Console.WriteLine("(MB/s of UTF-16 text encoded and decoded back, on {0} processors)", Environment.ProcessorCount);
        return 0;
    }
}
