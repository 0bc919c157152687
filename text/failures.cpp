/*
 * Turns what ended a conversion into the caller's failure record. The record is built in layers:
 * it is cleared and given its status with a plain message, then positions, bytes and label are
 * filled in, and last the front end's fuller wording replaces the message where it applies. The
 * clearing wipes the whole record, so it must stay first. A null record is accepted and nothing is
 * written. The assertions at the end stop the build when the layout of the C records moves.
 */
#include "failures.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelu::text {
namespace {

// Text longer than the array is cut and still ends with a zero. The "%s" keeps a percent sign in
// the text from being read as a format.
void copy_message(const char *text, kelu_text_failure &f) noexcept {
    std::snprintf(f.message, sizeof f.message, "%s", text);
}

const char *status_message(std::int32_t status) noexcept {
    switch (status) {
        case KELU_TEXT_ERR_STOPPED:
            return "stopped by the observer";
        case KELU_TEXT_OUTPUT_FULL:
            return "the output buffer is full";
        default:
            return status_text(static_cast<kelu::status>(status));
    }
}

}  // namespace

// At least four hex digits, at most eight: 0x41 gives "U+0041" and returns 6, while the widest
// value takes 2 + 8 characters and the final zero, the 11 bytes the caller must provide.
std::size_t label_of(std::uint32_t code_point, char *out) noexcept {
    const int n = std::snprintf(out, 11, "U+%04X", static_cast<unsigned>(code_point));
    return static_cast<std::size_t>(n);
}

std::int32_t report_status(std::int32_t status, kelu_text_failure *out) noexcept {
    if (out == nullptr) return status;
    *out = kelu_text_failure{};
    out->status = status;
    copy_message(status_message(status), *out);
    return status;
}

void report(const stop &s, kelu_text_failure *out) noexcept {
    if (out == nullptr) return;
    report_status(s.status, out);
    out->value = s.value;
    out->position = s.position;
    out->index = s.index;
    out->end = s.end;
    out->end_index = s.end_index;
    out->byte_count = s.byte_count;
    std::memcpy(out->bytes, s.bytes, sizeof out->bytes);
    // Byte input is labelled by its bytes: 0x0A and 0xFF give "0x0A 0xFF".
    if (s.encoded && s.byte_count > 0) {
        if (s.byte_count == 2)
            std::snprintf(out->label, sizeof out->label, "0x%02X 0x%02X", s.bytes[0], s.bytes[1]);
        else
            std::snprintf(out->label, sizeof out->label, "0x%02X", s.bytes[0]);
    } else if (s.status != KELU_TEXT_ERR_ARGUMENT && s.status != KELU_TEXT_OUTPUT_FULL) {
        // Not reached for a bad argument or a full output: their label stays empty from the
        // clearing.
        label_of(s.value, out->label);
    }
    if (s.status == KELU_TEXT_ERR_STOPPED || s.status == KELU_TEXT_OUTPUT_FULL ||
        s.status == KELU_TEXT_ERR_ARGUMENT)
        return;
    // The front end's wording: characters counted for UTF-16 and UTF-32,
    // byte offsets for UTF-8 and the byte encoding.
    kelu::failure f;
    f.kind = static_cast<kelu::status>(s.status);
    f.value = s.value;
    f.byte_count = s.byte_count;
    std::memcpy(f.byte_storage.data(), s.bytes, sizeof s.bytes);
    if (s.encoded) {
        f.from = kelu::failure::input::encoded;
        f.position = s.position;
    } else if (s.form == KELU_TEXT_UTF8) {
        f.from = kelu::failure::input::utf8;
        f.position = s.position;
    } else {
        f.from = kelu::failure::input::code_points;
        // With one surrogate pair before the refused UTF-16 character, the message counts 1 while
        // out->position stays 2.
        f.position = s.index;
    }
#if defined(__cpp_exceptions)
    // The function is noexcept: an exception that left it would end the program.
    try {
        copy_message(describe(f).c_str(), *out);
    } catch (...) {
        // No memory for the words: the status's own stays.
    }
#else
    copy_message(describe(f).c_str(), *out);
#endif
}

}  // namespace kelu::text

// The records keep the header's field order: bindings lay them out by hand.
static_assert(offsetof(kelu_text_failure, status) == 0);
static_assert(offsetof(kelu_text_failure, value) == 4);
static_assert(offsetof(kelu_text_failure, position) == 8);
static_assert(offsetof(kelu_text_failure, index) == 16);
static_assert(offsetof(kelu_text_failure, end) == 24);
static_assert(offsetof(kelu_text_failure, end_index) == 32);
static_assert(offsetof(kelu_text_failure, bytes) == 40);
static_assert(offsetof(kelu_text_failure, byte_count) == 44);
static_assert(offsetof(kelu_text_failure, label) == 45);
static_assert(offsetof(kelu_text_failure, message) == 56);
static_assert(sizeof(kelu_text_failure) == 256);
static_assert(offsetof(kelu_text_policy, fold) == 0);
static_assert(offsetof(kelu_text_policy, fallback) == 1);
static_assert(offsetof(kelu_text_policy, replacement) == 4);
static_assert(offsetof(kelu_text_policy, observer) == 8);
static_assert(offsetof(kelu_text_substitution, position) == 0);
static_assert(offsetof(kelu_text_substitution, index) == 8);
static_assert(offsetof(kelu_text_substitution, code_point) == 16);
static_assert(offsetof(kelu_text_substitution, outcome) == 20);
static_assert(offsetof(kelu_text_substitution, text) == 24);
static_assert(offsetof(kelu_text_malformed, index) == 0);
static_assert(offsetof(kelu_text_malformed, offset) == 8);
static_assert(offsetof(kelu_text_malformed, bytes) == 16);
static_assert(offsetof(kelu_text_malformed, byte_count) == 20);
