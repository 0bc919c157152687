// The front-end layer of the converter, the benchmark and the tests: a codec
// that owns its record, whole-text conversions of any length, errors as values
// (and, where exceptions are on, a throwing layer), incremental objects for
// streamed input, and characters as people see them (names, descriptions, the
// substitution report).
//
// It runs over the C interface of the shared library kelu_codec.h; the work is
// done in the static library kelu_codec_frontend, which is not installed.
// Like every conversion there, these calls share the process-wide block
// registry: callers serialise them as kelu_codec.h says. Programs of other
// projects use the C++ interface kelu_codec.hpp, over the thread-safe
// kelu_text, instead.
//
// Positions in a failure count from the start of the whole input: characters
// for code-point input, bytes for UTF-8 input and for the byte encoding. A
// whole-text call that fails leaves the caller's container as it was; an
// incremental object that fails appends the output of everything before the
// failing element first, so a stream's output is whole up to the failure.
#ifndef KELU_FRONTEND_HPP
#define KELU_FRONTEND_HPP

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__cpp_exceptions)
#include <stdexcept>
#endif

#include "kelu_codec.h"

namespace kelu {

// The library's status codes, and one the C records cannot express: a
// malformed piece of UTF-8 reads as U+FFFD, which the C encoder rejects
// exactly as it rejects a U+FFFD that the text really holds.
enum class status : std::int32_t {
    ok = KELU_OK,
    argument = KELU_ERR_ARGUMENT,
    no_memory = KELU_ERR_NO_MEMORY,
    invalid_input = KELU_ERR_INVALID_INPUT,
    truncated_escape = KELU_ERR_TRUNCATED_ESCAPE,
    invalid_utf8 = 16,  // no C status has this value
};

// "invalid input", "out of memory", ...
const char *status_text(status kind) noexcept;

// What stopped a conversion.
//   position  index of the failing element in the whole input (an escape
//             element by its first byte, a UTF-8 sequence by its lead)
//   value     code-point input: the code point; UTF-8 input: the code point
//             read (U+FFFD for invalid UTF-8); the byte encoding: the C
//             decoder's value (the byte b, or 0x1C00 + k for 0x1C k)
//   bytes     UTF-8 and encoded input: the bytes of the failing element (an
//             invalid UTF-8 piece exactly as the reader took it)
struct failure {
    enum class input : std::uint8_t { code_points, utf8, encoded };

    status kind = status::ok;
    input from = input::code_points;
    std::uint64_t position = 0;
    std::uint32_t value = 0;
    std::array<std::uint8_t, 4> byte_storage{};
    std::uint8_t byte_count = 0;

    std::span<const std::uint8_t> bytes() const noexcept {
        return {byte_storage.data(), byte_count};
    }
    friend bool operator==(const failure &, const failure &) = default;
};

// "byte offset 7: invalid UTF-8 (bytes E2 41)", "character 3: U+003F has no
// encoding" and their kin.
std::string describe(const failure &f);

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

// A value or the failure that stopped its making.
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
    T &&value() && {
        if (!has_value()) detail::raise(failure_);
        return std::move(value_);
    }
    // Unchecked: only after has_value().
    T &operator*() &noexcept { return value_; }
    const T &operator*() const &noexcept { return value_; }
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

// The most UTF-8 bytes one code point takes.
inline constexpr std::size_t max_utf8_length = 4;

// Writes the UTF-8 form of each code point to `out`, which has room for
// max_utf8_length bytes per code point; returns the bytes written. A
// surrogate or a value past U+10FFFF, which no decoded text holds, is written
// as U+FFFD.
std::size_t write_utf8(std::span<const std::uint32_t> code_points, std::uint8_t *out) noexcept;

// One code point as UTF-8.
std::string to_utf8(std::uint32_t code_point);

// A malformed piece of UTF-8 that read as U+FFFD: the index of that U+FFFD
// among the code points read, its input offset and the bytes the reader took.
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

// --- Characters as people see them -------------------------------------------

// True when the companion library was built with ICU and names characters.
bool have_character_names() noexcept;

// The character's Unicode name ("ARABIC LETTER ALEF WASLA"), or for a
// control its alias ("CHARACTER TABULATION"); empty without names or for none.
std::string character_name(std::uint32_t code_point);

// False for characters that would act on the terminal or on the text around
// them instead of showing: controls, and the format characters of
// bidirectional text and of joining.
bool shows_as_itself(std::uint32_t code_point) noexcept;

// "U+0671 'ٱ' (ARABIC LETTER ALEF WASLA)": the code point, the character
// itself unless it does not show as itself, and its name where there are names.
std::string describe_code_point(std::uint32_t code_point);

// "U+0627 'ا'" for one code point, "'...' (U+002E U+002E U+002E)" for several
// (the text itself when every one of them shows as itself), "nothing" for none.
std::string describe_text(std::span<const std::uint32_t> code_points);

// "U+0671", with at least four hex digits.
std::string code_point_label(std::uint32_t code_point);

// --- Characters the encoding lacks: the fold table and the policies ----------

// Why a fold reads the same (the fold table's reason column).
enum class fold_reason : std::uint8_t { letter, digit, punctuation, space, format, presentation };

// "letter", "digit", ...
std::string_view reason_name(fold_reason reason);

// One row of the fold table (data/fold.tsv, made into C++ at build time): a
// character the encoding lacks and what an Arabic reader reads the same.
struct fold {
    std::uint32_t from = 0;
    std::span<const std::uint32_t> to;  // possibly empty: the character is removed
    fold_reason reason = fold_reason::letter;
};

// The row for a code point, if it has one.
std::optional<fold> find_fold(std::uint32_t code_point);
// Every row, in order of code point.
std::size_t fold_count() noexcept;
fold fold_at(std::size_t index);

// What becomes of a character that has no fold (or when folding is off).
enum class fallback : std::uint8_t {
    error,    // it stays an error: the strict policy
    skip,     // it is dropped
    replace,  // it becomes the replacement character
};

struct policy {
    bool fold = false;  // apply the fold table first
    kelu::fallback fallback = kelu::fallback::error;
    std::uint32_t replacement = 0x061F;  // ARABIC QUESTION MARK; must be encodable

    bool strict() const noexcept { return !fold && fallback == kelu::fallback::error; }
};

enum class outcome : std::uint8_t { error, folded, skipped, replaced };

struct substitute {
    kelu::outcome outcome = kelu::outcome::error;
    std::span<const std::uint32_t> text;  // what goes in its place; empty unless folded or replaced
};

// The policy's answer for each code point the encoder refuses. Only
// characters are ever substituted: a U+FFFD that the UTF-8 reader made for a
// malformed piece is not a character of the text, so callers keep it an
// error and never ask for it.
class substitutions {
  public:
    explicit substitutions(const kelu::policy &p) : policy_(p) {}
    const kelu::policy &policy() const noexcept { return policy_; }

    // What to put in place of `code_point`, or outcome::error. Every code
    // point of a substitute can be encoded.
    substitute instead_of(std::uint32_t code_point) const;

  private:
    kelu::policy policy_;
};

// Where a substituted character stood: a file (an index that
// substitution_report::add_file gave) and its line and column.
struct text_place {
    std::uint32_t file = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Counts each substituted character with what it became and where it was
// first met.
class substitution_report {
  public:
    substitution_report();
    substitution_report(substitution_report &&) noexcept;
    substitution_report &operator=(substitution_report &&) noexcept;
    ~substitution_report();

    std::uint32_t add_file(std::string name);
    // Counts one substitution; `place()` gives where it stood, and is called
    // only for the first of each code point (finding places costs time).
    template <class Place>
    void note(std::uint32_t code_point, const substitute &instead, Place place) {
        note_at(code_point, instead, &place,
                [](void *p) -> text_place { return (*static_cast<Place *>(p))(); });
    }

    bool empty() const noexcept;
    std::uint64_t total() const noexcept;

    // The summary, one line per kind of character, most frequent first, at
    // most `most_kinds` of them and then a line for the rest:
    //   "folded, skipped or replaced 5 characters the encoding lacks:"
    //   "  3 times U+0671 'ٱ' (...) folded to U+0627 'ا', first at a.txt:1:1"
    std::vector<std::string> summary(std::size_t most_kinds = 20) const;

  private:
    void note_at(std::uint32_t code_point, const substitute &instead, void *place,
                 text_place (*where)(void *));

    struct tallies;
    std::unique_ptr<tallies> tallies_;
};

// Told of each substitution a policy makes, and, for code-point input, asked
// whether a U+FFFD stands for bad bytes of the text it was read from (no
// policy substitutes those). Positions count as in a failure. Its members
// must not throw.
class substitution_observer {
  public:
    virtual void substituted(std::uint64_t position, std::uint32_t code_point,
                             const substitute &instead) = 0;
    virtual bool malformed(std::uint64_t /*position*/) { return false; }

  protected:
    ~substitution_observer() = default;
};

namespace detail {

// Where output goes: append(context, data, count) adds count elements at the
// end of the caller's container. It may throw (std::bad_alloc); the library
// then reports status::no_memory.
template <class T>
struct sink {
    void *context;
    void (*append)(void *context, const T *data, std::size_t count);
};

// Room for elements that are always written before they are read: grown
// without being filled, and reused from call to call.
template <class T>
class buffer {
  public:
    T *data() noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    T &operator[](std::size_t i) noexcept { return data_[i]; }
    // Room for at least n elements; the contents are not kept.
    void grow(std::size_t n) {
        if (n <= size_) return;
        data_.reset(new T[n]);  // not filled (libc++ 14 has no make_unique_for_overwrite)
        size_ = n;
    }
    void release() noexcept {
        data_.reset();
        size_ = 0;
    }

  private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// Reused buffers of a conversion: UTF-8 pieces with their terminator (or
// UTF-8 written from decoded code points), and the code points read.
struct scratch {
    buffer<std::uint8_t> bytes;
    buffer<std::uint32_t> code_points;
};

// Where a stream stands: the input offset of the next element (of `held`'s
// first byte when bytes are held), the bytes that wait for the next chunk (a
// UTF-8 sequence that may go on, or an escape byte), and the failure that
// stopped it.
struct stream_state {
    std::uint64_t offset = 0;
    std::uint64_t values = 0;  // code points given so far (the UTF-8 reader)
    std::array<std::uint8_t, 4> held{};
    std::uint8_t held_count = 0;
    failure stopped{};
};

// The conversions, on `state` (replaced by every call's record). `final`: no
// input follows, so held bytes are judged now. `partial`: on a failure, the
// output before the failing element is appended first.
failure encode_code_points(kelu_codec &state, stream_state &stream, const std::uint32_t *input,
                           std::size_t count, bool partial, const sink<std::uint8_t> &out) noexcept;
failure encode_utf8(kelu_codec &state, scratch &work, stream_state &stream,
                    const std::uint8_t *input, std::size_t size, bool final, bool partial,
                    const sink<std::uint8_t> &out) noexcept;
failure decode(kelu_codec &state, stream_state &stream, const std::uint8_t *input, std::size_t size,
               bool final, bool partial, const sink<std::uint32_t> &out) noexcept;
failure decode_to_utf8(kelu_codec &state, scratch &work, stream_state &stream,
                       const std::uint8_t *input, std::size_t size, bool final, bool partial,
                       const sink<std::uint8_t> &out) noexcept;
// The same with a policy for each code point the encoder refuses.
failure encode_code_points_with(kelu_codec &state, stream_state &stream, const std::uint32_t *input,
                                std::size_t count, const substitutions &subs,
                                substitution_observer *observer, bool partial,
                                const sink<std::uint8_t> &out) noexcept;
failure encode_utf8_with(kelu_codec &state, scratch &work, stream_state &stream,
                         const std::uint8_t *input, std::size_t size, bool final,
                         const substitutions &subs, substitution_observer *observer, bool partial,
                         const sink<std::uint8_t> &out) noexcept;
// UTF-8 to code points exactly as get_codepoints reads them, a NUL byte
// giving the code point 0 where it stands. Fails only for want of memory.
// `malformed`, when given, receives each malformed piece.
failure read_utf8(scratch &work, stream_state &stream, const std::uint8_t *input, std::size_t size,
                  bool final, const sink<std::uint32_t> &out,
                  const sink<malformed_utf8> *malformed) noexcept;

template <class C, std::size_t Size>
concept appendable = requires(C &c) {
    typename C::value_type;
    requires std::is_integral_v<typename C::value_type> ||
        std::is_same_v<typename C::value_type, std::byte>;
    requires sizeof(typename C::value_type) == Size;
    c.size();
    c.insert(c.end(), static_cast<const typename C::value_type *>(nullptr),
             static_cast<const typename C::value_type *>(nullptr));
    c.erase(c.begin(), c.end());
};

inline const std::uint32_t *as_uint32(const char32_t *p) noexcept {
    return reinterpret_cast<const std::uint32_t *>(p);
}
inline const std::uint8_t *as_bytes(const char *p) noexcept {
    return reinterpret_cast<const std::uint8_t *>(p);
}

template <class C, class T>
sink<T> sink_for(C &container) {
    using V = typename C::value_type;
    return {&container, [](void *context, const T *data, std::size_t count) {
                C &c = *static_cast<C *>(context);
                // Same size, maybe another type (char, char32_t, std::byte):
                // the range is inserted as it is, which the standard library
                // does with one memmove for these trivially copyable types.
                const V *first = reinterpret_cast<const V *>(data);
                c.insert(c.end(), first, first + count);
            }};
}

inline sink<malformed_utf8> malformed_sink(std::vector<malformed_utf8> &pieces) {
    return {&pieces, [](void *context, const malformed_utf8 *data, std::size_t count) {
                auto &v = *static_cast<std::vector<malformed_utf8> *>(context);
                v.insert(v.end(), data, data + count);
            }};
}

// Runs one whole-text conversion into `out`, restoring its size on failure.
template <class C, class Run>
result<void> append_whole(C &out, Run run) {
    const std::size_t old = out.size();
    const failure f = run();
    if (f.kind == status::ok) return {};
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(old), out.end());
    return f;
}

}  // namespace detail

template <class C>
concept byte_container = detail::appendable<C, 1>;
template <class C>
concept code_point_container = detail::appendable<C, 4>;

// Owns one codec record: move-only, closed on destruction. The working
// buffer stays inside; conversions copy their output out of it.
class codec {
  public:
    codec() noexcept = default;
    codec(codec &&other) noexcept
        : state_(std::exchange(other.state_, kelu_codec_init())), work_(std::move(other.work_)) {}
    codec &operator=(codec &&other) noexcept {
        if (this != &other) {
            kelu_codec_close(&state_);
            state_ = std::exchange(other.state_, kelu_codec_init());
            work_ = std::move(other.work_);
        }
        return *this;
    }
    codec(const codec &) = delete;
    codec &operator=(const codec &) = delete;
    ~codec() { kelu_codec_close(&state_); }

    // Releases the working buffer (and the room UTF-8 calls keep) now; the
    // codec stays usable.
    void close() noexcept {
        kelu_codec_close(&state_);
        work_.bytes.release();
        work_.code_points.release();
    }
    // Size of the working buffer in bytes (0 when it holds none).
    std::uint64_t capacity() const noexcept { return state_.capacity; }

    // Code points to the byte encoding, appended to `out`.
    template <byte_container C>
    result<void> encode(std::u32string_view text, C &out) {
        return detail::append_whole(out, [&] {
            detail::stream_state stream;
            return detail::encode_code_points(state_, stream, detail::as_uint32(text.data()),
                                              text.size(), false,
                                              detail::sink_for<C, std::uint8_t>(out));
        });
    }
    result<std::vector<std::uint8_t>> encode(std::u32string_view text) {
        return whole<std::vector<std::uint8_t>>([&](auto &out) { return encode(text, out); });
    }

    // UTF-8 (any bytes; a NUL is the code point 0, which has no encoding) to
    // the byte encoding, appended to `out`. A malformed piece fails with
    // status::invalid_utf8 and its bytes.
    template <byte_container C>
    result<void> encode_utf8(std::string_view utf8, C &out) {
        return detail::append_whole(out, [&] {
            detail::stream_state stream;
            return detail::encode_utf8(state_, work_, stream, detail::as_bytes(utf8.data()),
                                       utf8.size(), true, false,
                                       detail::sink_for<C, std::uint8_t>(out));
        });
    }
    result<std::vector<std::uint8_t>> encode_utf8(std::string_view utf8) {
        return whole<std::vector<std::uint8_t>>([&](auto &out) { return encode_utf8(utf8, out); });
    }

    // The same with a policy: each character the encoder refuses becomes
    // what `subs` gives for it (the observer is told), and the first that
    // the policy keeps an error fails as above. Invalid UTF-8 always fails.
    template <byte_container C>
    result<void> encode(std::u32string_view text, C &out, const substitutions &subs,
                        substitution_observer *observer = nullptr) {
        return detail::append_whole(out, [&] {
            detail::stream_state stream;
            return detail::encode_code_points_with(state_, stream, detail::as_uint32(text.data()),
                                                   text.size(), subs, observer, false,
                                                   detail::sink_for<C, std::uint8_t>(out));
        });
    }
    result<std::vector<std::uint8_t>> encode(std::u32string_view text, const substitutions &subs,
                                             substitution_observer *observer = nullptr) {
        return whole<std::vector<std::uint8_t>>(
            [&](auto &out) { return encode(text, out, subs, observer); });
    }
    template <byte_container C>
    result<void> encode_utf8(std::string_view utf8, C &out, const substitutions &subs,
                             substitution_observer *observer = nullptr) {
        return detail::append_whole(out, [&] {
            detail::stream_state stream;
            return detail::encode_utf8_with(state_, work_, stream, detail::as_bytes(utf8.data()),
                                            utf8.size(), true, subs, observer, false,
                                            detail::sink_for<C, std::uint8_t>(out));
        });
    }
    result<std::vector<std::uint8_t>> encode_utf8(std::string_view utf8, const substitutions &subs,
                                                  substitution_observer *observer = nullptr) {
        return whole<std::vector<std::uint8_t>>(
            [&](auto &out) { return encode_utf8(utf8, out, subs, observer); });
    }

    // The byte encoding to code points, appended to `out`.
    template <code_point_container C>
    result<void> decode(std::span<const std::uint8_t> encoded, C &out) {
        return detail::append_whole(out, [&] {
            detail::stream_state stream;
            return detail::decode(state_, stream, encoded.data(), encoded.size(), true, false,
                                  detail::sink_for<C, std::uint32_t>(out));
        });
    }
    result<std::u32string> decode(std::span<const std::uint8_t> encoded) {
        return whole<std::u32string>([&](auto &out) { return decode(encoded, out); });
    }

    // The byte encoding to UTF-8, appended to `out`.
    template <byte_container C>
    result<void> decode_to_utf8(std::span<const std::uint8_t> encoded, C &out) {
        return detail::append_whole(out, [&] {
            detail::stream_state stream;
            return detail::decode_to_utf8(state_, work_, stream, encoded.data(), encoded.size(),
                                          true, false, detail::sink_for<C, std::uint8_t>(out));
        });
    }
    result<std::string> decode_to_utf8(std::span<const std::uint8_t> encoded) {
        return whole<std::string>([&](auto &out) { return decode_to_utf8(encoded, out); });
    }

  private:
    friend class encoder;
    friend class utf8_encoder;
    friend class decoder;

    template <class Out, class Append>
    static result<Out> whole(Append append) {
        Out out;
        if (result<void> r = append(out); !r) return r.error();
        return out;
    }

    kelu_codec state_ = kelu_codec_init();
    detail::scratch work_;
};

// Code points arriving in chunks, to the byte encoding. Positions count from
// the first chunk. After a failure every call reports that failure again.
class encoder {
  public:
    template <byte_container C>
    result<void> encode(std::u32string_view chunk, C &out) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f =
            detail::encode_code_points(codec_.state_, stream_, detail::as_uint32(chunk.data()),
                                       chunk.size(), true, detail::sink_for<C, std::uint8_t>(out));
        if (f.kind == status::ok) return {};
        return f;
    }
    // The same with a policy (see codec::encode).
    template <byte_container C>
    result<void> encode(std::u32string_view chunk, C &out, const substitutions &subs,
                        substitution_observer *observer = nullptr) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f = detail::encode_code_points_with(
            codec_.state_, stream_, detail::as_uint32(chunk.data()), chunk.size(), subs, observer,
            true, detail::sink_for<C, std::uint8_t>(out));
        if (f.kind == status::ok) return {};
        return f;
    }
    // Characters taken so far.
    std::uint64_t position() const noexcept { return stream_.offset; }

  private:
    codec codec_;
    detail::stream_state stream_;
};

// UTF-8 arriving in chunks, to the byte encoding. A sequence split between
// chunks waits for the rest; finish() reports one left incomplete at the end.
class utf8_encoder {
  public:
    template <byte_container C>
    result<void> encode(std::string_view chunk, C &out) {
        return run(chunk, false, out);
    }
    // The same with a policy (see codec::encode_utf8).
    template <byte_container C>
    result<void> encode(std::string_view chunk, C &out, const substitutions &subs,
                        substitution_observer *observer = nullptr) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f = detail::encode_utf8_with(
            codec_.state_, work_, stream_, detail::as_bytes(chunk.data()), chunk.size(), false,
            subs, observer, true, detail::sink_for<C, std::uint8_t>(out));
        if (f.kind == status::ok) return {};
        return f;
    }
    // The end of the input: bytes still held are an incomplete sequence.
    result<void> finish() {
        std::vector<std::uint8_t> none;
        return run({}, true, none);
    }
    // Input bytes taken so far, held bytes not counted.
    std::uint64_t position() const noexcept { return stream_.offset; }

  private:
    template <class C>
    result<void> run(std::string_view chunk, bool final, C &out) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f =
            detail::encode_utf8(codec_.state_, work_, stream_, detail::as_bytes(chunk.data()),
                                chunk.size(), final, true, detail::sink_for<C, std::uint8_t>(out));
        if (f.kind == status::ok) return {};
        return f;
    }

    codec codec_;
    detail::scratch work_;
    detail::stream_state stream_;
};

// The byte encoding arriving in chunks, to code points or to UTF-8 (in any
// mix). An escape byte that ends a chunk waits for its index byte; finish()
// reports one left at the end.
class decoder {
  public:
    template <code_point_container C>
    result<void> decode(std::span<const std::uint8_t> chunk, C &out) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f = detail::decode(codec_.state_, stream_, chunk.data(), chunk.size(), false,
                                         true, detail::sink_for<C, std::uint32_t>(out));
        if (f.kind == status::ok) return {};
        return f;
    }
    template <byte_container C>
    result<void> decode_to_utf8(std::span<const std::uint8_t> chunk, C &out) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f =
            detail::decode_to_utf8(codec_.state_, work_, stream_, chunk.data(), chunk.size(), false,
                                   true, detail::sink_for<C, std::uint8_t>(out));
        if (f.kind == status::ok) return {};
        return f;
    }
    // The end of the input: a held escape byte has lost its index.
    result<void> finish() {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        std::u32string none;
        const failure f = detail::decode(codec_.state_, stream_, nullptr, 0, true, true,
                                         detail::sink_for<std::u32string, std::uint32_t>(none));
        if (f.kind == status::ok) return {};
        return f;
    }
    // Input bytes taken so far, a held escape byte not counted.
    std::uint64_t position() const noexcept { return stream_.offset; }

  private:
    codec codec_;
    detail::scratch work_;
    detail::stream_state stream_;
};

// UTF-8 arriving in chunks, to code points exactly as get_codepoints reads
// the whole input, each NUL byte giving the code point 0 in its place (the C
// reader would stop there). Never fails but for want of memory.
class utf8_reader {
  public:
    template <code_point_container C>
    result<void> read(std::string_view chunk, C &out) {
        return run(chunk, false, out, nullptr);
    }
    // The same, and each malformed piece appended to `malformed`, which tells
    // a U+FFFD of bad bytes from one the text holds.
    template <code_point_container C>
    result<void> read(std::string_view chunk, C &out, std::vector<malformed_utf8> &malformed) {
        const auto pieces = detail::malformed_sink(malformed);
        return run(chunk, false, out, &pieces);
    }
    // The end of the input: held bytes become the U+FFFD of a sequence cut off.
    template <code_point_container C>
    result<void> finish(C &out) {
        return run({}, true, out, nullptr);
    }
    template <code_point_container C>
    result<void> finish(C &out, std::vector<malformed_utf8> &malformed) {
        const auto pieces = detail::malformed_sink(malformed);
        return run({}, true, out, &pieces);
    }
    // Input bytes taken so far, held bytes not counted.
    std::uint64_t position() const noexcept { return stream_.offset; }

  private:
    template <class C>
    result<void> run(std::string_view chunk, bool final, C &out,
                     const detail::sink<malformed_utf8> *malformed) {
        if (stream_.stopped.kind != status::ok) return stream_.stopped;
        const failure f =
            detail::read_utf8(work_, stream_, detail::as_bytes(chunk.data()), chunk.size(), final,
                              detail::sink_for<C, std::uint32_t>(out), malformed);
        if (f.kind == status::ok) return {};
        return f;
    }

    detail::scratch work_;
    detail::stream_state stream_;
};

}  // namespace kelu

#endif  // KELU_FRONTEND_HPP
