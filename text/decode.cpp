// The byte encoding to text, into a bounded output: runs go through the core
// in calls that fit the record, never splitting an element; each piece that
// does not decode fails or becomes U+FFFD.
#include <algorithm>

#include "conversion.hpp"
#include "forms.hpp"
#include "frontend/element_cut.hpp"

namespace kelu::text {
namespace {

// Writes the first code points of cps[0, count) that fit, each whole, in
// `form`; returns how many.
std::size_t put_code_points(output &out, std::int32_t form, const std::uint32_t *cps,
                            std::size_t count) noexcept {
    const std::size_t room = out.room();
    if (form == KELU_TEXT_UTF32) {
        const std::size_t n = std::min(count, room);
        out.put(cps, n);
        return n;
    }
    if (form == KELU_TEXT_UTF16) {
        // Every decoded code point lies below U+10000: one unit each.
        const std::size_t n = std::min(count, room);
        if (!out.counting()) {
            // Narrowed in blocks of a fixed size, which the compiler turns
            // into vector code; the output may lie at any address.
            std::uint8_t *to = out.next();
            constexpr std::size_t block = 16;
            std::size_t i = 0;
            for (; i + block <= n; i += block) {
                std::uint16_t units[block];
                for (std::size_t k = 0; k < block; ++k)
                    units[k] = static_cast<std::uint16_t>(cps[i + k]);
                std::memcpy(to + 2 * i, units, sizeof units);
            }
            for (; i < n; ++i) {
                const auto unit = static_cast<std::uint16_t>(cps[i]);
                std::memcpy(to + 2 * i, &unit, 2);
            }
        }
        out.advance(n);
        return n;
    }
    if (out.counting()) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) bytes += utf8_length(cps[i]);
        out.advance(bytes);
        return count;
    }
    // The writer may use up to max_utf8_length bytes of room per code point
    // (its vector kernels store whole blocks): rounds of as many code points
    // as surely fit, until only a few are left for the loop below.
    std::size_t i = 0;
    while (i < count) {
        const std::size_t sure = std::min(count - i, out.room() / max_utf8_length);
        if (sure < 16 && sure < count - i) break;
        out.advance(write_utf8({cps + i, sure}, out.next()));
        i += sure;
    }
    for (std::size_t left = out.room(); i < count; ++i) {
        const std::size_t size = utf8_length(cps[i]);
        if (size > left) break;
        std::uint8_t bytes[max_utf8_length];
        write_utf8({cps + i, 1}, bytes);
        out.put(bytes, size);
        left -= size;
    }
    return i;
}

// The bytes of the first `elements` elements at p.
std::size_t element_bytes(const std::uint8_t *p, std::size_t elements) noexcept {
    std::size_t at = 0;
    for (std::size_t k = 0; k < elements; ++k) at += p[at] == KELU_ESCAPE ? 2 : 1;
    return at;
}

}  // namespace

std::int32_t decode(record &r, const std::uint8_t *p, std::size_t n, std::int32_t form,
                    bool replace, bool more, origin from, output &out, progress &done,
                    stop &stopped) noexcept {
    done = progress{};
    std::size_t at = 0;
    std::int32_t status = KELU_TEXT_OK;
    while (at < n) {
        std::size_t cut = std::min(n, at + decode_step);
        if (cut < n || more) cut = frontend::element_cut(p, at, cut);
        if (cut == at) break;  // only an escape byte that waits for more input
        std::uint32_t *cps = nullptr;
        std::uint64_t count = 0;
        r.codec = kelu_decode(r.codec, p + at, cut - at, &cps, &count);
        const std::int32_t result = r.codec.status;
        const std::uint32_t value = r.codec.value;
        std::size_t good = cut - at;
        if (result != KELU_OK) {
            good = static_cast<std::size_t>(r.codec.position);
            count = 0;
            if (good > 0) r.codec = kelu_decode(r.codec, p + at, good, &cps, &count);
            if (result == KELU_ERR_NO_MEMORY || (good > 0 && r.codec.status != KELU_OK)) {
                status = KELU_TEXT_ERR_NO_MEMORY;
                stopped = stop{};
                stopped.status = status;
                stopped.encoded = true;
                stopped.position = stopped.end = from.position + at;
                stopped.index = stopped.end_index = from.index + done.elements;
                break;
            }
        }
        const auto whole = static_cast<std::size_t>(count);
        const std::size_t fit = put_code_points(out, form, cps, whole);
        if (fit < whole) {
            at += element_bytes(p + at, fit);
            done.elements += fit;
            status = KELU_TEXT_OUTPUT_FULL;
            break;
        }
        at += good;
        done.elements += whole;
        if (result == KELU_OK) continue;

        // The piece that does not decode: the escape byte that ends the
        // input alone, else the element that starts at p[at].
        const std::size_t piece = result == KELU_ERR_TRUNCATED_ESCAPE ? 1
                                  : p[at] == KELU_ESCAPE              ? 2
                                                                      : 1;
        if (replace) {
            const std::uint32_t fffd = 0xFFFD;
            if (put_code_points(out, form, &fffd, 1) == 0) {
                status = KELU_TEXT_OUTPUT_FULL;
                break;
            }
            at += piece;
            ++done.elements;
            continue;
        }
        status = result == KELU_ERR_TRUNCATED_ESCAPE ? KELU_TEXT_ERR_TRUNCATED_ESCAPE
                                                     : KELU_TEXT_ERR_INVALID_INPUT;
        stopped = stop{};
        stopped.status = status;
        stopped.encoded = true;
        stopped.form = form;
        stopped.value = value;
        stopped.position = from.position + at;
        stopped.index = from.index + done.elements;
        stopped.end = stopped.position + piece;
        stopped.end_index = stopped.index + 1;
        stopped.byte_count = static_cast<std::uint8_t>(piece);
        std::memcpy(stopped.bytes, p + at, piece);
        break;
    }
    done.read = at;
    done.written = out.written();
    return status;
}

}  // namespace kelu::text
