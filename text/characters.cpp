// The C entry points of the fold table, encoded sizes, labels and the
// library's own state.
#include "characters.hpp"

#include <algorithm>
#include <optional>

#include "failures.hpp"
#include "forms.hpp"
#include "frontend/encodable.hpp"
#include "frontend/kelu_frontend.hpp"
#include "kelu_text.h"
#include "records.hpp"

namespace kelu::text {

// Answers questions about single characters and the library itself: fold rows, encoded sizes,
// labels, names and version. The C entry points check their arguments and forward to the front
// end, with `to_row` turning a fold into its C form. `fold_bytes_per_unit` scans the fold table
// for the worst growth, which `kelu_text_max_encoded_length` uses as its factor.
std::size_t fold_bytes_per_unit(std::int32_t form) noexcept {
    const auto most_for = [](std::int32_t f) {
        std::size_t most = 0;
        for (std::size_t i = 0; i < fold_count(); ++i) {
            const kelu::fold row = fold_at(i);
            std::size_t bytes = 0;
            for (const std::uint32_t c : row.to) bytes += frontend::encoded_size_of(c);
            // From U+10000 up, UTF-16 takes a surrogate pair.
            const std::size_t units = f == KELU_TEXT_UTF8    ? utf8_length(row.from)
                                      : f == KELU_TEXT_UTF16 ? (row.from >= 0x10000 ? 2 : 1)
                                                             : 1;
            // Rounded up because the result is a bound: 3 bytes from 2 units must count as 2 per
            // unit, not 1.
            most = std::max(most, (bytes + units - 1) / units);
        }
        return most;
    };
    // Each table scan runs once, on the first call; C++ makes the initialization of local statics
    // thread-safe.
    static const std::size_t utf8 = most_for(KELU_TEXT_UTF8);
    static const std::size_t utf16 = most_for(KELU_TEXT_UTF16);
    static const std::size_t utf32 = most_for(KELU_TEXT_UTF32);
    return form == KELU_TEXT_UTF8 ? utf8 : form == KELU_TEXT_UTF16 ? utf16 : utf32;
}

}  // namespace kelu::text

namespace {

// Hands out a pointer to the fold's text without copying it, so `f.to` must view storage that
// outlives `f`, which is a local in `kelu_text_fold_find`. `row` must not be null.
void to_row(const kelu::fold &f, kelu_text_fold *row) noexcept {
    row->from = f.from;
    row->reason = static_cast<std::uint32_t>(f.reason);
    row->to = f.to.data();
    row->to_length = f.to.size();
}

}  // namespace

extern "C" {

KELU_TEXT_API size_t kelu_text_fold_count(void) { return kelu::fold_count(); }

KELU_TEXT_API int32_t kelu_text_fold_at(size_t index, kelu_text_fold *row) {
    if (row == nullptr || index >= kelu::fold_count()) return KELU_TEXT_ERR_ARGUMENT;
    to_row(kelu::fold_at(index), row);
    return KELU_TEXT_OK;
}

// Returns 1 or 0, not a status. A null `row` merely asks whether a fold exists; without one, `row`
// is left untouched.
KELU_TEXT_API int kelu_text_fold_find(uint32_t code_point, kelu_text_fold *row) {
    const std::optional<kelu::fold> f = kelu::find_fold(code_point);
    if (!f) return 0;
    if (row != nullptr) to_row(*f, row);
    return 1;
}

KELU_TEXT_API const char *kelu_text_reason_name(uint32_t reason) {
    // Checked before the cast, so that no number beyond the last reason reaches the name lookup.
    if (reason > KELU_TEXT_REASON_PRESENTATION) return nullptr;
    // The front end's names are literals, so their data ends with a NUL.
    return kelu::reason_name(static_cast<kelu::fold_reason>(reason)).data();
}

// 0 means the character has no encoding, which is how `make_policy` rejects a replacement.
KELU_TEXT_API unsigned kelu_text_encoded_size(uint32_t code_point) {
    return kelu::frontend::encoded_size_of(code_point);
}

// Takes no capacity, so `out` must have room for the longest label.
KELU_TEXT_API size_t kelu_text_label(uint32_t code_point, char *out) {
    if (out == nullptr) return 0;
    return kelu::text::label_of(code_point, out);
}

#define KELU_TEXT_STRING(x) #x
// The second macro is needed because `#` does not expand its operand: used directly, it would give
// the name `KELU_TEXT_VERSION_MAJOR` instead of its number. Passing through here expands the
// arguments first, so 1, 2, 3 become "1.2.3".
#define KELU_TEXT_VERSION_STRING(major, minor, patch) \
    KELU_TEXT_STRING(major) "." KELU_TEXT_STRING(minor) "." KELU_TEXT_STRING(patch)

KELU_TEXT_API const char *kelu_text_version(void) {
    return KELU_TEXT_VERSION_STRING(KELU_TEXT_VERSION_MAJOR, KELU_TEXT_VERSION_MINOR,
                                    KELU_TEXT_VERSION_PATCH);
}

KELU_TEXT_API size_t kelu_text_live_blocks(void) { return kelu::text::live_blocks(); }

KELU_TEXT_API void kelu_text_release_idle(void) { kelu::text::release_idle(); }

}  // extern "C"
