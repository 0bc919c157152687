// What the conversions share: where one stopped, how far it got, and where
// its output goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frontend/kelu_frontend.hpp"
#include "kelu_text.h"
#include "records.hpp"

namespace kelu::text {

// Why and where a conversion stopped, before it becomes a kelu_text_failure.
struct stop {
    std::int32_t status = KELU_TEXT_OK;
    std::uint32_t value = 0;
    std::uint64_t position = 0;
    std::uint64_t index = 0;
    std::uint64_t end = 0;
    std::uint64_t end_index = 0;
    std::uint8_t bytes[4] = {};
    std::uint8_t byte_count = 0;
    bool encoded = false;  // the input was the byte encoding (a decoder's value)
    std::int32_t form = KELU_TEXT_UTF32;
};

// How far a call got: input units read, elements read (code points, or
// elements of the byte encoding), output units written.
struct progress {
    std::size_t read = 0;
    std::uint64_t elements = 0;
    std::size_t written = 0;
};

// Where the input stands in the whole text (a handle's earlier calls).
struct origin {
    std::uint64_t position = 0;
    std::uint64_t index = 0;
};

// Output of `unit`-byte units: at most `capacity` of them into `data`, or,
// when counting, none written and no bound.
class output {
  public:
    output(void *data, std::size_t capacity, std::size_t unit, bool counting) noexcept
        : data_(static_cast<std::uint8_t *>(data)),
          capacity_(capacity),
          unit_(unit),
          counting_(counting) {}

    std::size_t room() const noexcept {
        return counting_ ? static_cast<std::size_t>(-1) : capacity_ - written_;
    }
    std::size_t written() const noexcept { return written_; }
    bool counting() const noexcept { return counting_; }
    // Where the next unit goes (null when counting).
    std::uint8_t *next() const noexcept { return counting_ ? nullptr : data_ + written_ * unit_; }
    // Units made at next() (or counted).
    void advance(std::size_t units) noexcept { written_ += units; }
    void put(const void *units, std::size_t count) noexcept {
        if (!counting_ && count > 0) std::memcpy(next(), units, count * unit_);
        written_ += count;
    }

  private:
    std::uint8_t *data_;
    std::size_t capacity_;
    std::size_t unit_;
    bool counting_;
    std::size_t written_ = 0;
};

// An encode policy as checked: the front end's substitutions and the observer.
struct encode_policy {
    kelu::substitutions subs{kelu::policy{}};
    kelu_text_observer observer = nullptr;
    void *context = nullptr;
    bool strict = true;
};

// The encoding: `text` of `length` units of `form` into `out`. `more`: the
// input goes on, so an element that may continue stays unread. Returns the
// status; `done` says how far it got and `stopped` why it stopped.
std::int32_t encode(record &r, const void *text, std::size_t length, std::int32_t form,
                    const encode_policy &policy, bool more, bool notify, origin from, output &out,
                    progress &done, stop &stopped) noexcept;

// The decoding: bytes of the byte encoding into `out` in `form`.
std::int32_t decode(record &r, const std::uint8_t *bytes, std::size_t length, std::int32_t form,
                    bool replace, bool more, origin from, output &out, progress &done,
                    stop &stopped) noexcept;

// UTF-8 read by get_codepoints' rule into code points.
std::int32_t read_utf8(record &r, const std::uint8_t *bytes, std::size_t length, bool more,
                       output &out, progress &done, kelu_text_malformed_fn on_malformed,
                       void *context) noexcept;

}  // namespace kelu::text
