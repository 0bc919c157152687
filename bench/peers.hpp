// The general-purpose converters the library is measured against. Each is
// compiled in only when the build found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#if defined(KELU_BENCH_ICU)
#include <unicode/ucnv.h>
#include <unicode/utf8.h>
#endif
#if defined(KELU_BENCH_ICONV)
#include <iconv.h>
#endif

namespace kelu::bench {

#if defined(KELU_BENCH_ICU)
// An open ICU converter that stops at the first character it cannot map
// (instead of substituting), so a fault in the set-up shows as an error.
class icu_converter {
  public:
    explicit icu_converter(const char *name) {
        UErrorCode error = U_ZERO_ERROR;
        converter_ = ucnv_open(name, &error);
        if (U_FAILURE(error)) {
            converter_ = nullptr;
            return;
        }
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
        ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &error);
    }
    ~icu_converter() {
        if (converter_ != nullptr) ucnv_close(converter_);
    }
    icu_converter(const icu_converter &) = delete;
    icu_converter &operator=(const icu_converter &) = delete;
    UConverter *get() const { return converter_; }

  private:
    UConverter *converter_ = nullptr;
};
#endif

#if defined(KELU_BENCH_ICONV)
class iconv_converter {
  public:
    iconv_converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~iconv_converter() {
        if (ok()) iconv_close(cd_);
    }
    iconv_converter(const iconv_converter &) = delete;
    iconv_converter &operator=(const iconv_converter &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in; the number of output bytes, or -1 when it stopped.
    std::ptrdiff_t convert(const void *in, std::size_t in_len, void *out, std::size_t out_cap) {
        char *src = static_cast<char *>(const_cast<void *>(in));
        char *dst = static_cast<char *>(out);
        std::size_t src_left = in_len, dst_left = out_cap;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
            return -1;
        }
        return static_cast<std::ptrdiff_t>(out_cap - dst_left);
    }

  private:
    iconv_t cd_;
};
#endif

// The byte of every BMP code point that windows-1256 maps both ways, in
// every peer that is compiled in (ICU and iconv must agree on it); empty when
// no peer is.
inline std::map<std::uint32_t, std::uint8_t> code_page_round_trips() {
    std::map<std::uint32_t, std::uint8_t> table;
    bool any_peer = false;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        std::uint32_t code_point = 0;
        bool ok = true;
        bool seen = false;
        const auto agree = [&](std::uint32_t c) {
            ok = ok && (!seen || c == code_point);
            code_point = c;
            seen = true;
        };
#if defined(KELU_BENCH_ICU)
        {
            any_peer = true;
            icu_converter cp1256("windows-1256");
            UErrorCode error = U_ZERO_ERROR;
            UChar u[4];
            const int32_t n =
                ucnv_toUChars(cp1256.get(), u, 4, reinterpret_cast<const char *>(&byte), 1, &error);
            char back[4];
            UErrorCode error2 = U_ZERO_ERROR;
            const int32_t m = n == 1 && !U_FAILURE(error)
                                  ? ucnv_fromUChars(cp1256.get(), back, 4, u, 1, &error2)
                                  : 0;
            ok = ok && n == 1 && !U_FAILURE(error) && !U_FAILURE(error2) && m == 1 &&
                 static_cast<std::uint8_t>(back[0]) == byte;
            if (ok) agree(u[0]);
        }
#endif
#if defined(KELU_BENCH_ICONV)
        {
            any_peer = true;
            iconv_converter to32("UTF-32LE", "CP1256"), from32("CP1256", "UTF-32LE");
            std::uint32_t c = 0;
            std::uint8_t back = 0;
            ok = ok && to32.ok() && from32.ok() && to32.convert(&byte, 1, &c, 4) == 4 &&
                 from32.convert(&c, 4, &back, 1) == 1 && back == byte;
            if (ok) agree(c);
        }
#endif
        if (ok && seen) table[code_point] = byte;
    }
    if (!any_peer) table.clear();
    return table;
}

}  // namespace kelu::bench
