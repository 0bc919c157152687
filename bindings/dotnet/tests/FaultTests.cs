// The faults users met with the earlier binding, each as the test that
// showed it: a missing library, use after Dispose, a limit on live objects,
// public interop declarations, and conversions beside direct callers of the
// core library.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

using Kelu;

class FaultTests {
    // Run in a process that cannot find kelu_text: every entry point throws
    // DllNotFoundException (no TypeInitializationException), and collecting
    // what was made finalizes nothing that calls the library.
    public static int WithoutLibrary() {
        var calls = new Dictionary<string, Action> {
            { "KeluCodec.Encode", () => new KeluCodec().Encode("a") },
            { "KeluCodec.Decode", () => new KeluCodec().Decode(new byte[] { 0x41 }) },
            { "KeluCodec.ReadUtf8", () => KeluCodec.ReadUtf8(new byte[] { 0x41 }) },
            { "GetBytes", () => KeluEncoding.Instance.GetBytes("a") },
            { "GetString", () => KeluEncoding.Fold.GetString(new byte[] { 0x41 }) },
            { "GetByteCount", () => new KeluEncoding().GetByteCount("a") },
            { "Encoder", () => KeluEncoding.Instance.GetEncoder().GetBytes(new[] { 'a' }, 0, 1, new byte[4], 0, true) },
            { "Decoder", () => KeluEncoding.Instance.GetDecoder().GetChars(new byte[] { 0x41 }, 0, 1, new char[4], 0) },
            { "StreamWriter", () => { using (var w = new System.IO.StreamWriter(new System.IO.MemoryStream(), KeluEncoding.Instance)) w.Write("a"); } },
        };
        int wrong = 0;
        foreach (var call in calls) {
            try {
                call.Value();
                Console.WriteLine(call.Key + ": no exception");
                ++wrong;
            } catch (DllNotFoundException) {
            } catch (Exception e) {
                Console.WriteLine(call.Key + ": " + e.GetType().Name + ": " + e.Message);
                ++wrong;
            }
        }
        for (int i = 0; i < 1000; ++i) {
            try {
                new KeluCodec();
                KeluEncoding.Instance.GetEncoder().GetByteCount(new[] { 'a' }, 0, 1, true);
            } catch (DllNotFoundException) {
            }
        }
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        Console.WriteLine(wrong == 0 ? "clean" : "wrong");
        return wrong == 0 ? 0 : 1;
    }

    public void TestMissingLibrary() {
        string program = Assembly.GetExecutingAssembly().Location;
        var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                         "\"" + program + "\" --without-library");
        start.UseShellExecute = false;
        start.RedirectStandardOutput = true;
        start.RedirectStandardError = true;
        start.EnvironmentVariables["LD_LIBRARY_PATH"] = "";
        start.EnvironmentVariables["DYLD_LIBRARY_PATH"] = "";
        start.EnvironmentVariables.Remove("LD_PRELOAD");
        using (Process child = Process.Start(start)) {
            string output = child.StandardOutput.ReadToEnd() + child.StandardError.ReadToEnd();
            child.WaitForExit();
            Check.Equal(0, child.ExitCode, "the process without kelu_text:\n" + output);
            Check.Equal("clean", output.Trim(), "its output");
        }
    }

    public void TestUseAfterDispose() {
        var codec = new KeluCodec();
        Check.Bytes(new byte[] { 0x41 }, codec.Encode("A"), "before");
        codec.Dispose();
        codec.Dispose();  // twice is fine
        Check.Throws<ObjectDisposedException>(() => codec.Encode("A"), "Encode");
        Check.Throws<ObjectDisposedException>(() => codec.Decode(new byte[] { 0x41 }), "Decode");
    }

    public void TestTenThousandLiveObjects() {
        // None holds an entry of a fixed table: 10,000 codecs, and 10,000
        // encoders and decoders each holding half an element, all alive at once.
        const int n = 10000;
        var codecs = Enumerable.Range(0, n).Select(_ => new KeluCodec()).ToList();
        var encoders = Enumerable.Range(0, n).Select(_ => KeluEncoding.Instance.GetEncoder()).ToList();
        var decoders = Enumerable.Range(0, n).Select(_ => KeluEncoding.Instance.GetDecoder()).ToList();
        var bytes = new byte[8];
        var chars = new char[8];
        for (int i = 0; i < n; ++i) {
            Check.Equal(1, encoders[i].GetBytes(new[] { 'a', '\ud83d' }, 0, 2, bytes, 0, false), "held a surrogate");
            Check.Equal(1, decoders[i].GetChars(new byte[] { 0x41, 0x1c }, 0, 2, chars, 0, false), "held an escape byte");
        }
        for (int i = 0; i < n; ++i) {
            // .NET's replacement fallback replaces a pair as two characters.
            Check.Equal(2, encoders[i].GetBytes(new[] { '\ude00' }, 0, 1, bytes, 0, true), "the pair, replaced");
            Check.Equal(0x3f3f, bytes[0] << 8 | bytes[1], "by 0x3F 0x3F");
            Check.Equal(1, decoders[i].GetChars(new byte[] { 0x1c }, 0, 1, chars, 0, true), "the escape element");
            Check.Equal('\u06e6', chars[0], "U+06E6");
            Check.Bytes(new byte[] { 0x7f }, codecs[i].Encode("\u0627"), "codec " + i);
        }
        codecs.ForEach(c => c.Dispose());
    }

    public void TestInteropIsNotPublic() {
        // The raw declarations and the handles stay inside the assembly; the
        // handles are SafeHandles.
        Assembly binding = typeof(KeluEncoding).Assembly;
        var exposed = binding.GetExportedTypes().Where(
            t => t.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static)
                     .Any(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0));
        Check.Equal("", String.Join(" ", exposed.Select(t => t.Name)), "public types with DllImports");
        Type native = binding.GetType("Kelu.NativeMethods");
        Check.True(native != null && !native.IsPublic, "NativeMethods is internal");
        foreach (string name in new[] { "Kelu.EncoderHandle", "Kelu.DecoderHandle" }) {
            Type handle = binding.GetType(name);
            Check.True(handle != null && typeof(SafeHandle).IsAssignableFrom(handle) && !handle.IsPublic, name + " is an internal SafeHandle");
        }
        Check.Equal("KeluCodec KeluEncoding KeluEncodingProvider KeluException",
                    String.Join(" ", binding.GetExportedTypes().Select(t => t.Name).OrderBy(s => s, StringComparer.Ordinal)),
                    "the public types");
    }

    // The shipped core, called directly as any program may, with its own
    // rule: those calls are the caller's to serialise.
    [DllImport("kelu_codec")]
    static extern IntPtr __Kelu_C_Memory_Allocate__(ulong size);
    [DllImport("kelu_codec")]
    static extern void __Kelu_C_Memory_Deallocate__(IntPtr block);
    [DllImport("kelu_codec")]
    [return:MarshalAs(UnmanagedType.I1)]
    static extern bool __Kelu_C_Memory_Debug_Leak_Check__();

    public void TestConvertingBesideDirectCallersOfTheCore() {
        // 4 threads convert through KeluEncoding while 4 fill and empty the
        // core's registry through its own exports (serialised among
        // themselves): kelu_text keeps its own copy of the core, so neither
        // side disturbs the other, and the registry ends empty.
        string text = String.Concat(Enumerable.Repeat("مرحبا بالعالم ۖ \u06e6 ", 200));
        var guard = new object();
        int wrong = 0, full = 0;
        var threads = new List<Thread>();
        for (int t = 0; t < 4; ++t) {
            threads.Add(new Thread(() => {
                for (int i = 0; i < 300; ++i) {
                    if (KeluEncoding.Instance.GetString(KeluEncoding.Instance.GetBytes(text)) != text)
                        Interlocked.Increment(ref wrong);
                }
            }));
            threads.Add(new Thread(() => {
                var blocks = new List<IntPtr>();
                for (int i = 0; i < 300; ++i) {
                    lock (guard) {
                        for (int k = 0; k < 130; ++k) {
                            IntPtr block = __Kelu_C_Memory_Allocate__(64);
                            if (block == IntPtr.Zero) Interlocked.Increment(ref full);
                            else blocks.Add(block);
                        }
                        blocks.ForEach(__Kelu_C_Memory_Deallocate__);
                    }
                    blocks.Clear();
                }
            }));
        }
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        Check.Equal(0, wrong, "wrong round trips");
        Check.True(full > 0, "the direct callers filled the registry now and then");
        Check.Equal(true, __Kelu_C_Memory_Debug_Leak_Check__(), "the core's registry ends empty");
    }
}
