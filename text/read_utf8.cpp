// UTF-8 to code points by get_codepoints' rule, into a bounded output, each
// malformed piece told to the caller before its U+FFFD.
#include <algorithm>

#include "conversion.hpp"
#include "forms.hpp"
#include "frontend/utf8_pieces.hpp"

namespace kelu::text {

// Converts in windows of at most read_step_units bytes: read_pieces hands runs of code points to
// take, which writes them and keeps done.read at the first byte not yet taken. A full output or a
// stop by the caller ends the loop through status. Empty input returns KELU_TEXT_OK with nothing
// read.
std::int32_t read_utf8(record &r, const std::uint8_t *p, std::size_t length, bool more, output &out,
                       progress &done, kelu_text_malformed_fn on_malformed,
                       void *context) noexcept {
    done = progress{};
    std::int32_t status = KELU_TEXT_OK;
    // Takes the code points of p[base, base + units), one by one where a
    // malformed piece may be told or the output may fill.
    const auto take = [&](const std::uint32_t *cps, std::size_t count, std::size_t base,
                          std::size_t units) {
        // A U+FFFD may also stand in the input itself (EF BF BD), so finding one only picks the
        // slower path; element_at then decides whether the piece is malformed.
        const bool told =
            on_malformed != nullptr &&
            std::find(cps, cps + count, frontend::replacement_character) != cps + count;
        if (!told && out.room() >= count) {
            out.put(cps, count);
            done.elements += count;
            done.read = base + units;
            return true;
        }
        std::size_t at = base;
        for (std::size_t i = 0; i < count; ++i) {
            const element step = element_at(p, length, KELU_TEXT_UTF8, at);
            // Room is checked before the caller is told, so a malformed piece that does not fit is
            // not reported until a later call reaches it.
            if (out.room() == 0) {
                status = KELU_TEXT_OUTPUT_FULL;
            } else if (step.malformed && on_malformed != nullptr) {
                kelu_text_malformed piece{};
                // The index counts code points and the offset bytes: for C3 A9 FF, the FF has
                // index 1 and offset 2.
                piece.index = done.elements;
                piece.offset = at;
                piece.byte_count = static_cast<std::uint8_t>(step.units);
                std::memcpy(piece.bytes, p + at, step.units);
                if (on_malformed(context, &piece) != 0) status = KELU_TEXT_ERR_STOPPED;
            }
            if (status != KELU_TEXT_OK) {
                // The element at this offset was not written. With "abc" and room for two,
                // done.read is 2.
                done.read = at;
                return false;
            }
            out.put(cps + i, 1);
            ++done.elements;
            at += step.units;
        }
        done.read = at;
        return true;
    };
    std::size_t at = 0;
    while (at < length) {
        const std::size_t n = std::min(length - at, read_step_units);
        const bool last = at + n == length;
        std::size_t consumed = 0;
        const frontend::pieces_end end = frontend::read_pieces(
            r.work, p + at, n, last && !more, consumed,
            [&](const std::uint32_t *cps, std::size_t count, std::size_t begin, std::size_t cut,
                const std::uint8_t *) { return take(cps, count, at + begin, cut - begin); });
        if (end == frontend::pieces_end::no_memory) return KELU_TEXT_ERR_NO_MEMORY;
        // Leaves before done.read is overwritten below, as take has set the exact stopping place.
        if (status != KELU_TEXT_OK) break;
        // Bytes left unconsumed at the window's end open the next window.
        at += consumed;
        done.read = at;
        // With more set, an unfinished tail can stay unconsumed, and without this break it would
        // be read again forever.
        if (last) break;
    }
    done.written = out.written();
    return status;
}

}  // namespace kelu::text

extern "C" KELU_TEXT_API int32_t kelu_text_read_utf8(const uint8_t *bytes, size_t length,
                                                     uint32_t flags, uint32_t *out, size_t capacity,
                                                     size_t *read, size_t *written,
                                                     kelu_text_malformed_fn on_malformed,
                                                     void *context) {
    using namespace kelu::text;
    // Zeroed before the checks, so a refused call still leaves zeros in whichever count was given.
    if (read != nullptr) *read = 0;
    if (written != nullptr) *written = 0;
    if (read == nullptr || written == nullptr || (flags & ~KELU_TEXT_MORE) != 0 ||
        (bytes == nullptr && length != 0) || (out == nullptr && capacity != 0))
        return KELU_TEXT_ERR_ARGUMENT;
    // Holds the record until return, and may wait here while every record is lent.
    const record_lease lease;
    if (!lease.ok()) return KELU_TEXT_ERR_NO_MEMORY;
    output o(out, capacity, sizeof(std::uint32_t), false);
    progress done;
    const std::int32_t status = kelu::text::read_utf8(
        lease.get(), bytes, length, (flags & KELU_TEXT_MORE) != 0, o, done, on_malformed, context);
    *read = done.read;
    *written = done.written;
    return status;
}
