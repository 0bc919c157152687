// .NET binding for kelu_codec, through P/Invoke.
//
//   Kelu.Native      every exported function, declared with the header's exact
//                    types under its own name, the records as sequential
//                    structs, and the header's constants
//   Kelu.Exported    the two exported data objects (the registry and its
//                    count), found by a symbol lookup: P/Invoke reaches
//                    functions only
//   Kelu.KeluCodec   Encode(string) -> byte[], Decode(byte[]) -> string and
//                    ReadUtf8(byte[]) -> uint[], for inputs of any length;
//                    failures raise KeluException (status, position, value)
//
// The library is "kelu_codec": kelu_codec.dll on Windows (beside the program
// or on PATH), libkelu_codec.so on Linux (found through LD_LIBRARY_PATH or the
// system's search). It keeps no locks: KeluCodec serialises its own calls with
// one lock for the whole process; calls made directly through Native are the
// caller's to serialise.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Kelu {

    [StructLayout(LayoutKind.Sequential)]
    public struct kelu_codec {
        public int status;
        public uint position;
        public uint value;
        public IntPtr buffer;
        public ulong capacity;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct kelu_mem_block {
        public IntPtr ptr;
        public ulong size;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct kelu_mem_stats {
        public ulong bytes_in_use;
        public ulong reserved;
        public ulong block_count;
    }

    // Function pointers; call them through Marshal.GetDelegateForFunctionPointer
    // with the delegate types of Native.
    [StructLayout(LayoutKind.Sequential)]
    public struct kelu_mem_allocator {
        public IntPtr allocate;
        public IntPtr deallocate;
        public IntPtr reallocate;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct kelu_mem_mallinfo {
        public ulong arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks,
            keepcost;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct kelu_mem_pool {
        public IntPtr storage;
        public ulong block_size;
        public ulong block_count;
    }

    public static class Native {
        public const string Library = "kelu_codec";

        public const int KELU_OK = 0;
        public const int KELU_ERR_ARGUMENT = 1;
        public const int KELU_ERR_NO_MEMORY = 2;
        public const int KELU_ERR_INVALID_INPUT = 3;
        public const int KELU_ERR_TRUNCATED_ESCAPE = 5;
        public const byte KELU_ESCAPE = 0x1C;

        public const int KELU_MEM_MAX_BLOCKS = 128;
        public const ulong KELU_MEM_MAX_SIZE = 1048576;
        public const int KELU_MEM_OK = 0;
        public const int KELU_MEM_EINVAL = 1;
        public const int KELU_MEM_ENOTSUP = 2;
        public const int KELU_MEM_ENOMEM = 6;
        public const int KELU_MEM_POOL_HEADER_SIZE = 32;

        public const byte KELU_MEM_OP_READ = 0;
        public const byte KELU_MEM_OP_WRITE = 1;
        public const byte KELU_MEM_OP_ALLOCATE = 2;
        public const byte KELU_MEM_OP_DEALLOCATE = 3;
        public const byte KELU_MEM_OP_REALLOC = 4;
        public const byte KELU_MEM_OP_MEMSET = 5;
        public const byte KELU_MEM_OP_MEMCPY = 6;
        public const byte KELU_MEM_OP_MEMCMP = 7;
        public const byte KELU_MEM_OP_BOUNDS_CHECK = 8;
        public const byte KELU_MEM_OP_CALLOC = 9;
        public const byte KELU_MEM_OP_ALIGNED_ALLOC = 10;
        public const byte KELU_MEM_OP_POOL_INIT = 11;
        public const byte KELU_MEM_OP_POOL_ALLOC = 12;
        public const byte KELU_MEM_OP_POOL_FREE = 13;
        public const byte KELU_MEM_OP_GET_SIZE = 14;
        public const byte KELU_MEM_OP_GET_STATS = 15;
        public const byte KELU_MEM_OP_DEBUG_LEAK_CHECK = 16;
        public const byte KELU_MEM_OP_SECURE_WIPE = 17;
        public const byte KELU_MEM_OP_MLOCK = 18;
        public const byte KELU_MEM_OP_MUNLOCK = 19;
        public const byte KELU_MEM_OP_MMAP = 22;
        public const byte KELU_MEM_OP_MUNMAP = 23;
        public const byte KELU_MEM_OP_MADVISE = 24;
        public const byte KELU_MEM_OP_MPROTECT = 25;
        public const byte KELU_MEM_OP_GET_MALLINFO = 26;
        public const byte KELU_MEM_OP_ERROR_RECOVERY = 27;
        public const byte KELU_MEM_OP_BARRIER = 28;
        public const byte KELU_MEM_OP_CUSTOM_ALLOC_INIT = 29;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate IntPtr AllocateFunction(ulong size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void DeallocateFunction(IntPtr block);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate IntPtr ReallocateFunction(IntPtr block, ulong size);

        const CallingConvention C = CallingConvention.Cdecl;

        // Codec record and conversions. The record travels by value both ways.
        [DllImport(Library, CallingConvention = C)]
        public static extern kelu_codec kelu_codec_init();
        [DllImport(Library, CallingConvention = C)]
        public static extern void kelu_codec_close(ref kelu_codec state);
        [DllImport(Library, CallingConvention = C)]
        public static extern kelu_codec kelu_decode(kelu_codec state, IntPtr input, ulong input_len,
                                                    out IntPtr output, out ulong output_len);
        [DllImport(Library, CallingConvention = C)]
        public static extern kelu_codec kelu_encode(kelu_codec state, IntPtr code_points,
                                                    ulong count, out IntPtr output,
                                                    out ulong output_len);
        [DllImport(Library, CallingConvention = C)]
        public static extern ulong get_codepoints(IntPtr utf8, IntPtr code_points, ulong max_count);

        // Registry and tracked allocation.
        [DllImport(Library, CallingConvention = C)]
        public static extern void __Kelu_C_Memory_Init__();
        [DllImport(Library, CallingConvention = C)]
        public static extern IntPtr __Kelu_C_Memory_Allocate__(ulong size);
        [DllImport(Library, CallingConvention = C)]
        public static extern IntPtr __Kelu_C_Memory_Realloc__(IntPtr block, ulong size);
        [DllImport(Library, CallingConvention = C)]
        public static extern void __Kelu_C_Memory_Deallocate__(IntPtr block);
        [DllImport(Library, CallingConvention = C)]
        public static extern IntPtr __Kelu_C_Memory_Calloc__(ulong n, ulong size);
        [DllImport(Library, CallingConvention = C)]
        public static extern IntPtr __Kelu_C_Memory_Aligned_Alloc__(ulong alignment, ulong size);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Error_Recovery__(out IntPtr block, ulong size);
        [DllImport(Library, CallingConvention = C)]
        public static extern ulong __Kelu_C_Memory_Get_Size__(IntPtr block);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Get_Stats__(out kelu_mem_stats stats);
        [DllImport(Library, CallingConvention = C)]
        [return:MarshalAs(UnmanagedType.I1)]
        public static extern bool __Kelu_C_Memory_Debug_Leak_Check__();
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Custom_Alloc_Init__(out kelu_mem_allocator table);

        // Checked operations and service stubs.
        [DllImport(Library, CallingConvention = C)]
        [return:MarshalAs(UnmanagedType.I1)]
        public static extern bool __Kelu_C_Memory_Bounds_Check__(IntPtr block, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Read__(IntPtr src, IntPtr dst, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Write__(IntPtr dst, IntPtr src, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Memset__(IntPtr dst, int fill, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Memcpy__(IntPtr dst, IntPtr src, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Memcmp__(IntPtr a, IntPtr b, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Secure_Wipe__(IntPtr dst, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Get_Mallinfo__(ref kelu_mem_mallinfo info);
        [DllImport(Library, CallingConvention = C)]
        public static extern void __Kelu_C_Memory_Barrier__();
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Mlock__(IntPtr addr, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Munlock__(IntPtr addr, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern IntPtr __Kelu_C_Memory_Mmap__(IntPtr addr, ulong len, int prot,
                                                           int flags);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Munmap__(IntPtr addr, ulong len);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Madvise__(IntPtr addr, ulong len, int advice);
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Mprotect__(IntPtr addr, ulong len, int prot);

        // Fixed-size block pool.
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Pool_Init__(ref kelu_mem_pool pool,
                                                             ulong block_size, ulong block_count);
        [DllImport(Library, CallingConvention = C)]
        public static extern IntPtr __Kelu_C_Memory_Pool_Alloc__(ref kelu_mem_pool pool);
        [DllImport(Library, CallingConvention = C)]
        public static extern void __Kelu_C_Memory_Pool_Free__(ref kelu_mem_pool pool, IntPtr block);

        // Operation dispatcher; uintptr_t arguments are pointer-sized (UIntPtr).
        [DllImport(Library, CallingConvention = C)]
        public static extern int __Kelu_C_Memory_Dispatcher__(byte op, UIntPtr first,
                                                              UIntPtr second, ulong size,
                                                              IntPtr output);
    }

    // The exported data objects. P/Invoke binds functions only, so their
    // addresses come from the platform's own lookup in the loaded library
    // (GetProcAddress, dlsym). Read them only while no other thread calls the
    // library, as for every registry lookup.
    public static class Exported {
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr GetModuleHandleW(string name);
        [DllImport("kernel32", CharSet = CharSet.Ansi, ExactSpelling = true)]
        static extern IntPtr GetProcAddress(IntPtr module, string name);
        [DllImport("libdl.so.2", EntryPoint = "dlopen")]
        static extern IntPtr dlopen(string file, int mode);
        [DllImport("libdl.so.2", EntryPoint = "dlsym")]
        static extern IntPtr dlsym(IntPtr handle, string name);

        const int RTLD_NOW = 2;
        static readonly object guard = new object();
        static IntPtr handle;

        // The library P/Invoke has loaded, as a handle of the platform's lookup.
        static IntPtr LibraryHandle() {
            lock (guard) {
                if (handle != IntPtr.Zero) return handle;
                Native.__Kelu_C_Memory_Barrier__();  // has P/Invoke load it first
                if (Environment.OSVersion.Platform == PlatformID.Win32NT) {
                    handle = GetModuleHandleW("kelu_codec.dll");
                } else {
                    // The same file again gives the same loaded object.
                    string named = Environment.GetEnvironmentVariable("KELU_CODEC_LIBRARY");
                    foreach (string name in new[] { named, "libkelu_codec.so",
                                                    "libkelu_codec.so.1" }) {
                        if (String.IsNullOrEmpty(name)) continue;
                        handle = dlopen(name, RTLD_NOW);
                        if (handle != IntPtr.Zero) break;
                    }
                }
                if (handle == IntPtr.Zero)
                    throw new DllNotFoundException("kelu_codec is not loaded");
                return handle;
            }
        }

        // The address of an exported object.
        public static IntPtr Address(string name) {
            IntPtr library = LibraryHandle();
            IntPtr address = Environment.OSVersion.Platform == PlatformID.Win32NT
                                 ? GetProcAddress(library, name)
                                 : dlsym(library, name);
            if (address == IntPtr.Zero) throw new EntryPointNotFoundException(name);
            return address;
        }

        static IntPtr countAddress, registryAddress;

        // __Kelu_C_Memory_Count__: the number of live tracked blocks.
        public static ulong Count {
            get {
                if (countAddress == IntPtr.Zero) countAddress = Address("__Kelu_C_Memory_Count__");
                return (ulong)Marshal.ReadInt64(countAddress);
            }
        }

        // Record `index` of __Kelu_C_Memory_Registry__ (0 .. Count - 1 are live).
        public static kelu_mem_block Registry(int index) {
            if (index < 0 || index >= Native.KELU_MEM_MAX_BLOCKS)
                throw new ArgumentOutOfRangeException("index");
            if (registryAddress == IntPtr.Zero)
                registryAddress = Address("__Kelu_C_Memory_Registry__");
            IntPtr at = new IntPtr(registryAddress.ToInt64() +
                                   index * Marshal.SizeOf(typeof(kelu_mem_block)));
            return (kelu_mem_block)Marshal.PtrToStructure(at, typeof(kelu_mem_block));
        }
    }

    // A conversion stopped: the status code, the index of the failing element
    // in the whole input (code points of the text for Encode, bytes for Decode)
    // and the offending value, as the library reports them.
    public class KeluException : Exception {
        public int Status { get; private set; }
        public long Position { get; private set; }
        public uint Value { get; private set; }

        public KeluException(int status, long position, uint value)
            : base(String.Format("{0} at position {1}, value 0x{2:X}", StatusName(status), position,
                                 value)) {
            Status = status;
            Position = position;
            Value = value;
        }

        static string StatusName(int status) {
            switch (status) {
                case Native.KELU_OK:
                    return "KELU_OK";
                case Native.KELU_ERR_ARGUMENT:
                    return "KELU_ERR_ARGUMENT";
                case Native.KELU_ERR_NO_MEMORY:
                    return "KELU_ERR_NO_MEMORY";
                case Native.KELU_ERR_INVALID_INPUT:
                    return "KELU_ERR_INVALID_INPUT";
                case Native.KELU_ERR_TRUNCATED_ESCAPE:
                    return "KELU_ERR_TRUNCATED_ESCAPE";
                default:
                    return status.ToString();
            }
        }
    }

    // A codec record kept across calls, so its working buffer is reused. Dispose
    // it to release the buffer (a record never disposed keeps one of the
    // registry's 128 entries until the finalizer runs).
    public sealed class KeluCodec : IDisposable {
        // One call's output ceiling: code points from the decoder, bytes from the encoder.
        public const int DecodeCeiling = (int)(Native.KELU_MEM_MAX_SIZE / 4);
        public const int EncodeCeiling = (int)Native.KELU_MEM_MAX_SIZE;

        // Conversions and close change the process-wide registry, which has no
        // lock of its own: every KeluCodec in the process shares this one.
        static readonly object Lock = new object();

        kelu_codec state;

        public KeluCodec() { state = Native.kelu_codec_init(); }

        ~KeluCodec() { Close(); }

        public void Dispose() {
            Close();
            GC.SuppressFinalize(this);
        }

        void Close() { lock (Lock) Native.kelu_codec_close(ref state); }

        // The text's code points: a surrogate pair gives one, a lone surrogate
        // gives U+FFFD (as UTF-8 encoders replace it).
        public static uint[] CodePoints(string text) {
            var result = new uint[text.Length];
            int n = 0;
            for (int i = 0; i < text.Length; ++i) {
                char c = text[i];
                if (Char.IsHighSurrogate(c) && i + 1 < text.Length &&
                    Char.IsLowSurrogate(text[i + 1])) {
                    result[n++] = (uint)Char.ConvertToUtf32(c, text[++i]);
                } else if (Char.IsSurrogate(c)) {
                    result[n++] = 0xFFFD;
                } else {
                    result[n++] = c;
                }
            }
            Array.Resize(ref result, n);
            return result;
        }

        static IntPtr At(GCHandle pinned, long offset) {
            return new IntPtr(pinned.AddrOfPinnedObject().ToInt64() + offset);
        }

        // Text to the byte encoding. U+0000 is a code point like any other here
        // and has no encoding (KELU_ERR_INVALID_INPUT, its index, value 0).
        public byte[] Encode(string text) {
            if (text == null) throw new ArgumentNullException("text");
            uint[] codePoints = CodePoints(text);
            // At most two bytes per code point, so a piece of half the ceiling always fits.
            const int step = EncodeCeiling / 2;
            var result = new System.IO.MemoryStream();
            GCHandle pinned = GCHandle.Alloc(codePoints, GCHandleType.Pinned);
            try {
                lock (Lock) {
                    for (int start = 0; start < codePoints.Length; start += step) {
                        int n = Math.Min(step, codePoints.Length - start);
                        IntPtr output;
                        ulong length;
                        state = Native.kelu_encode(state, At(pinned, 4L * start), (ulong)n,
                                                   out output, out length);
                        if (state.status != Native.KELU_OK) Fail(start);
                        var piece = new byte[length];
                        Marshal.Copy(output, piece, 0, (int)length);
                        result.Write(piece, 0, piece.Length);
                    }
                }
            } finally {
                pinned.Free();
            }
            return result.ToArray();
        }

        // The byte encoding back to text.
        public string Decode(byte[] data) {
            if (data == null) throw new ArgumentNullException("data");
            var text = new StringBuilder(data.Length);
            GCHandle pinned = GCHandle.Alloc(data, GCHandleType.Pinned);
            try {
                lock (Lock) {
                    int start = 0;
                    while (start < data.Length) {
                        // Every element takes at least one byte, so a piece of
                        // DecodeCeiling bytes never passes the ceiling.
                        int n = Math.Min(DecodeCeiling, data.Length - start);
                        IntPtr output;
                        ulong length;
                        state = Native.kelu_decode(state, At(pinned, start), (ulong)n, out output,
                                                   out length);
                        if (state.status == Native.KELU_ERR_TRUNCATED_ESCAPE &&
                            start + n < data.Length && state.position == n - 1) {
                            // The piece ended between an escape byte and its index:
                            // take the piece up to that element, which starts the next.
                            n = (int)state.position;
                            state = Native.kelu_decode(state, At(pinned, start), (ulong)n,
                                                       out output, out length);
                        }
                        if (state.status != Native.KELU_OK) Fail(start);
                        var values = new int[length];
                        Marshal.Copy(output, values, 0, (int)length);
                        foreach (int value in values) {
                            if (value < 0x10000) {
                                text.Append((char)value);
                            } else {
                                text.Append(Char.ConvertFromUtf32(value));
                            }
                        }
                        start += n;
                    }
                }
            } finally {
                pinned.Free();
            }
            return text.ToString();
        }

        // UTF-8 to code points as get_codepoints reads it: each malformed piece
        // becomes U+FFFD, and the string ends at its first NUL byte, like the C
        // string the library takes. Needs no lock.
        public static uint[] ReadUtf8(byte[] utf8) {
            if (utf8 == null) throw new ArgumentNullException("utf8");
            var terminated = new byte[utf8.Length + 1];
            Array.Copy(utf8, terminated, utf8.Length);
            // Every value consumes at least one byte.
            var values = new int[Math.Max(utf8.Length, 1)];
            GCHandle input = GCHandle.Alloc(terminated, GCHandleType.Pinned);
            GCHandle output = GCHandle.Alloc(values, GCHandleType.Pinned);
            ulong count;
            try {
                count = Native.get_codepoints(input.AddrOfPinnedObject(),
                                              output.AddrOfPinnedObject(), (ulong)utf8.Length);
            } finally {
                input.Free();
                output.Free();
            }
            var result = new uint[count];
            for (ulong i = 0; i < count; ++i) result[i] = (uint)values[i];
            return result;
        }

        void Fail(long offset) {
            throw new KeluException(state.status, offset + state.position, state.value);
        }
    }

}  // namespace Kelu
