// kelu_text from 1, 2, 4 and 8 threads side by side: each thread converts
// its own 64 KiB texts (Arabic prose as UTF-8 and its encoding) through the
// whole-text library, into buffers of its own. The rate per thread count is
// the scaling; N threads should give at least 0.8 x N times one thread's
// rate up to the machine's core count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "kelu_text.h"

namespace {

constexpr std::size_t text_bytes = 64 * 1024;

const std::string &prose() {
    static const std::string text = kelu::bench::arabic_prose(text_bytes, 24);
    return text;
}

const std::vector<std::uint8_t> &encoded() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::uint8_t *out = nullptr;
        std::size_t n = 0;
        kelu_text_encode(prose().data(), prose().size(), KELU_TEXT_UTF8, nullptr, &out, &n,
                         nullptr);
        std::vector<std::uint8_t> v(out, out + n);
        kelu_text_free(out);
        return v;
    }();
    return bytes;
}

void encode_utf8(benchmark::State &state) {
    const std::string &text = prose();
    std::vector<std::uint8_t> out(
        kelu_text_max_encoded_length(text.size(), KELU_TEXT_UTF8, nullptr));
    for (auto _ : state) {
        std::size_t read = 0, written = 0;
        const std::int32_t status =
            kelu_text_encode_into(text.data(), text.size(), KELU_TEXT_UTF8, nullptr, 0, out.data(),
                                  out.size(), &read, &written, nullptr);
        if (status != KELU_TEXT_OK) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void decode_utf8(benchmark::State &state) {
    const std::vector<std::uint8_t> &bytes = encoded();
    std::vector<std::uint8_t> out(
        kelu_text_max_decoded_length(bytes.size(), KELU_TEXT_UTF8, KELU_TEXT_DECODE_STRICT));
    for (auto _ : state) {
        std::size_t read = 0, written = 0;
        const std::int32_t status = kelu_text_decode_into(
            bytes.data(), bytes.size(), KELU_TEXT_UTF8, KELU_TEXT_DECODE_STRICT, 0, out.data(),
            out.size(), &read, &written, nullptr);
        if (status != KELU_TEXT_OK) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(written);
    }
    // The UTF-8 text's bytes, as for encoding: the rates compare.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * prose().size()));
}

void encode_utf8_fold(benchmark::State &state) {
    const std::string &text = prose();
    kelu_text_policy policy{};
    policy.fold = 1;
    policy.fallback = KELU_TEXT_FALLBACK_REPLACE;
    std::uint8_t *out = nullptr;
    for (auto _ : state) {
        std::size_t n = 0;
        if (kelu_text_encode(text.data(), text.size(), KELU_TEXT_UTF8, &policy, &out, &n,
                             nullptr) != KELU_TEXT_OK)
            state.SkipWithError("encode failed");
        kelu_text_free(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Wall time: the rate of all threads together.
BENCHMARK(encode_utf8)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(decode_utf8)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(encode_utf8_fold)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
