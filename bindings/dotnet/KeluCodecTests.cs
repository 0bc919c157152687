// Tests of the .NET binding against the built library: the same round trips
// and failures as the Python binding's tests. A small runner of its own (no
// test framework is needed): every public method named Test* runs, with the
// registry empty before and after it, so a record left open on success or on
// failure shows.
//
//   mono kelu_codec_tests.exe PATH-TO-tests/exports/expected.txt
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

using Kelu;

class Failure : Exception {
    public Failure(string message) : base(message) {}
}

static class Check {
    public static void Equal<T>(T expected, T actual, string what) {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Failure(String.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }
    public static void Bytes(byte[] expected, byte[] actual, string what) {
        if (!expected.SequenceEqual(actual))
            throw new Failure(String.Format("{0}: expected {1}, got {2}", what,
                                            BitConverter.ToString(expected),
                                            BitConverter.ToString(actual)));
    }
    public static void Fails(Action call, int status, long position, uint value, string what) {
        try {
            call();
        } catch (KeluException e) {
            Equal(status, e.Status, what + ": status");
            Equal(position, e.Position, what + ": position");
            Equal(value, e.Value, what + ": value");
            return;
        }
        throw new Failure(what + ": no KeluException");
    }
}

class Tests {
    static string expectedExports;

    static byte[] Encode(string text) {
        using (var codec = new KeluCodec()) return codec.Encode(text);
    }
    static string Decode(byte[] data) {
        using (var codec = new KeluCodec()) return codec.Decode(data);
    }
    static string Repeat(string s, int n) {
        return new StringBuilder(s.Length * n).Insert(0, s, n).ToString();
    }
    static byte[] Repeat(byte b, int n, params byte[] tail) {
        return Enumerable.Repeat(b, n).Concat(tail).ToArray();
    }

    public void TestEveryExportIsDeclared() {
        var exported = new SortedSet<string>(
            File.ReadAllLines(expectedExports).Where(l => l.Trim().Length > 0 && l[0] != '#'));
        var declared = new SortedSet<string>(
            typeof(Native)
                .GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0)
                .Select(m => m.Name));
        declared.Add("__Kelu_C_Memory_Count__");  // the data objects, through Exported
        declared.Add("__Kelu_C_Memory_Registry__");
        Check.Equal(String.Join(" ", exported), String.Join(" ", declared), "declared names");
        foreach (string name in exported) Exported.Address(name);  // each one resolves
    }

    public void TestRecordsMatchTheHeaderLayout() {
        var layouts = new[] {
            Tuple.Create(typeof(kelu_codec), 32,
                         "status:0 position:4 value:8 buffer:16 capacity:24"),
            Tuple.Create(typeof(kelu_mem_block), 16, "ptr:0 size:8"),
            Tuple.Create(typeof(kelu_mem_stats), 24, "bytes_in_use:0 reserved:8 block_count:16"),
            Tuple.Create(typeof(kelu_mem_allocator), 24, "allocate:0 deallocate:8 reallocate:16"),
            Tuple.Create(typeof(kelu_mem_mallinfo), 80, "arena:0 keepcost:72"),
            Tuple.Create(typeof(kelu_mem_pool), 24, "storage:0 block_size:8 block_count:16"),
        };
        foreach (var layout in layouts) {
            Check.Equal(layout.Item2, Marshal.SizeOf(layout.Item1), layout.Item1.Name + " size");
            foreach (string field in layout.Item3.Split(' ')) {
                string[] parts = field.Split(':');
                Check.Equal(Int32.Parse(parts[1]),
                            Marshal.OffsetOf(layout.Item1, parts[0]).ToInt32(),
                            layout.Item1.Name + "." + parts[0]);
            }
        }
    }

    public void TestKnownEncodings() {
        var cases = new[] {
            Tuple.Create("", new byte[] {}),
            Tuple.Create("Hi", new byte[] { 0x48, 0x69 }),
            Tuple.Create("\u0627\u0644", new byte[] { 0x7f, 0x95 }),  // alef, lam
            Tuple.Create("\u061f", new byte[] { 0x3f }),  // the Arabic question mark takes 0x3F
            Tuple.Create("\u06e6", new byte[] { 0x1c, 0x1c }),
            Tuple.Create("\u0610", new byte[] { 0x1c, 0x01 }),
            Tuple.Create("\u08c8", new byte[] { 0x1c, 0xe3 }),
            Tuple.Create("\t\n\r", new byte[] { 9, 10, 13 }),
        };
        foreach (var c in cases) {
            Check.Bytes(c.Item2, Encode(c.Item1), "encode " + c.Item1);
            Check.Equal(c.Item1, Decode(c.Item2), "decode");
        }
    }

    public void TestEveryElementOfTheMap() {
        // Every single byte and escape pair that decodes makes up the whole
        // map, and each must come back from the encoder.
        var singles = new SortedDictionary<int, string>();
        var escapes = new SortedDictionary<int, string>();
        for (int b = 0; b < 256; ++b) {
            if (b == Native.KELU_ESCAPE) continue;
            try {
                singles[b] = Decode(new[] { (byte)b });
            } catch (KeluException e) {
                Check.Equal(Native.KELU_ERR_INVALID_INPUT, e.Status, "status");
                Check.Equal(0L, e.Position, "position");
                Check.Equal((uint)b, e.Value, "value");
            }
        }
        for (int k = 0; k < 256; ++k) {
            try {
                escapes[k] = Decode(new[] { Native.KELU_ESCAPE, (byte)k });
            } catch (KeluException e) {
                Check.Equal(Native.KELU_ERR_INVALID_INPUT, e.Status, "status");
                Check.Equal(0x1C00u + (uint)k, e.Value, "value");
            }
        }
        Check.Equal(159, singles.Count, "one-byte elements");
        Check.Equal(227, escapes.Count, "escape elements");
        Check.Equal(1, escapes.Keys.First(), "first index");
        Check.Equal(227, escapes.Keys.Last(), "last index");
        string text = String.Concat(singles.Values) + String.Concat(escapes.Values);
        Check.Equal(386, text.Distinct().Count(), "distinct characters");
        byte[] data = singles.Keys.Select(b => new[] { (byte)b })
                          .Concat(escapes.Keys.Select(k => new[] { Native.KELU_ESCAPE, (byte)k }))
                          .SelectMany(x => x)
                          .ToArray();
        Check.Bytes(data, Encode(text), "the whole map");
        Check.Equal(text, Decode(data), "the whole map back");
    }

    public void TestArabicText() {
        string text = "بِسْمِ ٱللَّهِ";  // U+0671 alef wasla has no encoding
        Check.Fails(() => Encode(text), Native.KELU_ERR_INVALID_INPUT, text.IndexOf('\u0671'),
                    0x671, "alef wasla");
        text = "السلام عليكم؟ ۖ\nمَرْحَبًا، ݐ";
        Check.Equal(text, Decode(Encode(text)), "round trip");
    }

    public void TestLongerThanOneCall() {
        // 1.5 bytes per code point: 1.8 MB of output, past one encoder call's
        // ceiling, and 1,200,000 decoded code points, past one decoder call's.
        string text = Repeat("\u0627\u06e6", 600000);
        byte[] data = Encode(text);
        Check.Equal(1800000, data.Length, "length");
        Check.Bytes(new byte[] { 0x7f, 0x1c, 0x1c }, data.Take(3).ToArray(), "start");
        Check.Equal(text, Decode(data), "round trip");
    }

    public void TestEscapeElementAcrossAPieceBoundary() {
        // The escape byte is the last byte of the decoder's first piece.
        foreach (int before in new[] { KeluCodec.DecodeCeiling - 2, KeluCodec.DecodeCeiling - 1,
                                       KeluCodec.DecodeCeiling }) {
            string text = new string('a', before) + "\u06e6b";
            Check.Equal(text, Decode(Encode(text)), "escape after " + before);
        }
    }

    public void TestSurrogatesAndCodePointsBeyondTheBasicPlane() {
        // A pair is one code point (and its index counts once); a lone
        // surrogate reaches the encoder as U+FFFD.
        var cases = new[] {
            Tuple.Create("\U0010FFFF", 0L, 0x10FFFFu), Tuple.Create("a\U0001F600b?", 1L, 0x1F600u),
            Tuple.Create("\ud800", 0L, 0xFFFDu),       Tuple.Create("ab\udc00", 2L, 0xFFFDu),
            Tuple.Create("\udc00\ud800", 0L, 0xFFFDu),
        };
        foreach (var c in cases) {
            Check.Fails(() => Encode(c.Item1), Native.KELU_ERR_INVALID_INPUT, c.Item2, c.Item3,
                        "text of " + c.Item1.Length + " chars");
        }
        Check.Equal(3, KeluCodec.CodePoints("a\U0001F600\ud800").Length, "code points");
        Check.Equal(0xFFFDu, KeluCodec.CodePoints("\ud800a")[0], "lone high surrogate");
    }

    public void TestACodecReusesItsBuffer() {
        using (var codec = new KeluCodec()) {
            Check.Bytes(Repeat(0x7f, 1000), codec.Encode(new string('\u0627', 1000)), "encode");
            Check.Equal(1UL, Exported.Count, "blocks after encode");
            Check.Equal("\u0627\u0628", codec.Decode(new byte[] { 0x7f, 0x80 }), "decode");
            Check.Equal(1UL, Exported.Count, "blocks after decode");
        }
        Check.Equal(0UL, Exported.Count, "blocks after dispose");
    }

    public void TestCallsFromSeveralThreads() {
        string text = Repeat("مرحبا بالعالم ۖ ", 50);
        int failures = 0;
        var threads = Enumerable.Range(0, 6)
                          .Select(
                              _ => new Thread(() => {
                                  for (int i = 0; i < 100; ++i) {
                                      if (Decode(Encode(text)) != text)
                                          Interlocked.Increment(ref failures);
                                  }
                              }))
                          .ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        Check.Equal(0, failures, "failed round trips");
    }

    public void TestEncodeErrors() {
        const int half = KeluCodec.EncodeCeiling / 2;
        var cases = new[] {
            Tuple.Create("Hi?", 2L, 0x3Fu),  // the ASCII question mark has no encoding
            Tuple.Create("\u0900", 0L, 0x900u),
            Tuple.Create("a\ufffdb", 1L, 0xFFFDu),
            Tuple.Create("ab\0cd", 2L, 0u),   // NUL has no encoding
            Tuple.Create("a?\0", 1L, 0x3Fu),  // the first failing element is reported
            Tuple.Create(new string('a', half + 5) + "?", half + 5L, 0x3Fu),  // in the second piece
            Tuple.Create(new string('a', 3 * half) + "\0", 3L * half, 0u),
        };
        foreach (var c in cases) {
            Check.Fails(() => Encode(c.Item1), Native.KELU_ERR_INVALID_INPUT, c.Item2, c.Item3,
                        "text of " + c.Item1.Length + " chars");
        }
    }

    public void TestDecodeErrors() {
        const int ceiling = KeluCodec.DecodeCeiling;
        const int truncated = Native.KELU_ERR_TRUNCATED_ESCAPE;
        const int invalid = Native.KELU_ERR_INVALID_INPUT;
        var cases = new[] {
            Tuple.Create(new byte[] { 0x1c }, truncated, 0L, 0x1Cu),
            Tuple.Create(new byte[] { 0x41, 0x1c }, truncated, 1L, 0x1Cu),
            Tuple.Create(Repeat(0x61, ceiling - 1, 0x1c), truncated, ceiling - 1L, 0x1Cu),
            Tuple.Create(Repeat(0x61, 2 * ceiling, 0x1c), truncated, 2L * ceiling, 0x1Cu),
            Tuple.Create(new byte[] { 0x1c, 0x00 }, invalid, 0L, 0x1C00u),
            Tuple.Create(new byte[] { 0x48, 0x69, 0x1c, 0xe4 }, invalid, 2L, 0x1CE4u),
            Tuple.Create(new byte[] { 0x48, 0x69, 0xbc }, invalid, 2L, 0xBCu),
            Tuple.Create(new byte[] { 0x00 }, invalid, 0L, 0u),
            Tuple.Create(Repeat(0x61, ceiling + 3, 0xff), invalid, ceiling + 3L, 0xFFu),
        };
        foreach (var c in cases) {
            Check.Fails(() => Decode(c.Item1), c.Item2, c.Item3, c.Item4,
                        "data of " + c.Item1.Length + " bytes");
        }
    }

    public void TestNoRoomInTheRegistry() {
        var blocks = Enumerable.Range(0, Native.KELU_MEM_MAX_BLOCKS)
                         .Select(
                             _ => Native.__Kelu_C_Memory_Allocate__(1))
                         .ToList();
        try {
            Check.Equal(false, blocks.Contains(IntPtr.Zero), "every block allocated");
            Check.Fails(() => Encode("xa"), Native.KELU_ERR_NO_MEMORY, 0, 'x', "encode");
            Check.Fails(() => Decode(new byte[] { 0x1c, 0x01 }), Native.KELU_ERR_NO_MEMORY, 0, 1,
                        "decode");
        } finally {
            blocks.ForEach(Native.__Kelu_C_Memory_Deallocate__);
        }
    }

    public void TestNullArgumentsThroughThePlainInterface() {
        IntPtr output;
        ulong length;
        kelu_codec state =
            Native.kelu_encode(Native.kelu_codec_init(), IntPtr.Zero, 0, out output, out length);
        Check.Equal(Native.KELU_ERR_ARGUMENT, state.status, "status");
        Check.Equal(0u, state.position, "position");
        Check.Equal(0u, state.value, "value");
        state = Native.kelu_decode(state, IntPtr.Zero, 0, out output, out length);
        Check.Equal(Native.KELU_ERR_ARGUMENT, state.status, "status");
        Native.kelu_codec_close(ref state);
        Check.Equal(IntPtr.Zero, state.buffer, "buffer after close");
    }

    public void TestReadUtf8() {
        var cases = new[] {
            Tuple.Create(new byte[] {}, new uint[] {}),
            Tuple.Create(new byte[] { 0xc3, 0xa9 }, new uint[] { 0xE9 }),
            Tuple.Create(Encoding.UTF8.GetBytes("سلام"), new uint[] { 0x633, 0x644, 0x627, 0x645 }),
            Tuple.Create(new byte[] { 0xf4, 0x8f, 0xbf, 0xbf }, new uint[] { 0x10FFFF }),
            Tuple.Create(new byte[] { 0x61, 0x62, 0, 0x63 },
                         new uint[] { 0x61, 0x62 }),  // ends at NUL
            Tuple.Create(new byte[] { 0x41, 0xbf, 0x42 }, new uint[] { 0x41, 0xFFFD, 0x42 }),
            Tuple.Create(new byte[] { 0xc0, 0x80 }, new uint[] { 0xFFFD }),
            Tuple.Create(new byte[] { 0xed, 0xa0, 0x80 }, new uint[] { 0xFFFD }),
            Tuple.Create(new byte[] { 0x41, 0xe2, 0x82 }, new uint[] { 0x41, 0xFFFD }),  // cut off
            Tuple.Create(new byte[] { 0xe2, 0x82, 0x41 }, new uint[] { 0xFFFD, 0xFFFD, 0x41 }),
            Tuple.Create(new byte[] { 0xfe, 0xff, 0x41 }, new uint[] { 0xFFFD, 0xFFFD, 0x41 }),
        };
        foreach (var c in cases) {
            Check.Equal(String.Join(",", c.Item2), String.Join(",", KeluCodec.ReadUtf8(c.Item1)),
                        BitConverter.ToString(c.Item1));
        }
    }

    public void TestTrackedBlocksThroughTheDeclaredTypes() {
        IntPtr block = Native.__Kelu_C_Memory_Allocate__(100);
        IntPtr other = Native.__Kelu_C_Memory_Calloc__(10, 10);
        try {
            Check.Equal(2UL, Exported.Count, "count");
            Check.Equal(block, Exported.Registry(0).ptr, "first record");
            Check.Equal(100UL, Exported.Registry(0).size, "first size");
            Check.Equal(other, Exported.Registry(1).ptr, "second record");
            Check.Equal(100UL, Native.__Kelu_C_Memory_Get_Size__(block), "size");
            Check.Equal(false, Native.__Kelu_C_Memory_Bounds_Check__(block, 101), "bounds");
            Check.Equal(true, Native.__Kelu_C_Memory_Bounds_Check__(block, 100), "bounds");
            Check.Equal(0, Native.__Kelu_C_Memory_Memset__(block, 0x1AB, 100), "memset");
            var copy = new byte[100];
            Marshal.Copy(block, copy, 0, 100);
            Check.Bytes(Repeat(0xab, 100), copy, "filled");
            Check.Equal(0, Native.__Kelu_C_Memory_Memcpy__(other, block, 100), "memcpy");
            Check.Equal(0, Native.__Kelu_C_Memory_Memcmp__(block, other, 100), "memcmp");
            kelu_mem_stats stats;
            Check.Equal(0, Native.__Kelu_C_Memory_Get_Stats__(out stats), "stats");
            Check.Equal(200UL, stats.bytes_in_use, "bytes in use");
            Check.Equal(2UL, stats.block_count, "block count");
            Check.Equal(false, Native.__Kelu_C_Memory_Debug_Leak_Check__(), "leak check");
            IntPtr recovered;
            Check.Equal(Native.KELU_MEM_ENOMEM,
                        Native.__Kelu_C_Memory_Error_Recovery__(out recovered, 0), "recovery");
            Check.Equal(IntPtr.Zero, recovered, "no block");
        } finally {
            Native.__Kelu_C_Memory_Deallocate__(block);
            Native.__Kelu_C_Memory_Deallocate__(other);
        }
        Check.Equal(true, Native.__Kelu_C_Memory_Debug_Leak_Check__(), "no leak");
    }

    public void TestPoolDispatcherAndAllocatorTable() {
        var pool = new kelu_mem_pool();
        Check.Equal(0, Native.__Kelu_C_Memory_Pool_Init__(ref pool, 16, 2), "pool init");
        IntPtr first = Native.__Kelu_C_Memory_Pool_Alloc__(ref pool);
        Check.Equal(pool.storage.ToInt64() + Native.KELU_MEM_POOL_HEADER_SIZE, first.ToInt64(),
                    "first block");
        Native.__Kelu_C_Memory_Pool_Free__(ref pool, first);
        Native.__Kelu_C_Memory_Deallocate__(pool.storage);

        IntPtr slot = Marshal.AllocHGlobal(8);
        try {
            Check.Equal(Native.KELU_MEM_OK,
                        Native.__Kelu_C_Memory_Dispatcher__(Native.KELU_MEM_OP_ALLOCATE,
                                                            UIntPtr.Zero, UIntPtr.Zero, 64, slot),
                        "allocate");
            IntPtr block = Marshal.ReadIntPtr(slot);
            var address = new UIntPtr((ulong)block.ToInt64());
            Native.__Kelu_C_Memory_Dispatcher__(Native.KELU_MEM_OP_GET_SIZE, address, UIntPtr.Zero,
                                                0, slot);
            Check.Equal(64L, Marshal.ReadInt64(slot), "size");
            Check.Equal(Native.KELU_MEM_OK,
                        Native.__Kelu_C_Memory_Dispatcher__(Native.KELU_MEM_OP_DEALLOCATE, address,
                                                            UIntPtr.Zero, 0, IntPtr.Zero),
                        "deallocate");
            Check.Equal(Native.KELU_MEM_ENOTSUP,
                        Native.__Kelu_C_Memory_Dispatcher__(255, UIntPtr.Zero, UIntPtr.Zero, 0,
                                                            IntPtr.Zero),
                        "opcode 255");
        } finally {
            Marshal.FreeHGlobal(slot);
        }

        kelu_mem_allocator table;
        Check.Equal(0, Native.__Kelu_C_Memory_Custom_Alloc_Init__(out table), "allocator table");
        var allocate = (Native.AllocateFunction)Marshal.GetDelegateForFunctionPointer(
            table.allocate, typeof(Native.AllocateFunction));
        var reallocate = (Native.ReallocateFunction)Marshal.GetDelegateForFunctionPointer(
            table.reallocate, typeof(Native.ReallocateFunction));
        var deallocate = (Native.DeallocateFunction)Marshal.GetDelegateForFunctionPointer(
            table.deallocate, typeof(Native.DeallocateFunction));
        IntPtr b = allocate(32);
        Check.Equal(32UL, Native.__Kelu_C_Memory_Get_Size__(b), "allocated size");
        b = reallocate(b, 48);
        Check.Equal(48UL, Native.__Kelu_C_Memory_Get_Size__(b), "reallocated size");
        deallocate(b);

        var info = new kelu_mem_mallinfo { arena = 5 };
        Check.Equal(0, Native.__Kelu_C_Memory_Get_Mallinfo__(ref info), "mallinfo");
        Check.Equal(0UL, info.arena, "arena");
        Check.Equal(IntPtr.Zero, Native.__Kelu_C_Memory_Mmap__(IntPtr.Zero, 4096, 0, 0), "mmap");
        Check.Equal(Native.KELU_MEM_ENOTSUP, Native.__Kelu_C_Memory_Mlock__(IntPtr.Zero, 0),
                    "mlock");
    }

    static int Main(string[] args) {
        if (args.Length != 1) {
            Console.Error.WriteLine("usage: kelu_codec_tests.exe PATH-TO-expected.txt");
            return 2;
        }
        expectedExports = args[0];
        var tests = new Tests();
        int failed = 0, run = 0;
        foreach (MethodInfo test in typeof(Tests).GetMethods().Where(
                     m => m.Name.StartsWith("Test"))) {
            ++run;
            try {
                Check.Equal(0UL, Exported.Count, "live blocks before the test");
                test.Invoke(tests, null);
                Check.Equal(0UL, Exported.Count,
                            "live blocks after the test (one was left behind)");
                Console.WriteLine("ok      " + test.Name);
            } catch (Exception e) {
                Exception cause = e is TargetInvocationException ? e.InnerException : e;
                Console.WriteLine("FAILED  " + test.Name + ": " + cause.Message);
                if (!(cause is Failure)) Console.WriteLine(cause);
                ++failed;
                Native.__Kelu_C_Memory_Init__();  // the next test starts from an empty registry
            }
        }
        Console.WriteLine(failed == 0 ? "all {0} tests passed" : "{1} of {0} tests failed", run,
                          failed);
        return failed == 0 ? 0 : 1;
    }
}
