// kelu_codec for C++20: whole texts and streams to and from the kelu byte
// encoding, errors as values (and, where exceptions are on, a throwing
// layer), the encode policies and the fold table.
//
// Header-only, over the C interface of kelu_text (kelu_text.h; CMake target
// kelu_codec::cpp, which links it): no compiled C++ of the library meets the
// caller's, so any compiler and standard library will do. Every call may run
// on any number of threads at once; one stream object is used by one thread
// at a time. Nothing here takes a block of kelu_codec.h's registry.
//
// Text is any contiguous range of code units: 1-byte units (char, char8_t,
// unsigned char, std::byte) are UTF-8, 2-byte units (char16_t, and wchar_t
// where it has 2 bytes) UTF-16, 4-byte units (char32_t, std::uint32_t, and
// wchar_t where it has 4 bytes) UTF-32. The byte encoding is any contiguous
// range of 1-byte units. An array of characters is taken as a string
// literal: its terminating NUL is not part of the text; a pointer to
// characters is a NUL-terminated string. In UTF-16 and UTF-32 a lone
// surrogate is a character that the encoding lacks.
//
// Positions in a failure count from the start of the whole input (of a
// stream, from its first chunk): `position` in code units (bytes for UTF-8
// and for the byte encoding), `index` in code points (for the byte encoding,
// elements). A whole-text call that fails leaves the caller's container as it
// was; a stream that fails appends the output of everything before the
// failing element first, so its output is whole up to the failure.
#ifndef KELU_CODEC_HPP
#define KELU_CODEC_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__cpp_exceptions)
#include <exception>
#include <stdexcept>
#endif

#include "kelu_text.h"

namespace kelu {
inline namespace v1 {

enum class status : std::int32_t {
    ok = KELU_TEXT_OK,
    argument = KELU_TEXT_ERR_ARGUMENT,    // a bad argument (an unencodable replacement)
    no_memory = KELU_TEXT_ERR_NO_MEMORY,  // no memory; nothing about the input
    invalid_input =
        KELU_TEXT_ERR_INVALID_INPUT,  // a character the encoding lacks, bytes that do not decode
    truncated_escape = KELU_TEXT_ERR_TRUNCATED_ESCAPE,  // an escape byte at the end of the input
    invalid_utf8 = KELU_TEXT_ERR_INVALID_UTF8,          // a malformed piece of UTF-8
    stopped = KELU_TEXT_ERR_STOPPED,                    // an observer stopped the conversion
};

// "invalid input", "out of memory", ...
constexpr std::string_view status_text(status kind) noexcept {
    switch (kind) {
        case status::ok:
            return "ok";
        case status::argument:
            return "invalid argument";
        case status::no_memory:
            return "out of memory";
        case status::invalid_input:
            return "invalid input";
        case status::truncated_escape:
            return "input ends inside an escape";
        case status::invalid_utf8:
            return "invalid UTF-8";
        case status::stopped:
            return "stopped";
    }
    return "unknown status";
}

// What stopped a conversion.
//   position, index  where the failing element starts (see above)
//   end, end_index   where the failing run ends: for encoding, the end of the
//                    run of characters next to each other that the policy
//                    keeps errors; for decoding and malformed UTF-8, the end
//                    of the failing piece
//   value            the character; for decoding, the decoder's value (the
//                    byte b, or 0x1C00 + k for 0x1C k); for malformed UTF-8,
//                    0xFFFD
//   bytes()          UTF-8 and encoded input: the failing element's bytes
//   label()          ASCII: "U+0671" for a character, "0x1C 0xE5" for bytes
//   message()        ASCII: "character 3: U+003F has no encoding"
struct failure {
    enum class input : std::uint8_t { utf8, utf16, utf32, encoded };

    status kind = status::ok;
    input from = input::utf8;
    std::uint32_t value = 0;
    std::uint64_t position = 0;
    std::uint64_t index = 0;
    std::uint64_t end = 0;
    std::uint64_t end_index = 0;
    std::array<std::uint8_t, 4> byte_storage{};
    std::uint8_t byte_count = 0;
    std::array<char, sizeof(kelu_text_failure::label)> label_storage{};
    std::array<char, sizeof(kelu_text_failure::message)> message_storage{};

    std::span<const std::uint8_t> bytes() const noexcept {
        return {byte_storage.data(), byte_count};
    }
    std::string_view label() const noexcept { return label_storage.data(); }
    std::string_view message() const noexcept { return message_storage.data(); }
    friend bool operator==(const failure &, const failure &) = default;
};

// The failure's message, as a string.
inline std::string describe(const failure &f) { return std::string(f.message()); }

#if defined(__cpp_exceptions)
// The throwing layer: result::value() on a failure throws this.
class error : public std::runtime_error {
  public:
    explicit error(const failure &f) : std::runtime_error(describe(f)), failure_(f) {}
    const failure &details() const noexcept { return failure_; }

  private:
    failure failure_;
};
#endif

namespace detail {
[[noreturn]] inline void raise(const failure &f) {
#if defined(__cpp_exceptions)
    throw error(f);
#else
    // Built without exceptions, value() on a failure ends the program, as the
    // standard library's own throwing members do there.
    (void)f;
    std::abort();
#endif
}
}  // namespace detail

// A value or the failure that stopped its making. On a temporary, `*` and
// value() give the value itself, moved out: `auto v = *codec.encode(s)`
// copies nothing, and `const auto &v = *codec.encode(s)` binds to a value
// that lives as long as the reference.
template <class T>
class [[nodiscard]] result {
  public:
    result(T value) : value_(std::move(value)) {}
    result(const failure &f) : failure_(f) {}

    bool has_value() const noexcept { return failure_.kind == status::ok; }
    explicit operator bool() const noexcept { return has_value(); }
    const failure &error() const noexcept { return failure_; }

    // The value; on a failure, throws kelu::error (see detail::raise).
    T &value() & {
        if (!has_value()) detail::raise(failure_);
        return value_;
    }
    const T &value() const & {
        if (!has_value()) detail::raise(failure_);
        return value_;
    }
    T value() && {
        if (!has_value()) detail::raise(failure_);
        return std::move(value_);
    }
    // Unchecked: only after has_value().
    T &operator*() &noexcept { return value_; }
    const T &operator*() const &noexcept { return value_; }
    T operator*() &&noexcept(std::is_nothrow_move_constructible_v<T>) { return std::move(value_); }
    T *operator->() noexcept { return &value_; }
    const T *operator->() const noexcept { return &value_; }

  private:
    T value_{};
    failure failure_{};
};

template <>
class [[nodiscard]] result<void> {
  public:
    result() = default;
    result(const failure &f) : failure_(f) {}

    bool has_value() const noexcept { return failure_.kind == status::ok; }
    explicit operator bool() const noexcept { return has_value(); }
    const failure &error() const noexcept { return failure_; }
    // Throws kelu::error on a failure.
    void value() const {
        if (!has_value()) detail::raise(failure_);
    }

  private:
    failure failure_{};
};

// How far a conversion into a caller's span got: code units read and
// written; `full` when the span had no room for the next element (call
// again with the rest of the input).
struct progress {
    std::size_t read = 0;
    std::size_t written = 0;
    bool full = false;
    friend bool operator==(const progress &, const progress &) = default;
};

// --- Policies and the fold table ----------------------------------------------

// What becomes of a character the encoding lacks that has no fold (or when
// folding is off).
enum class fallback : std::uint8_t {
    error = KELU_TEXT_FALLBACK_ERROR,      // it stays an error: the strict policy
    skip = KELU_TEXT_FALLBACK_SKIP,        // it is dropped
    replace = KELU_TEXT_FALLBACK_REPLACE,  // it becomes the replacement character
};

// An encode policy. Malformed UTF-8 is never substituted.
struct policy {
    bool fold = false;  // the fold table first
    kelu::fallback fallback = kelu::fallback::error;
    std::uint32_t replacement = 0x061F;  // ARABIC QUESTION MARK; must be encodable

    bool strict() const noexcept { return !fold && fallback == kelu::fallback::error; }
    friend bool operator==(const policy &, const policy &) = default;
};

// A decode policy: each piece that does not decode fails, or becomes U+FFFD.
enum class decode_errors : std::int32_t {
    strict = KELU_TEXT_DECODE_STRICT,
    replace = KELU_TEXT_DECODE_REPLACE,
};

enum class outcome : std::int32_t {
    folded = KELU_TEXT_FOLDED,
    skipped = KELU_TEXT_SKIPPED,
    replaced = KELU_TEXT_REPLACED,
};

// One substitution a policy made: where the character stood (as in a
// failure), the character, and what took its place (empty when skipped;
// valid during the call only).
struct substitution {
    std::uint64_t position = 0;
    std::uint64_t index = 0;
    std::uint32_t code_point = 0;
    kelu::outcome outcome = kelu::outcome::folded;
    std::span<const std::uint32_t> text;
};

// Told of each substitution, in order of input. An exception it throws stops
// the conversion there (the output ends before that character) and reaches
// the caller of the conversion.
class substitution_observer {
  public:
    virtual void substituted(const substitution &s) = 0;

  protected:
    ~substitution_observer() = default;
};

// Why a fold reads the same (the fold table's reason column).
enum class fold_reason : std::uint32_t {
    letter = KELU_TEXT_REASON_LETTER,
    digit = KELU_TEXT_REASON_DIGIT,
    punctuation = KELU_TEXT_REASON_PUNCTUATION,
    space = KELU_TEXT_REASON_SPACE,
    format = KELU_TEXT_REASON_FORMAT,
    presentation = KELU_TEXT_REASON_PRESENTATION,
};

// "letter", "digit", ...; empty for a value that names no reason.
inline std::string_view reason_name(fold_reason reason) noexcept {
    const char *name = kelu_text_reason_name(static_cast<std::uint32_t>(reason));
    return name != nullptr ? std::string_view(name) : std::string_view();
}

// One row of the fold table: a character the encoding lacks and what an
// Arabic reader reads the same (possibly nothing: the character is removed).
struct fold {
    std::uint32_t from = 0;
    std::span<const std::uint32_t> to;  // the library's constant data
    fold_reason reason = fold_reason::letter;
};

namespace detail {
inline fold fold_of(const kelu_text_fold &row) noexcept {
    return {row.from, {row.to, row.to_length}, static_cast<fold_reason>(row.reason)};
}
}  // namespace detail

// The row for a code point, if it has one.
inline std::optional<fold> find_fold(std::uint32_t code_point) noexcept {
    kelu_text_fold row{};
    if (kelu_text_fold_find(code_point, &row) == 0) return std::nullopt;
    return detail::fold_of(row);
}
// Every row, in order of code point; fold_at past the end gives none.
inline std::size_t fold_count() noexcept { return kelu_text_fold_count(); }
inline std::optional<fold> fold_at(std::size_t index) noexcept {
    kelu_text_fold row{};
    if (kelu_text_fold_at(index, &row) != KELU_TEXT_OK) return std::nullopt;
    return detail::fold_of(row);
}

// Bytes the code point encodes to: 1 or 2, 0 when it has no encoding.
inline unsigned encoded_size(std::uint32_t code_point) noexcept {
    return kelu_text_encoded_size(code_point);
}

// "U+0671", with at least four hex digits.
inline std::string code_point_label(std::uint32_t code_point) {
    char label[11];
    return std::string(label, kelu_text_label(code_point, label));
}

// The version of kelu_text in use, "1.0.0".
inline std::string_view version() noexcept { return kelu_text_version(); }

// --- Inputs and outputs -----------------------------------------------------------

namespace detail {

template <class U>
inline constexpr bool is_character_v =
    std::is_same_v<U, char> || std::is_same_v<U, char8_t> || std::is_same_v<U, char16_t> ||
    std::is_same_v<U, char32_t> || std::is_same_v<U, wchar_t>;

template <class U>
inline constexpr bool is_code_unit_v =
    is_character_v<U> || std::is_same_v<U, signed char> || std::is_same_v<U, unsigned char> ||
    std::is_same_v<U, std::byte> || std::is_same_v<U, std::uint16_t> ||
    std::is_same_v<U, std::uint32_t>;

template <class R>
using unit_of = std::remove_cv_t<std::ranges::range_value_t<R>>;

// A contiguous range of code units, or a pointer to a NUL-terminated string.
template <class R>
concept unit_range = std::ranges::contiguous_range<const R &> &&
    std::ranges::sized_range<const R &> && is_code_unit_v<unit_of<R>> &&
    (sizeof(unit_of<R>) == 1 || sizeof(unit_of<R>) == 2 || sizeof(unit_of<R>) == 4);

template <class P>
concept c_string =
    std::is_pointer_v<P> && is_character_v<std::remove_cv_t<std::remove_pointer_t<P>>>;

// Code units in memory: where, how many, and of which form (a form is its
// unit's size in bytes, as kelu_text.h numbers them).
struct units {
    const void *data;
    std::size_t length;
    std::int32_t form;
};

template <class T>
units units_of(const T &text) noexcept {
    if constexpr (c_string<T>) {
        using U = std::remove_cv_t<std::remove_pointer_t<T>>;
        const std::size_t n = text != nullptr ? std::char_traits<U>::length(text) : 0;
        return {text, n, static_cast<std::int32_t>(sizeof(U))};
    } else {
        using U = unit_of<T>;
        std::size_t n = std::ranges::size(text);
        // A string literal's terminator is not text.
        if constexpr (std::is_array_v<T> && is_character_v<U>)
            if (n > 0 && text[n - 1] == U{}) --n;
        // kelu_text wants a pointer even for nothing.
        static constexpr U none{};
        const U *data = n != 0 ? std::ranges::data(text) : &none;
        return {data, n, static_cast<std::int32_t>(sizeof(U))};
    }
}

template <class T>
struct form_of_source {
    static constexpr std::size_t value = 0;
};
template <unit_range R>
struct form_of_source<R> {
    static constexpr std::size_t value = sizeof(unit_of<R>);
};
template <c_string P>
struct form_of_source<P> {
    static constexpr std::size_t value = sizeof(std::remove_pointer_t<P>);
};

// A container that output is appended to: elements of a code-unit type of
// `Size` bytes and an insert(end, first, last).
template <class C, std::size_t Size>
concept appendable = requires(C &c) {
    typename C::value_type;
    requires is_code_unit_v<typename C::value_type>;
    requires sizeof(typename C::value_type) == Size;
    c.size();
    c.insert(c.end(), static_cast<const typename C::value_type *>(nullptr),
             static_cast<const typename C::value_type *>(nullptr));
    c.erase(c.begin(), c.end());
};

template <class C>
void append(C &out, const void *data, std::size_t count) {
    using V = typename C::value_type;
    // Same size, maybe another type (char, std::byte): inserted as it is,
    // which the standard library does with one memmove for these types.
    const V *first = static_cast<const V *>(data);
    out.insert(out.end(), first, first + count);
}

constexpr failure::input input_of(std::int32_t form) noexcept {
    return form == KELU_TEXT_UTF8    ? failure::input::utf8
           : form == KELU_TEXT_UTF16 ? failure::input::utf16
                                     : failure::input::utf32;
}

inline failure failure_of(std::int32_t code, const kelu_text_failure &f,
                          failure::input from) noexcept {
    failure out;
    out.kind = static_cast<status>(code);
    out.from = from;
    out.value = f.value;
    out.position = f.position;
    out.index = f.index;
    out.end = f.end;
    out.end_index = f.end_index;
    out.byte_count = f.byte_count <= 4 ? f.byte_count : 4;
    std::memcpy(out.byte_storage.data(), f.bytes, out.byte_count);
    std::memcpy(out.label_storage.data(), f.label, sizeof f.label);
    std::memcpy(out.message_storage.data(), f.message, sizeof f.message);
    out.label_storage.back() = '\0';
    out.message_storage.back() = '\0';
    return out;
}

// A failure the library did not describe (a handle it could not make).
inline failure no_memory(failure::input from) noexcept {
    failure out;
    out.kind = status::no_memory;
    out.from = from;
    constexpr std::string_view text = "out of memory";
    std::memcpy(out.message_storage.data(), text.data(), text.size());
    return out;
}

// The policy as kelu_text takes it, its observer called through a plain
// function. An exception the observer throws is kept here, the conversion
// stopped, and the exception thrown again once the C call has returned.
class observer_call {
  public:
    explicit observer_call(substitution_observer *observer) noexcept : observer_(observer) {}

    kelu_text_policy policy(const kelu::policy &p) noexcept {
        kelu_text_policy c{};
        c.fold = p.fold ? 1 : 0;
        c.fallback = static_cast<std::uint8_t>(p.fallback);
        c.replacement = p.replacement;
        if (observer_ != nullptr) {
            c.observer = &observer_call::call;
            c.context = this;
        }
        return c;
    }

    // After the C call: the observer's exception, if it threw one.
    void rethrow() {
#if defined(__cpp_exceptions)
        if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
#endif
    }

  private:
    static int call(void *context, const kelu_text_substitution *s) noexcept {
        auto &self = *static_cast<observer_call *>(context);
        const substitution told{s->position,
                                s->index,
                                s->code_point,
                                static_cast<kelu::outcome>(s->outcome),
                                {s->text, s->text_length}};
#if defined(__cpp_exceptions)
        try {
            self.observer_->substituted(told);
        } catch (...) {
            self.thrown_ = std::current_exception();
            return 1;
        }
#else
        self.observer_->substituted(told);
#endif
        return 0;
    }

    substitution_observer *observer_;
#if defined(__cpp_exceptions)
    std::exception_ptr thrown_;
#endif
};

// Memory that kelu_text allocated, released when it goes.
struct text_memory {
    void *data = nullptr;
    ~text_memory() { kelu_text_free(data); }
};

}  // namespace detail

// Text of any form (see the top of this header), and the byte encoding.
template <class T>
concept text_source = detail::unit_range<T> || detail::c_string<T>;
template <class T>
concept utf8_source = text_source<T> && detail::form_of_source<T>::value == 1;
template <class T>
concept encoded_source = utf8_source<T>;

// Containers of bytes (std::vector<std::uint8_t>, std::string, ...), and of
// the code units of any form.
template <class C>
concept byte_container = detail::appendable<C, 1>;
template <class C>
concept text_container =
    detail::appendable<C, 1> || detail::appendable<C, 2> || detail::appendable<C, 4>;

// Code unit types of a caller's output span.
template <class U>
concept byte_unit = detail::is_code_unit_v<U> && sizeof(U) == 1;
template <class U>
concept text_unit = detail::is_code_unit_v<U> &&
    (sizeof(U) == 1 || sizeof(U) == 2 || sizeof(U) == 4);

// --- Whole texts --------------------------------------------------------------------

// The conversions with one set of policies: an encode policy with its
// observer, and a decode policy. Cheap to make and to copy; the observer must
// outlive the calls that use it.
class codec {
  public:
    codec() noexcept = default;
    explicit codec(const kelu::policy &encode_policy, substitution_observer *observer = nullptr,
                   kelu::decode_errors errors = kelu::decode_errors::strict) noexcept
        : policy_(encode_policy), observer_(observer), errors_(errors) {}
    explicit codec(kelu::decode_errors errors) noexcept : errors_(errors) {}

    const kelu::policy &policy() const noexcept { return policy_; }
    kelu::decode_errors decode_errors() const noexcept { return errors_; }

    // Text to the byte encoding, appended to `out`.
    template <text_source T, byte_container C>
    result<void> encode(const T &text, C &out) const {
        const detail::units in = detail::units_of(text);
        detail::observer_call call(observer_);
        const kelu_text_policy p = call.policy(policy_);
        std::uint8_t *encoded = nullptr;
        std::size_t length = 0;
        kelu_text_failure f;
        const std::int32_t code =
            kelu_text_encode(in.data, in.length, in.form, &p, &encoded, &length, &f);
        const detail::text_memory bytes{encoded};
        call.rethrow();
        if (code != KELU_TEXT_OK) return detail::failure_of(code, f, detail::input_of(in.form));
        detail::append(out, bytes.data, length);
        return {};
    }
    template <text_source T>
    result<std::vector<std::uint8_t>> encode(const T &text) const {
        return whole<std::vector<std::uint8_t>>([&](auto &out) { return encode(text, out); });
    }
    // The same, for UTF-8 alone (a range of bytes of another type is read as
    // UTF-8 too).
    template <utf8_source T, byte_container C>
    result<void> encode_utf8(const T &text, C &out) const {
        return encode(text, out);
    }
    template <utf8_source T>
    result<std::vector<std::uint8_t>> encode_utf8(const T &text) const {
        return encode(text);
    }

    // Into a caller's span: as much as fits, never part of an element. On a
    // failure, what precedes the failing element has been written.
    template <text_source T, byte_unit B, std::size_t N>
    result<progress> encode_into(const T &text, std::span<B, N> out) const {
        const detail::units in = detail::units_of(text);
        detail::observer_call call(observer_);
        const kelu_text_policy p = call.policy(policy_);
        progress done;
        kelu_text_failure f;
        const std::int32_t code = kelu_text_encode_into(
            in.data, in.length, in.form, &p, 0, reinterpret_cast<std::uint8_t *>(out.data()),
            out.size(), &done.read, &done.written, &f);
        call.rethrow();
        done.full = code == KELU_TEXT_OUTPUT_FULL;
        if (code != KELU_TEXT_OK && !done.full)
            return detail::failure_of(code, f, detail::input_of(in.form));
        return done;
    }

    // The bytes the text encodes to (the observer is not told), or the
    // failure that would stop it.
    template <text_source T>
    result<std::size_t> encoded_length(const T &text) const {
        const detail::units in = detail::units_of(text);
        detail::observer_call call(nullptr);
        const kelu_text_policy p = call.policy(policy_);
        std::size_t bytes = 0;
        kelu_text_failure f;
        const std::int32_t code =
            kelu_text_encoded_length(in.data, in.length, in.form, &p, &bytes, &f);
        if (code != KELU_TEXT_OK) return detail::failure_of(code, f, detail::input_of(in.form));
        return bytes;
    }
    // Room that is always enough for `units` code units of type U.
    template <text_unit U>
    std::size_t max_encoded_length(std::size_t units) const noexcept {
        detail::observer_call call(nullptr);
        const kelu_text_policy p = call.policy(policy_);
        return kelu_text_max_encoded_length(units, sizeof(U), &p);
    }

    // The byte encoding to text, appended to `out`, whose element's size
    // picks the form: std::string UTF-8, std::u16string UTF-16,
    // std::u32string UTF-32.
    template <encoded_source B, text_container C>
    result<void> decode(const B &encoded, C &out) const {
        constexpr std::int32_t form = sizeof(typename C::value_type);
        const detail::units in = detail::units_of(encoded);
        detail::text_memory text;
        std::size_t length = 0;
        kelu_text_failure f;
        const std::int32_t code =
            kelu_text_decode(static_cast<const std::uint8_t *>(in.data), in.length, form,
                             static_cast<std::int32_t>(errors_), &text.data, &length, &f);
        if (code != KELU_TEXT_OK) return detail::failure_of(code, f, failure::input::encoded);
        detail::append(out, text.data, length);
        return {};
    }
    template <encoded_source B>
    result<std::u32string> decode(const B &encoded) const {
        return whole<std::u32string>([&](auto &out) { return decode(encoded, out); });
    }
    template <encoded_source B>
    result<std::string> decode_to_utf8(const B &encoded) const {
        return whole<std::string>([&](auto &out) { return decode(encoded, out); });
    }
    template <encoded_source B>
    result<std::u16string> decode_to_utf16(const B &encoded) const {
        return whole<std::u16string>([&](auto &out) { return decode(encoded, out); });
    }

    // Into a caller's span of code units, whose size picks the form.
    template <encoded_source B, text_unit U, std::size_t N>
    result<progress> decode_into(const B &encoded, std::span<U, N> out) const {
        const detail::units in = detail::units_of(encoded);
        progress done;
        kelu_text_failure f;
        const std::int32_t code =
            kelu_text_decode_into(static_cast<const std::uint8_t *>(in.data), in.length, sizeof(U),
                                  static_cast<std::int32_t>(errors_), 0, out.data(), out.size(),
                                  &done.read, &done.written, &f);
        done.full = code == KELU_TEXT_OUTPUT_FULL;
        if (code != KELU_TEXT_OK && !done.full)
            return detail::failure_of(code, f, failure::input::encoded);
        return done;
    }

    // The code units of type U the bytes decode to, or the failure.
    template <text_unit U, encoded_source B>
    result<std::size_t> decoded_length(const B &encoded) const {
        const detail::units in = detail::units_of(encoded);
        std::size_t units = 0;
        kelu_text_failure f;
        const std::int32_t code =
            kelu_text_decoded_length(static_cast<const std::uint8_t *>(in.data), in.length,
                                     sizeof(U), static_cast<std::int32_t>(errors_), &units, &f);
        if (code != KELU_TEXT_OK) return detail::failure_of(code, f, failure::input::encoded);
        return units;
    }
    template <text_unit U>
    std::size_t max_decoded_length(std::size_t bytes) const noexcept {
        return kelu_text_max_decoded_length(bytes, sizeof(U), static_cast<std::int32_t>(errors_));
    }

  private:
    template <class Out, class Append>
    static result<Out> whole(Append append) {
        Out out;
        if (result<void> r = append(out); !r) return r.error();
        return out;
    }

    kelu::policy policy_{};
    substitution_observer *observer_ = nullptr;
    kelu::decode_errors errors_ = kelu::decode_errors::strict;
};

// The whole-text conversions with the strict policies.
template <text_source T>
result<std::vector<std::uint8_t>> encode(const T &text) {
    return codec().encode(text);
}
template <utf8_source T>
result<std::vector<std::uint8_t>> encode_utf8(const T &text) {
    return codec().encode(text);
}
template <encoded_source B>
result<std::u32string> decode(const B &encoded) {
    return codec().decode(encoded);
}
template <encoded_source B>
result<std::string> decode_to_utf8(const B &encoded) {
    return codec().decode_to_utf8(encoded);
}
template <encoded_source B>
result<std::u16string> decode_to_utf16(const B &encoded) {
    return codec().decode_to_utf16(encoded);
}

// --- Streams ------------------------------------------------------------------------

namespace detail {

struct encoder_free {
    void operator()(kelu_text_encoder *h) const noexcept { kelu_text_encoder_free(h); }
};
struct decoder_free {
    void operator()(kelu_text_decoder *h) const noexcept { kelu_text_decoder_free(h); }
};

// Output of a stream's call goes through this much room at a time.
inline constexpr std::size_t stream_room = 4096;

}  // namespace detail

// Text in chunks of one form (Form: 1 UTF-8, 2 UTF-16, 4 UTF-32) to the byte
// encoding. A UTF-8 sequence or a surrogate pair split between chunks waits
// for its rest; finish() judges what still waits at the end. After a failure
// every call reports that failure again, until reset(). Holds no block of the
// library: any number may be alive at once. Move-only.
template <std::size_t Form>
class basic_encoder {
    static_assert(Form == 1 || Form == 2 || Form == 4);

  public:
    basic_encoder() : basic_encoder(kelu::policy{}) {}
    // The observer must outlive the stream.
    explicit basic_encoder(const kelu::policy &p, substitution_observer *observer = nullptr)
        : call_(std::make_unique<detail::observer_call>(observer)) {
        const kelu_text_policy c = call_->policy(p);
        handle_.reset(kelu_text_encoder_new(static_cast<std::int32_t>(Form), &c));
    }

    template <text_source T, byte_container C>
    requires(detail::form_of_source<T>::value == Form) result<void> encode(const T &chunk, C &out) {
        const detail::units in = detail::units_of(chunk);
        return run(in.data, in.length, KELU_TEXT_MORE, out);
    }
    // The end of the input: held code units are judged now (a cut-off UTF-8
    // sequence fails; a lone high surrogate is a character the encoding
    // lacks, which a policy may replace into `out`). The stream then starts
    // anew.
    template <byte_container C>
    result<void> finish(C &out) {
        static constexpr std::uint8_t none = 0;
        return run(&none, 0, 0, out);
    }
    result<void> finish() {
        std::vector<std::uint8_t> out;
        return finish(out);
    }
    // Forgets held input, positions and a failure.
    void reset() noexcept {
        if (handle_) kelu_text_encoder_reset(handle_.get());
        stopped_.reset();
        taken_ = 0;
    }

    // Code units taken so far, held ones not counted.
    std::uint64_t position() const noexcept { return taken_ - pending(); }
    // Code units held for the next chunk (0 to 3).
    std::size_t pending() const noexcept {
        return handle_ ? kelu_text_encoder_pending(handle_.get()) : 0;
    }

  private:
    template <class C>
    result<void> run(const void *data, std::size_t length, std::uint32_t flags, C &out) {
        constexpr failure::input from = detail::input_of(static_cast<std::int32_t>(Form));
        if (stopped_) return *stopped_;
        if (!handle_) return detail::no_memory(from);
        std::array<std::uint8_t, detail::stream_room> room;
        const auto *at = static_cast<const unsigned char *>(data);
        while (true) {
            std::size_t read = 0, written = 0;
            kelu_text_failure f;
            const std::int32_t code = kelu_text_encoder_convert(
                handle_.get(), at, length, flags, room.data(), room.size(), &read, &written, &f);
            at += read * Form;
            length -= read;
            taken_ += read;
            if (code != KELU_TEXT_OK && code != KELU_TEXT_OUTPUT_FULL)
                stopped_ = detail::failure_of(code, f, from);
            detail::append(out, room.data(), written);
            call_->rethrow();
            if (code != KELU_TEXT_OUTPUT_FULL) break;
        }
        if (flags == 0) taken_ = 0;
        if (stopped_) return *stopped_;
        return {};
    }

    std::unique_ptr<detail::observer_call> call_;  // where the handle's policy points
    std::unique_ptr<kelu_text_encoder, detail::encoder_free> handle_;
    std::optional<failure> stopped_;
    std::uint64_t taken_ = 0;
};

using utf8_encoder = basic_encoder<1>;
using utf16_encoder = basic_encoder<2>;
using encoder = basic_encoder<4>;  // code points

// The byte encoding in chunks to text of one form. An escape byte that ends
// a chunk waits for its index byte; finish() reports one left at the end.
// After a failure every call reports that failure again, until reset().
template <std::size_t Form>
class basic_decoder {
    static_assert(Form == 1 || Form == 2 || Form == 4);

  public:
    explicit basic_decoder(kelu::decode_errors errors = kelu::decode_errors::strict)
        : handle_(kelu_text_decoder_new(static_cast<std::int32_t>(Form),
                                        static_cast<std::int32_t>(errors))) {}

    template <encoded_source B, text_container C>
    requires(sizeof(typename C::value_type) == Form) result<void> decode(const B &chunk, C &out) {
        const detail::units in = detail::units_of(chunk);
        return run(static_cast<const std::uint8_t *>(in.data), in.length, KELU_TEXT_MORE, out);
    }
    // The end of the input: a held escape byte has lost its index (the
    // replace policy puts U+FFFD into `out`). The stream then starts anew.
    template <text_container C>
    requires(sizeof(typename C::value_type) == Form) result<void> finish(C &out) {
        static constexpr std::uint8_t none = 0;
        return run(&none, 0, 0, out);
    }
    result<void> finish() {
        std::vector<std::conditional_t<Form == 1, std::uint8_t,
                                       std::conditional_t<Form == 2, std::uint16_t, std::uint32_t>>>
            out;
        return finish(out);
    }
    void reset() noexcept {
        if (handle_) kelu_text_decoder_reset(handle_.get());
        stopped_.reset();
        taken_ = 0;
    }

    // Bytes taken so far, a held escape byte not counted.
    std::uint64_t position() const noexcept { return taken_ - pending(); }
    std::size_t pending() const noexcept {
        return handle_ ? kelu_text_decoder_pending(handle_.get()) : 0;
    }

  private:
    template <class C>
    result<void> run(const std::uint8_t *at, std::size_t length, std::uint32_t flags, C &out) {
        if (stopped_) return *stopped_;
        if (!handle_) return detail::no_memory(failure::input::encoded);
        std::array<typename C::value_type, detail::stream_room> room;
        while (true) {
            std::size_t read = 0, written = 0;
            kelu_text_failure f;
            const std::int32_t code = kelu_text_decoder_convert(
                handle_.get(), at, length, flags, room.data(), room.size(), &read, &written, &f);
            at += read;
            length -= read;
            taken_ += read;
            if (code != KELU_TEXT_OK && code != KELU_TEXT_OUTPUT_FULL)
                stopped_ = detail::failure_of(code, f, failure::input::encoded);
            detail::append(out, room.data(), written);
            if (code != KELU_TEXT_OUTPUT_FULL) break;
        }
        if (flags == 0) taken_ = 0;
        if (stopped_) return *stopped_;
        return {};
    }

    std::unique_ptr<kelu_text_decoder, detail::decoder_free> handle_;
    std::optional<failure> stopped_;
    std::uint64_t taken_ = 0;
};

using utf8_decoder = basic_decoder<1>;
using utf16_decoder = basic_decoder<2>;
using decoder = basic_decoder<4>;  // code points

// A malformed piece of UTF-8 that read as U+FFFD: the index of that U+FFFD
// among the code points read, its byte offset and the bytes taken.
struct malformed_utf8 {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::array<std::uint8_t, 4> byte_storage{};
    std::uint8_t byte_count = 0;

    std::span<const std::uint8_t> bytes() const noexcept {
        return {byte_storage.data(), byte_count};
    }
    friend bool operator==(const malformed_utf8 &, const malformed_utf8 &) = default;
};

// UTF-8 in chunks to code points exactly as get_codepoints reads the whole
// input, each NUL byte giving the code point 0 in its place. Never fails but
// for want of memory.
class utf8_reader {
  public:
    template <utf8_source T, detail::appendable<4> C>
    result<void> read(const T &chunk, C &out) {
        const detail::units in = detail::units_of(chunk);
        return run(static_cast<const std::uint8_t *>(in.data), in.length, KELU_TEXT_MORE, out,
                   nullptr);
    }
    // The same, and each malformed piece appended to `malformed`, which tells
    // a U+FFFD of bad bytes from one the text holds.
    template <utf8_source T, detail::appendable<4> C>
    result<void> read(const T &chunk, C &out, std::vector<malformed_utf8> &malformed) {
        const detail::units in = detail::units_of(chunk);
        return run(static_cast<const std::uint8_t *>(in.data), in.length, KELU_TEXT_MORE, out,
                   &malformed);
    }
    // The end of the input: held bytes become the U+FFFD of a sequence cut
    // off.
    template <detail::appendable<4> C>
    result<void> finish(C &out) {
        return run(nullptr, 0, 0, out, nullptr);
    }
    template <detail::appendable<4> C>
    result<void> finish(C &out, std::vector<malformed_utf8> &malformed) {
        return run(nullptr, 0, 0, out, &malformed);
    }

    // Input bytes taken so far, held bytes not counted.
    std::uint64_t position() const noexcept { return offset_ - held_count_; }

  private:
    struct pieces {
        std::vector<malformed_utf8> *out;
        std::uint64_t index;   // code points read before this call's input
        std::uint64_t offset;  // its first byte's offset in the whole input
#if defined(__cpp_exceptions)
        std::exception_ptr thrown{};
#endif
    };

    static int tell(void *context, const kelu_text_malformed *piece) noexcept {
        auto &p = *static_cast<pieces *>(context);
        malformed_utf8 m;
        m.index = p.index + piece->index;
        m.offset = p.offset + piece->offset;
        m.byte_count = piece->byte_count <= 4 ? piece->byte_count : 4;
        std::memcpy(m.byte_storage.data(), piece->bytes, m.byte_count);
#if defined(__cpp_exceptions)
        try {
            p.out->push_back(m);
        } catch (...) {
            p.thrown = std::current_exception();
            return 1;
        }
#else
        p.out->push_back(m);
#endif
        return 0;
    }

    // Reads `length` bytes at `at` (after the held ones); what may go on past
    // the end is held when `flags` says more follows.
    template <class C>
    result<void> step(const std::uint8_t *at, std::size_t length, std::uint32_t flags, C &out,
                      std::vector<malformed_utf8> *malformed, std::size_t &taken) {
        std::array<std::uint32_t, detail::stream_room> room;
        pieces p{malformed, values_, offset_};
        taken = 0;
        while (true) {
            std::size_t read = 0, written = 0;
            const std::int32_t code = kelu_text_read_utf8(
                at + taken, length - taken, flags, room.data(), room.size(), &read, &written,
                malformed != nullptr ? &utf8_reader::tell : nullptr, &p);
#if defined(__cpp_exceptions)
            if (p.thrown) std::rethrow_exception(p.thrown);
#endif
            detail::append(out, room.data(), written);
            taken += read;
            values_ += written;
            offset_ += read;
            p.index = values_;
            p.offset = offset_;
            if (code == KELU_TEXT_OUTPUT_FULL) continue;
            if (code != KELU_TEXT_OK) return detail::no_memory(failure::input::utf8);
            return {};
        }
    }

    template <class C>
    result<void> run(const std::uint8_t *at, std::size_t length, std::uint32_t flags, C &out,
                     std::vector<malformed_utf8> *malformed) {
        std::size_t taken = 0;
        if (held_count_ > 0) {
            // The held bytes with enough of the chunk to finish whatever
            // sequence they start (at most 4 bytes in all).
            std::array<std::uint8_t, 8> joined{};
            std::memcpy(joined.data(), held_.data(), held_count_);
            const std::size_t more = length < 4 ? length : 4;
            if (more > 0) std::memcpy(joined.data() + held_count_, at, more);
            const std::size_t joined_length = held_count_ + more;
            const std::uint32_t joined_flags = more == length ? flags : KELU_TEXT_MORE;
            // Offsets count from the held bytes' first.
            offset_ -= held_count_;
            if (result<void> r =
                    step(joined.data(), joined_length, joined_flags, out, malformed, taken);
                !r)
                return r;
            if (taken < held_count_) {
                // Still one sequence that may go on: hold it all.
                const std::size_t kept = joined_length - taken;
                std::memmove(held_.data(), joined.data() + taken, kept);
                held_count_ = static_cast<std::uint8_t>(kept);
                offset_ += kept;
                return {};
            }
            const std::size_t from_chunk = taken - held_count_;
            held_count_ = 0;
            at += from_chunk;
            length -= from_chunk;
            if (length == 0 && flags == 0) return {};
        }
        if (length > 0 || flags == 0) {
            static constexpr std::uint8_t none = 0;
            if (result<void> r =
                    step(length > 0 ? at : &none, length, flags, out, malformed, taken);
                !r)
                return r;
            const std::size_t kept = length - taken;
            if (kept > 0) std::memcpy(held_.data(), at + taken, kept);
            held_count_ = static_cast<std::uint8_t>(kept);
            offset_ += kept;
        }
        return {};
    }

    std::array<std::uint8_t, 4> held_{};
    std::uint8_t held_count_ = 0;
    std::uint64_t values_ = 0;  // code points given so far
    std::uint64_t offset_ = 0;  // bytes taken so far, held ones counted
};

}  // namespace v1
}  // namespace kelu

#endif  // KELU_CODEC_HPP
