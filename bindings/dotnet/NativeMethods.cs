// The C interface of kelu_text (include/kelu_text.h) as P/Invoke
// declarations: its records as sequential structs of the header's field
// order, sizes as UIntPtr (size_t), and only the functions the binding calls.
// Nothing here is public: the library is reached through KeluEncoding and
// KeluCodec.
//
// "kelu_text" is kelu_text.dll on Windows (beside the program or on PATH) and
// libkelu_text.so elsewhere (LD_LIBRARY_PATH or the system's search). Its
// functions may be called from any number of threads at once; a handle is
// used by one thread at a time.
using System;
using System.Runtime.InteropServices;

namespace Kelu {

    [StructLayout(LayoutKind.Sequential)]
    internal struct kelu_text_policy {
        public byte fold;
        public byte fallback;
        public byte reserved0, reserved1;
        public uint replacement;
        public IntPtr observer;
        public IntPtr context;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct kelu_text_failure {
        public int status;
        public uint value;
        public ulong position;
        public ulong index;
        public ulong end;
        public ulong end_index;
        public fixed byte bytes[4];
        public byte byte_count;
        public fixed byte label[11];
        public fixed byte message[200];

        // The ASCII text of label or message, up to its NUL.
        public static string Ascii(byte* text, int capacity) {
            int n = 0;
            while (n < capacity && text[n] != 0) ++n;
            return new string((sbyte*)text, 0, n, System.Text.Encoding.ASCII);
        }
    }

    internal static unsafe class NativeMethods {
        public const string Library = "kelu_text";

        public const int KELU_TEXT_OK = 0;
        public const int KELU_TEXT_ERR_NO_MEMORY = 2;
        public const int KELU_TEXT_ERR_INVALID_INPUT = 3;
        public const int KELU_TEXT_ERR_TRUNCATED_ESCAPE = 5;
        public const int KELU_TEXT_OUTPUT_FULL = 18;

        public const int KELU_TEXT_UTF16 = 2;
        public const uint KELU_TEXT_MORE = 1;

        public const byte KELU_TEXT_FALLBACK_ERROR = 0;
        public const byte KELU_TEXT_FALLBACK_SKIP = 1;

        public const int KELU_TEXT_DECODE_STRICT = 0;
        public const int KELU_TEXT_DECODE_REPLACE = 1;

        const CallingConvention C = CallingConvention.Cdecl;

        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_encode_into(char* text, UIntPtr length, int form,
                                                       kelu_text_policy* policy, uint flags,
                                                       byte* output, UIntPtr capacity,
                                                       out UIntPtr read, out UIntPtr written,
                                                       kelu_text_failure* failure);
        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_decode_into(byte* bytes, UIntPtr length, int form,
                                                       int errors, uint flags, char* output,
                                                       UIntPtr capacity, out UIntPtr read,
                                                       out UIntPtr written,
                                                       kelu_text_failure* failure);
        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_encoded_length(char* text, UIntPtr length, int form,
                                                          kelu_text_policy* policy,
                                                          out UIntPtr bytes,
                                                          kelu_text_failure* failure);
        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_decoded_length(byte* bytes, UIntPtr length, int form,
                                                          int errors, out UIntPtr units,
                                                          kelu_text_failure* failure);
        [DllImport(Library, CallingConvention = C)]
        public static extern UIntPtr kelu_text_max_encoded_length(UIntPtr length, int form,
                                                                  kelu_text_policy* policy);

        [DllImport(Library, CallingConvention = C)]
        public static extern EncoderHandle kelu_text_encoder_new(int form,
                                                                 kelu_text_policy* policy);
        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_encoder_convert(EncoderHandle encoder, char* text,
                                                           UIntPtr length, uint flags,
                                                           byte* output, UIntPtr capacity,
                                                           out UIntPtr read, out UIntPtr written,
                                                           kelu_text_failure* failure);
        [DllImport(Library, CallingConvention = C)]
        public static extern void kelu_text_encoder_reset(EncoderHandle encoder);
        [DllImport(Library, CallingConvention = C)]
        public static extern UIntPtr kelu_text_encoder_pending(EncoderHandle encoder);
        [DllImport(Library, CallingConvention = C)]
        public static extern void kelu_text_encoder_free(IntPtr encoder);

        [DllImport(Library, CallingConvention = C)]
        public static extern DecoderHandle kelu_text_decoder_new(int form, int errors);
        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_decoder_convert(DecoderHandle decoder, byte* bytes,
                                                           UIntPtr length, uint flags,
                                                           char* output, UIntPtr capacity,
                                                           out UIntPtr read, out UIntPtr written,
                                                           kelu_text_failure* failure);
        [DllImport(Library, CallingConvention = C)]
        public static extern void kelu_text_decoder_reset(DecoderHandle decoder);
        [DllImport(Library, CallingConvention = C)]
        public static extern UIntPtr kelu_text_decoder_pending(DecoderHandle decoder);
        [DllImport(Library, CallingConvention = C)]
        public static extern void kelu_text_decoder_free(IntPtr decoder);

        [DllImport(Library, CallingConvention = C)]
        public static extern int kelu_text_read_utf8(byte* bytes, UIntPtr length, uint flags,
                                                     uint* output, UIntPtr capacity,
                                                     out UIntPtr read, out UIntPtr written,
                                                     IntPtr onMalformed, IntPtr context);
    }

    // The incremental handles. A SafeHandle is released exactly once, by
    // Dispose or by the finalizer, never while a call that was given it is
    // still running, and is never half made: when the library is missing, the
    // call that would have made it throws DllNotFoundException and no handle
    // exists to be finalized.
    internal sealed class EncoderHandle : SafeHandle {
        EncoderHandle() : base(IntPtr.Zero, true) {}
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
        protected override bool ReleaseHandle() {
            NativeMethods.kelu_text_encoder_free(handle);
            return true;
        }
    }

    internal sealed class DecoderHandle : SafeHandle {
        DecoderHandle() : base(IntPtr.Zero, true) {}
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
        protected override bool ReleaseHandle() {
            NativeMethods.kelu_text_decoder_free(handle);
            return true;
        }
    }

}  // namespace Kelu
