// The checks every entry point makes of its arguments.
#pragma once

#include "conversion.hpp"
#include "frontend/encodable.hpp"

namespace kelu::text {

constexpr bool valid_form(std::int32_t form) {
    return form == KELU_TEXT_UTF8 || form == KELU_TEXT_UTF16 || form == KELU_TEXT_UTF32;
}
constexpr bool valid_flags(std::uint32_t flags) { return (flags & ~KELU_TEXT_MORE) == 0; }
constexpr bool valid_errors(std::int32_t errors) {
    return errors == KELU_TEXT_DECODE_STRICT || errors == KELU_TEXT_DECODE_REPLACE;
}
// Data is due wherever the length is not 0.
constexpr bool valid_data(const void *data, std::size_t length) {
    return data != nullptr || length == 0;
}

inline constexpr std::uint32_t default_replacement = 0x061F;  // ARABIC QUESTION MARK

// The policy as the conversions use it; false for an unknown fallback or a
// replacement that has no encoding. A null policy is the strict one.
inline bool make_policy(const kelu_text_policy *given, encode_policy &out) noexcept {
    out = encode_policy{};
    if (given == nullptr) return true;
    kelu::policy p;
    p.fold = given->fold != 0;
    switch (given->fallback) {
        case KELU_TEXT_FALLBACK_ERROR:
            p.fallback = kelu::fallback::error;
            break;
        case KELU_TEXT_FALLBACK_SKIP:
            p.fallback = kelu::fallback::skip;
            break;
        case KELU_TEXT_FALLBACK_REPLACE:
            p.fallback = kelu::fallback::replace;
            p.replacement = given->replacement != 0 ? given->replacement : default_replacement;
            if (frontend::encoded_size_of(p.replacement) == 0) return false;
            break;
        default:
            return false;
    }
    out.subs = kelu::substitutions(p);
    out.strict = p.strict();
    out.observer = given->observer;
    out.context = given->context;
    return true;
}

// Bytes of one code unit of `form` (its value).
constexpr std::size_t unit_size(std::int32_t form) { return static_cast<std::size_t>(form); }

inline const void *advance(const void *text, std::size_t units, std::int32_t form) {
    return static_cast<const std::uint8_t *>(text) + units * unit_size(form);
}

}  // namespace kelu::text
