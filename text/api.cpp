// The C entry points of whole-text conversion, conversion into a caller's
// buffer and the size queries.
#include <cstdlib>
#include <limits>

#include "arguments.hpp"
#include "characters.hpp"
#include "failures.hpp"

using namespace kelu::text;

namespace {

// Converts whole text to and from the byte encoding, into a buffer grown here or one the caller
// owns, and answers how large a result is or may become. The converting and measuring calls share
// one order: zero the results, check the arguments, lease a record, run encode or decode against
// an `output`, then report. Whole conversions go through `whole`, which restarts the conversion
// each time its buffer fills; the others make a single run and end in `report_end`. The two upper
// bounds need neither a record nor the text, only arithmetic that saturates at `size_max`.
constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// Multiplies, but saturates at `size_max` instead of wrapping round to a small size. The test
// divides so that it cannot overflow itself: with k = 3, an n of `size_max / 3` is still
// multiplied and the next n up is not. k must not be 0.
std::size_t times(std::size_t n, std::size_t k) noexcept {
    return n > size_max / k ? size_max : n * k;
}

// Runs before the argument checks, so a refused call still leaves both counts at 0; that is why
// either pointer may be null here.
void clear(size_t *read, size_t *written) noexcept {
    if (read != nullptr) *read = 0;
    if (written != nullptr) *written = 0;
}

// OK and OUTPUT_FULL are told too, with how far the conversion got.
void report_end(std::int32_t status, const stop &stopped, const progress &done,
                kelu_text_failure *failure) noexcept {
    // These two statuses leave `stopped` at its defaults, so the place has to come from `done`.
    // Position and end coincide because no piece of the input is at fault.
    if (status == KELU_TEXT_OK || status == KELU_TEXT_OUTPUT_FULL) {
        report_status(status, failure);
        // Filled in after `report_status`, so these values stand whatever it wrote to the record.
        if (failure != nullptr) {
            failure->position = failure->end = done.read;
            failure->index = failure->end_index = done.elements;
        }
        return;
    }
    // On an error the conversion has filled `stopped` itself, with the span of the faulty piece.
    report(stopped, failure);
}

// Runs a conversion into a buffer of the library's, grown as the output
// needs: `run(output, read, elements)` converts the input from `read`.
template <class Run>
std::int32_t whole(std::size_t unit, std::size_t first_capacity, void **out, size_t *out_length,
                   kelu_text_failure *failure, Run &&run) noexcept {
    // Capacity and `written` count output units, not bytes; they are multiplied by `unit` only for
    // allocation and addressing.
    std::size_t capacity = first_capacity;
    // `first_capacity * unit` must not overflow; the callers bound the capacity for that.
    auto *buffer = static_cast<std::uint8_t *>(std::malloc(capacity * unit));
    if (buffer == nullptr) {
        return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    }
    // Totals over all rounds. Each `run` reports only its own progress, which is added below.
    std::size_t read = 0, written = 0;
    std::uint64_t elements = 0;
    for (;;) {
        // Each round gets a fresh output over the unused tail. With 116 units of capacity and 115
        // written, the next round sees room for 1 until the buffer has grown.
        output o(buffer + written * unit, capacity - written, unit, false);
        progress done;
        stop stopped;
        const std::int32_t status = run(o, read, elements, done, stopped);
        // Added before the status is looked at, since a round that ends with a full output has
        // still consumed input and written units that must not be converted again.
        read += done.read;
        written += done.written;
        elements += done.elements;
        if (status == KELU_TEXT_OUTPUT_FULL) {
            // 0 stands for a size that cannot be expressed: dividing by 2 and by `unit` beforehand
            // ensures that neither the doubling nor the byte count wraps.
            const std::size_t grown = capacity > size_max / 2 / unit ? 0 : capacity * 2;
            void *bigger = grown != 0 ? std::realloc(buffer, grown * unit) : nullptr;
            if (bigger == nullptr) {
                // A failed `realloc` leaves the old block allocated, and so does skipping the
                // call, so it is freed here in both cases.
                std::free(buffer);
                return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
            }
            buffer = static_cast<std::uint8_t *>(bigger);
            capacity = grown;
            continue;
        }
        if (status != KELU_TEXT_OK) {
            // Partial output is dropped on an error; `*out` and `*out_length` keep the null and 0
            // the entry points gave them.
            std::free(buffer);
            report(stopped, failure);
            return status;
        }
        *out = buffer;
        *out_length = written;
        // Uses the totals rather than `report_end`, whose `progress` would cover the last round
        // alone.
        report_status(status, failure);
        if (failure != nullptr) {
            failure->position = failure->end = read;
            failure->index = failure->end_index = elements;
        }
        return KELU_TEXT_OK;
    }
}

}  // namespace

extern "C" {

// Encodes a whole text into a new buffer, which the caller releases with `kelu_text_free`. On any
// failure `*out` is null and `*out_length` is 0.
KELU_TEXT_API int32_t kelu_text_encode(const void *text, size_t length, int32_t form,
                                       const kelu_text_policy *policy, uint8_t **out,
                                       size_t *out_length, kelu_text_failure *failure) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    encode_policy p;
    // `make_policy` comes last, so `p` is built only once the cheaper checks have passed. Null
    // text is accepted with length 0.
    if (out == nullptr || out_length == nullptr || !valid_form(form) || !valid_data(text, length) ||
        !make_policy(policy, p)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    // Taken once and kept for all rounds of `whole`, and only after the checks, so a refused call
    // takes no record.
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    // Most text takes a byte or two per unit; the buffer doubles when not.
    const std::size_t first = std::min(length, size_max / 2) + 16;
    // `whole` stores a `void *`, while `out` points to a `uint8_t *`; the local keeps the types
    // apart and stays null if the conversion fails.
    void *bytes = nullptr;
    const std::int32_t status = whole(
        1, first, &bytes, out_length, failure,
        [&](output &o, std::size_t read, std::uint64_t elements, progress &done, stop &stopped) {
            // Resumes at unit `read`, which `advance` turns into a byte offset. The origin makes a
            // failure in a later round give its position from the start of the text, not from
            // where that round began.
            return encode(lease.get(), advance(text, read, form), length - read, form, p, false,
                          true, origin{read, elements}, o, done, stopped);
        });
    *out = static_cast<uint8_t *>(bytes);
    return status;
}

// The reverse of `kelu_text_encode`, with the same ownership; `*out_length` counts units of
// `form`, not bytes.
KELU_TEXT_API int32_t kelu_text_decode(const uint8_t *bytes, size_t length, int32_t form,
                                       int32_t errors, void **out, size_t *out_length,
                                       kelu_text_failure *failure) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (out == nullptr || out_length == nullptr || !valid_form(form) ||
        !valid_data(bytes, length) || !valid_errors(errors)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    // Arabic letters take two UTF-8 bytes; other forms a unit per byte at most.
    const std::size_t first =
        (form == KELU_TEXT_UTF8 ? times(length, 2) : std::min(length, size_max / 8)) + 16;
    // The cap keeps the first allocation from overflowing: a unit has at most 4 bytes, so the
    // product stays within half of `size_max`. For 100 input bytes the first capacity is 216 units
    // in UTF-8 and 116 in UTF-16.
    return whole(
        unit_size(form), std::min(first, size_max / 8), out, out_length, failure,
        [&](output &o, std::size_t read, std::uint64_t elements, progress &done, stop &stopped) {
            // `more` is false because the whole input is here: an escape byte at the very end is
            // an error or a replacement, not something to wait for.
            return decode(lease.get(), bytes + read, length - read, form,
                          errors == KELU_TEXT_DECODE_REPLACE, false, origin{read, elements}, o,
                          done, stopped);
        });
}

// The buffers come from this library's `malloc`, and a program may be linked to another C runtime
// with its own heap, so they have to come back through here. Null does nothing.
KELU_TEXT_API void kelu_text_free(void *memory) { std::free(memory); }

// Encodes as much as fits into the caller's buffer. After `KELU_TEXT_OUTPUT_FULL` the caller can
// go on from `text` plus `*read` units with more room.
KELU_TEXT_API int32_t kelu_text_encode_into(const void *text, size_t length, int32_t form,
                                            const kelu_text_policy *policy, uint32_t flags,
                                            uint8_t *out, size_t capacity, size_t *read,
                                            size_t *written, kelu_text_failure *failure) {
    clear(read, written);
    encode_policy p;
    if (read == nullptr || written == nullptr || !valid_form(form) || !valid_flags(flags) ||
        !valid_data(text, length) || !valid_data(out, capacity) || !make_policy(policy, p)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    output o(out, capacity, 1, false);
    progress done;
    stop stopped;
    // The empty origin means that failure positions count from the start of this call's input, not
    // of an earlier call's.
    const std::int32_t status = encode(lease.get(), text, length, form, p,
                                       (flags & KELU_TEXT_MORE) != 0, true, {}, o, done, stopped);
    *read = done.read;
    *written = done.written;
    report_end(status, stopped, done, failure);
    return status;
}

// `capacity` and `*written` count units of `form`: a capacity of 10 in UTF-16 needs 20 bytes at
// `out`.
KELU_TEXT_API int32_t kelu_text_decode_into(const uint8_t *bytes, size_t length, int32_t form,
                                            int32_t errors, uint32_t flags, void *out,
                                            size_t capacity, size_t *read, size_t *written,
                                            kelu_text_failure *failure) {
    clear(read, written);
    if (read == nullptr || written == nullptr || !valid_form(form) || !valid_flags(flags) ||
        !valid_errors(errors) || !valid_data(bytes, length) || !valid_data(out, capacity)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    output o(out, capacity, unit_size(form), false);
    progress done;
    stop stopped;
    // With `KELU_TEXT_MORE`, an escape byte that ends the input stays unread and the status is
    // still OK: of 5 bytes `*read` is then 4, and the caller must pass the fifth again in front of
    // what follows.
    const std::int32_t status =
        decode(lease.get(), bytes, length, form, errors == KELU_TEXT_DECODE_REPLACE,
               (flags & KELU_TEXT_MORE) != 0, {}, o, done, stopped);
    *read = done.read;
    *written = done.written;
    report_end(status, stopped, done, failure);
    return status;
}

KELU_TEXT_API int32_t kelu_text_encoded_length(const void *text, size_t length, int32_t form,
                                               const kelu_text_policy *policy, size_t *bytes,
                                               kelu_text_failure *failure) {
    if (bytes != nullptr) *bytes = 0;
    encode_policy p;
    if (bytes == nullptr || !valid_form(form) || !valid_data(text, length) ||
        !make_policy(policy, p)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    // A counting output has no data and no bound, so the conversion runs in full and only adds up
    // its units.
    output o(nullptr, 0, 1, true);
    progress done;
    stop stopped;
    // Unlike the calls that produce output, this one passes false for `notify`, as it only
    // measures.
    const std::int32_t status =
        encode(lease.get(), text, length, form, p, false, false, {}, o, done, stopped);
    // The count is given only for text that converts to its end; a partial one stays visible
    // through `failure` alone.
    if (status == KELU_TEXT_OK) *bytes = done.written;
    report_end(status, stopped, done, failure);
    return status;
}

// Measures by decoding, so it meets the same errors as the conversion and needs the same `errors`
// mode to give a matching size. The result is in units of `form`.
KELU_TEXT_API int32_t kelu_text_decoded_length(const uint8_t *bytes, size_t length, int32_t form,
                                               int32_t errors, size_t *units,
                                               kelu_text_failure *failure) {
    if (units != nullptr) *units = 0;
    if (units == nullptr || !valid_form(form) || !valid_errors(errors) ||
        !valid_data(bytes, length)) {
        return report_status(KELU_TEXT_ERR_ARGUMENT, failure);
    }
    const record_lease lease;
    if (!lease.ok()) return report_status(KELU_TEXT_ERR_NO_MEMORY, failure);
    output o(nullptr, 0, unit_size(form), true);
    progress done;
    stop stopped;
    const std::int32_t status =
        decode(lease.get(), bytes, length, form, errors == KELU_TEXT_DECODE_REPLACE, false, {}, o,
               done, stopped);
    if (status == KELU_TEXT_OK) *units = done.written;
    report_end(status, stopped, done, failure);
    return status;
}

KELU_TEXT_API size_t kelu_text_max_encoded_length(size_t length, int32_t form,
                                                  const kelu_text_policy *policy) {
    if (!valid_form(form)) return 0;
    // Two bytes per character at most, each character a unit at least; a
    // fold may give more.
    std::size_t per_unit = 2;
    // The fold's figure can only raise the factor, since text that is not folded still needs the
    // 2.
    if (policy != nullptr && policy->fold != 0)
        per_unit = std::max(per_unit, fold_bytes_per_unit(form));
    return times(length, per_unit);
}

// For UTF-16 and UTF-32 the bound is the length itself, as an element takes at least one byte and
// gives one unit. For UTF-8, 10 bytes give at most 20, or 30 when replacing.
KELU_TEXT_API size_t kelu_text_max_decoded_length(size_t length, int32_t form, int32_t errors) {
    if (!valid_form(form)) return 0;
    if (form != KELU_TEXT_UTF8) return length;
    // A byte decodes to at most U+0670 (two UTF-8 bytes), an escape element
    // of two bytes to three; a byte replaced takes U+FFFD's three.
    return times(length, errors == KELU_TEXT_DECODE_REPLACE ? 3 : 2);
}

}  // extern "C"
