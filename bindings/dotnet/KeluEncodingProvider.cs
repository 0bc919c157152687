// Makes Encoding.GetEncoding find "kelu".
using System;
using System.Text;

namespace Kelu {

    /// <summary>
    /// Makes <see cref="Encoding.GetEncoding(string)"/> and
    /// <see cref="Encoding.GetEncoding(int)"/> find <see cref="KeluEncoding"/>:
    /// call <c>Encoding.RegisterProvider(KeluEncodingProvider.Instance)</c> once, at start-up.
    /// </summary>
    /// <remarks>
    /// The names are <c>"kelu"</c> (<see cref="KeluEncoding.Instance"/>) and <c>"kelu-fold"</c>
    /// (<see cref="KeluEncoding.Fold"/>), in any case; the code page is
    /// <see cref="KeluEncoding.KeluCodePage"/>. <c>Encoding.GetEncoding("kelu", encoderFallback,
    /// decoderFallback)</c> gives a copy with those fallbacks. Needs .NET Framework 4.6 or later.
    /// </remarks>
    public sealed class KeluEncodingProvider : EncodingProvider {
        static readonly KeluEncodingProvider instance = new KeluEncodingProvider();

        KeluEncodingProvider() {}

        /// <summary>The provider to register.</summary>
        public static KeluEncodingProvider Instance {
            get { return instance; }
        }

        /// <summary>The encoding of that name, or null.</summary>
        /// <param name="name">"kelu" or "kelu-fold", in any case.</param>
        /// <returns><see cref="KeluEncoding.Instance"/>, <see cref="KeluEncoding.Fold"/> or
        /// null.</returns>
        public override Encoding GetEncoding(string name) {
            if (name == null) return null;
            if (String.Equals(name, "kelu", StringComparison.OrdinalIgnoreCase))
                return KeluEncoding.Instance;
            if (String.Equals(name, "kelu-fold", StringComparison.OrdinalIgnoreCase))
                return KeluEncoding.Fold;
            return null;
        }

        /// <summary>The encoding of that code page, or null.</summary>
        /// <param name="codepage"><see cref="KeluEncoding.KeluCodePage"/>.</param>
        /// <returns><see cref="KeluEncoding.Instance"/> or null.</returns>
        public override Encoding GetEncoding(int codepage) {
            return codepage == KeluEncoding.KeluCodePage ? KeluEncoding.Instance : null;
        }
    }

}  // namespace Kelu
