// Argument checks shared by the encoding, its Encoder and its Decoder, with
// the exceptions .NET's own encodings throw.
using System;

namespace Kelu {

    internal static unsafe class Encodings {
        public static void CheckRange(Array array, int index, int count, string name) {
            if (array == null) throw new ArgumentNullException(name);
            if (index < 0 || count < 0)
                throw new ArgumentOutOfRangeException(index < 0 ? "index" : "count",
                                                      "Non-negative number required.");
            if (array.Length - index < count)
                throw new ArgumentOutOfRangeException(name, "Index and count must refer to a " +
                                                                "location within the buffer.");
        }

        public static void CheckOutput(Array array, int index, string name) {
            if (array == null) throw new ArgumentNullException(name);
            if (index < 0 || index > array.Length)
                throw new ArgumentOutOfRangeException("index", "Index was out of range.");
        }

        public static void CheckPointer(void* pointer, int count, string name) {
            if (pointer == null && count != 0) throw new ArgumentNullException(name);
            if (count < 0) throw new ArgumentOutOfRangeException("count", "Non-negative number required.");
        }

        public static void CheckString(string s, int index, int count, string name) {
            if (s == null) throw new ArgumentNullException(name);
            if (index < 0 || count < 0)
                throw new ArgumentOutOfRangeException(index < 0 ? "index" : "count",
                                                      "Non-negative number required.");
            if (s.Length - index < count)
                throw new ArgumentOutOfRangeException(name, "Index and count must refer to a " +
                                                                "location within the string.");
        }

        // An element of a pinned array, which may be empty (its pointer null).
        public static char* At(char* first, int index) { return first == null ? null : first + index; }
        public static byte* At(byte* first, int index) { return first == null ? null : first + index; }
    }

}  // namespace Kelu
