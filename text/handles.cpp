// Incremental encoder and decoder handles: what one call carries to the next
// (a UTF-8 sequence or a surrogate pair split between calls, an escape byte
// waiting for its index) and the counts of positions; a record is lent for
// each call only.
#include <algorithm>
#include <new>

#include "arguments.hpp"
#include "failures.hpp"

using namespace kelu::text;

// `held` keeps the units of an unfinished element as raw bytes in the form's own width;
// `held_units` counts units, not bytes, so a high surrogate is one unit in two bytes. `at` is the
// place of the first unit not yet converted, which is the first held one when there are any.
struct kelu_text_encoder {
    std::int32_t form;
    encode_policy policy;
    std::uint8_t held[4 * sizeof(std::uint32_t)];
    std::size_t held_units;
    origin at;
};

// A unit held here is one byte of the encoded input; `form` is that of the text written.
struct kelu_text_decoder {
    std::int32_t form;
    bool replace;
    std::uint8_t held[8];
    std::size_t held_units;
    origin at;
};

namespace {

// Runs `convert(input, length, more, from, output, done, stopped)` on the
// units held and the first ones of this call, then on the rest of the input,
// and keeps what waits for more. `join` units more always decide an element
// that starts among the held ones.
template <class Handle, class Convert>
std::int32_t carry(Handle &h, std::size_t unit, std::size_t join, const void *input,
                   std::size_t length, std::uint32_t flags, output &out, size_t *read,
                   kelu_text_failure *failure, std::uint8_t *held, Convert &&convert) noexcept {
    const bool more = (flags & KELU_TEXT_MORE) != 0;
    const auto *in = static_cast<const std::uint8_t *>(input);
    std::size_t taken = 0;  // units of this call's input
    progress done;
    stop stopped;
    std::int32_t status = KELU_TEXT_OK;
    // The ways out pass through here. Success and a full output report the place reached, other
    // results what `stopped` says. The record is filled before the counts are cleared, or a
    // finished text would report position 0.
    const auto finish = [&](std::int32_t result) {
        *read = taken;
        if (result == KELU_TEXT_OK || result == KELU_TEXT_OUTPUT_FULL) {
            report_status(result, failure);
            if (failure != nullptr) {
                failure->position = failure->end = h.at.position;
                failure->index = failure->end_index = h.at.index;
            }
        } else {
            report(stopped, failure);
        }
        // A finished text leaves the handle ready for a new one. After an error or a full output
        // the counts and held units stay, so the caller can go on with its input from *read.
        if (result == KELU_TEXT_OK && !more) {
            h.held_units = 0;
            h.at = origin{};
        }
        return result;
    };
    if (h.held_units > 0) {
        // Room for four held units and a join of four, at up to 4 bytes each.
        std::uint8_t joined[8 * sizeof(std::uint32_t)];
        const std::size_t held_units = h.held_units;
        const std::size_t extra = std::min(length, join);
        std::memcpy(joined, held, held_units * unit);
        // With no new input the held units are still converted; on a last call that decides them
        // as they are.
        if (extra > 0) std::memcpy(joined + held_units * unit, in, extra * unit);
        const bool all = extra == length;
        // Input beyond the joined units counts as more to come, so an element cut by the end of
        // `joined` waits even on the last call.
        status = convert(joined, held_units + extra, more || !all, h.at, out, done, stopped);
        h.at.position += done.read;
        h.at.index += done.elements;
        const std::size_t used = done.read;
        if (used < held_units) {
            // Stopped among the held units: they stay, less what was taken.
            std::memmove(held, joined + used * unit, (held_units - used) * unit);
            h.held_units = held_units - used;
            // With any other status `taken` stays 0: this call's units were only copied, and the
            // caller passes them again.
            if (status == KELU_TEXT_OK) {
                // Only with more input to come: the rest of the joined units
                // wait with the held ones.
                std::memcpy(held + h.held_units * unit, joined + held_units * unit, extra * unit);
                // UTF-8 E2 held and 82 arriving alone: nothing is used, `held` becomes E2 82, and
                // the new byte counts as read.
                h.held_units += extra;
                taken = extra;
            }
            return finish(status);
        }
        h.held_units = 0;
        // UTF-8 E2 held and 82 AC E2 82 AC arriving: four bytes join, the first character uses 3,
        // so `taken` is 3 - 1 = 2. The second, cut in `joined`, is read whole from the input
        // below.
        taken = used - held_units;
        if (status != KELU_TEXT_OK) return finish(status);
        if (all) {
            // A high surrogate held and another arriving: if the policy replaces or skips the
            // first, `used` is 1 and the second, the one unit left, is held in its turn.
            const std::size_t left = held_units + extra - used;
            std::memcpy(held, joined + used * unit, left * unit);
            h.held_units = left;
            taken = length;
            return finish(status);
        }
    }
    // Reached with nothing held, or with the held units done and input left over. `out` is the
    // same object for both conversions, so this output follows that of the joined units.
    status = convert(in + taken * unit, length - taken, more, h.at, out, done, stopped);
    h.at.position += done.read;
    h.at.index += done.elements;
    taken += done.read;
    if (status == KELU_TEXT_OK && taken < length) {
        // An element that may go on: the handle keeps it.
        h.held_units = length - taken;
        // When encoding, this is at most three bytes of UTF-8 or one high surrogate, so it fits.
        std::memcpy(held, in + taken * unit, h.held_units * unit);
        taken = length;
    }
    return finish(status);
}

}  // namespace

extern "C" {

// Null stands for a bad form, a refused policy or no memory alike.
KELU_TEXT_API kelu_text_encoder *kelu_text_encoder_new(int32_t form,
                                                       const kelu_text_policy *policy) {
    encode_policy p;
    if (!valid_form(form) || !make_policy(policy, p)) return nullptr;
    auto *h = new (std::nothrow) kelu_text_encoder{form, p, {}, 0, {}};
    return h;
}

KELU_TEXT_API int32_t kelu_text_encoder_convert(kelu_text_encoder *encoder, const void *text,
                                                size_t length, uint32_t flags, uint8_t *out,
                                                size_t capacity, size_t *read, size_t *written,
                                                kelu_text_failure *failure) {
    // Cleared before the checks, so a refused call reports nothing read or written.
    if (read != nullptr) *read = 0;
    if (written != nullptr) *written = 0;
    if (encoder == nullptr || read == nullptr || written == nullptr || !valid_flags(flags) ||
        !valid_data(text, length) || !valid_data(out, capacity)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    // The handle is still untouched here, so the same call can be repeated.
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    output o(out, capacity, 1, false);
    kelu_text_encoder &h = *encoder;
    // A UTF-8 sequence has at most four bytes and at least one is held, so four more decide it; a
    // high surrogate needs one unit more.
    const std::int32_t status = carry(h, unit_size(h.form), h.form == KELU_TEXT_UTF8 ? 4 : 1, text,
                                      length, flags, o, read, failure, h.held,
                                      [&](const void *input, std::size_t n, bool more, origin from,
                                          output &to, progress &done, stop &stopped) {
                                          // `true` lets the policy's observer hear of
                                          // substitutions. One that does not fit the output is not
                                          // told until a later call has room for it.
                                          return encode(lease.get(), input, n, h.form, h.policy,
                                                        more, true, from, to, done, stopped);
                                      });
    *written = o.written();
    return status;
}

// Form and policy stay, so the handle can start a new text, also after an error.
KELU_TEXT_API void kelu_text_encoder_reset(kelu_text_encoder *encoder) {
    if (encoder == nullptr) return;
    encoder->held_units = 0;
    encoder->at = origin{};
}

// Counted in units of the form, and already reported as read: after E2 82 with KELU_TEXT_MORE,
// *read was 2 and this gives 2, while the position is still 0.
KELU_TEXT_API size_t kelu_text_encoder_pending(const kelu_text_encoder *encoder) {
    return encoder != nullptr ? encoder->held_units : 0;
}

KELU_TEXT_API void kelu_text_encoder_free(kelu_text_encoder *encoder) { delete encoder; }

KELU_TEXT_API kelu_text_decoder *kelu_text_decoder_new(int32_t form, int32_t errors) {
    if (!valid_form(form) || !valid_errors(errors)) return nullptr;
    return new (std::nothrow)
        kelu_text_decoder{form, errors == KELU_TEXT_DECODE_REPLACE, {}, 0, {}};
}

KELU_TEXT_API int32_t kelu_text_decoder_convert(kelu_text_decoder *decoder, const uint8_t *bytes,
                                                size_t length, uint32_t flags, void *out,
                                                size_t capacity, size_t *read, size_t *written,
                                                kelu_text_failure *failure) {
    if (read != nullptr) *read = 0;
    if (written != nullptr) *written = 0;
    if (decoder == nullptr || read == nullptr || written == nullptr || !valid_flags(flags) ||
        !valid_data(bytes, length) || !valid_data(out, capacity)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    kelu_text_decoder &h = *decoder;
    output o(out, capacity, unit_size(h.form), false);
    // Units are single bytes whatever the form, and one more byte decides a waiting escape, so
    // both numbers are 1.
    const std::int32_t status =
        carry(h, 1, 1, bytes, length, flags, o, read, failure, h.held,
              [&](const void *input, std::size_t n, bool more, origin from, output &to,
                  progress &done, stop &stopped) {
                  return decode(lease.get(), static_cast<const std::uint8_t *>(input), n, h.form,
                                h.replace, more, from, to, done, stopped);
              });
    *written = o.written();
    return status;
}

KELU_TEXT_API void kelu_text_decoder_reset(kelu_text_decoder *decoder) {
    if (decoder == nullptr) return;
    decoder->held_units = 0;
    decoder->at = origin{};
}

// Nonzero after a call with KELU_TEXT_MORE means the bytes so far end inside an element.
KELU_TEXT_API size_t kelu_text_decoder_pending(const kelu_text_decoder *decoder) {
    return decoder != nullptr ? decoder->held_units : 0;
}

KELU_TEXT_API void kelu_text_decoder_free(kelu_text_decoder *decoder) { delete decoder; }

}  // extern "C"
