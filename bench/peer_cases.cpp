// ICU and iconv converting the corpora's chunks: UTF-8 to code points, and
// windows-1256 to and from UTF-16 or UTF-32, each checked once against the
// set-up's own reading before it is timed.
#include "peer_cases.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "passes.hpp"
#include "peers.hpp"

namespace kelu::bench {
namespace {

#if defined(KELU_BENCH_ICU)
// Decodes each chunk inline with ICU's macro, with no converter object. The output buffer is
// allocated before run_passes, so the timed loop holds only decoding and stores.
void icu_u8_next(benchmark::State &state, const text_corpus *corpus) {
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    run_passes(state, *corpus, corpus->utf8_bytes, corpus->code_points,
               [&](const text_chunk &chunk) {
                   const auto *s = reinterpret_cast<const std::uint8_t *>(chunk.utf8.data());
                   const auto length = static_cast<std::int32_t>(chunk.utf8.size());
                   std::uint32_t *o = out.data();
                   for (std::int32_t i = 0; i < length;) {
                       UChar32 c;
                       // The macro moves i past the whole sequence itself, which is why the for
                       // has no increment. The bytes D9 85 move it by 2 and give U+0645. An
                       // ill-formed sequence sets c negative, and the next line stores U+FFFD in
                       // its place.
                       U8_NEXT(s, i, length, c);
                       *o++ = c < 0 ? 0xFFFD : static_cast<std::uint32_t>(c);
                   }
                   // The end pointer and the memory clobber together make the stores into out
                   // count as used. Without them the compiler could drop the decoding.
                   benchmark::DoNotOptimize(o);
                   benchmark::ClobberMemory();
               });
}

// Times ICU's converter API on the same UTF-8. Its output is UTF-16, so the buffer is sized by
// another rule than in the code point cases.
void icu_utf8_to_uchars(benchmark::State &state, const text_corpus *corpus) {
    icu_converter utf8("UTF-8");
    std::size_t largest = 0;
    // Bytes bound the UTF-16 length: a sequence of 1 to 3 bytes gives one unit and one of 4 bytes
    // gives two. A count of code points would be too small, since a single emoji needs two units.
    // The extra element below leaves room for the terminating NUL.
    for (const text_chunk &chunk : corpus->chunks) largest = std::max(largest, chunk.utf8.size());
    std::vector<UChar> out(largest + 1);
    run_passes(
        state, *corpus, corpus->utf8_bytes, corpus->code_points, [&](const text_chunk &chunk) {
            // Set afresh for each call, because an ICU function returns at once when it is handed
            // a code that already holds a failure.
            UErrorCode error = U_ZERO_ERROR;
            benchmark::DoNotOptimize(
                ucnv_toUChars(utf8.get(), out.data(), static_cast<int32_t>(out.size()),
                              chunk.utf8.data(), static_cast<int32_t>(chunk.utf8.size()), &error));
            benchmark::ClobberMemory();
        });
}

// Decodes every chunk once untimed and compares it with peer_utf16, then times the same calls on
// the same converter. One unit per byte is enough room, as windows-1256 is a single-byte page
// within the BMP.
void icu_code_page_to_utf16(benchmark::State &state, const text_corpus *corpus) {
    icu_converter cp1256("windows-1256");
    std::vector<UChar> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(cp1256.get(), out.data(), static_cast<int32_t>(out.size()),
                                        reinterpret_cast<const char *>(chunk.code_page.data()),
                                        static_cast<int32_t>(chunk.code_page.size()), &error);
        // The failure test has to come first: on overflow ICU returns the length it needed, and
        // out.begin() + n could then lie past the buffer. The four-iterator equal also rejects a
        // differing length.
        if (U_FAILURE(error) || !std::equal(chunk.peer_utf16.begin(), chunk.peer_utf16.end(),
                                            out.begin(), out.begin() + n)) {
            // Returning here keeps the timed loop from running, so a differing mapping is reported
            // as an error and not as a speed.
            state.SkipWithError("ICU's windows-1256 gives other characters");
            return;
        }
        characters += chunk.peer_utf16.size();
    }
    run_passes(state, *corpus, corpus->code_page_bytes, characters, [&](const text_chunk &chunk) {
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(
            ucnv_toUChars(cp1256.get(), out.data(), static_cast<int32_t>(out.size()),
                          reinterpret_cast<const char *>(chunk.code_page.data()),
                          static_cast<int32_t>(chunk.code_page.size()), &error));
        benchmark::ClobberMemory();
    });
}

// The reverse direction, with the same untimed comparison first, here against the chunk's
// code_page bytes.
void icu_utf16_to_code_page(benchmark::State &state, const text_corpus *corpus) {
    icu_converter cp1256("windows-1256");
    std::vector<char> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0, bytes = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(cp1256.get(), out.data(),
                                          static_cast<int32_t>(out.size()), chunk.peer_utf16.data(),
                                          static_cast<int32_t>(chunk.peer_utf16.size()), &error);
        // The length is compared before memcmp, so only bytes that this call wrote are compared.
        if (U_FAILURE(error) || static_cast<std::size_t>(n) != chunk.code_page.size() ||
            std::memcmp(out.data(), chunk.code_page.data(), chunk.code_page.size()) != 0) {
            state.SkipWithError("ICU's windows-1256 gives other bytes");
            return;
        }
        characters += chunk.peer_utf16.size();
        // Throughput counts input, and a UTF-16 unit is 2 bytes: 1000 units add 2000 bytes but
        // 1000 characters.
        bytes += 2 * chunk.peer_utf16.size();
    }
    run_passes(state, *corpus, bytes, characters, [&](const text_chunk &chunk) {
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(ucnv_fromUChars(
            cp1256.get(), out.data(), static_cast<int32_t>(out.size()), chunk.peer_utf16.data(),
            static_cast<int32_t>(chunk.peer_utf16.size()), &error));
        benchmark::ClobberMemory();
    });
}
#endif

#if defined(KELU_BENCH_ICONV)
// Writes one 32-bit value per code point. Naming the byte order in UTF-32LE keeps a byte order
// mark out of the output.
void iconv_utf8_to_utf32(benchmark::State &state, const text_corpus *corpus) {
    iconv_converter cd("UTF-32LE", "UTF-8");
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    run_passes(
        state, *corpus, corpus->utf8_bytes, corpus->code_points, [&](const text_chunk &chunk) {
            // convert takes its capacity in bytes, hence the factor 4: 101 elements are 404 bytes.
            benchmark::DoNotOptimize(
                cd.convert(chunk.utf8.data(), chunk.utf8.size(), out.data(), 4 * out.size()));
            benchmark::ClobberMemory();
        });
}

void iconv_code_page_to_utf32(benchmark::State &state, const text_corpus *corpus) {
    iconv_converter cd("UTF-32LE", "CP1256");
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        const auto n =
            cd.convert(chunk.code_page.data(), chunk.code_page.size(), out.data(), 4 * out.size());
        // n is in bytes, so 250 characters must give 1000, and the -1 of a stopped conversion
        // never matches. This test guards the three-iterator equal, which doesn't check the length
        // of out.
        if (n != static_cast<std::ptrdiff_t>(4 * chunk.peer_utf32.size()) ||
            !std::equal(chunk.peer_utf32.begin(), chunk.peer_utf32.end(), out.begin())) {
            state.SkipWithError("iconv's CP1256 gives other characters");
            return;
        }
        characters += chunk.peer_utf32.size();
    }
    run_passes(state, *corpus, corpus->code_page_bytes, characters, [&](const text_chunk &chunk) {
        benchmark::DoNotOptimize(
            cd.convert(chunk.code_page.data(), chunk.code_page.size(), out.data(), 4 * out.size()));
        benchmark::ClobberMemory();
    });
}

void iconv_utf32_to_code_page(benchmark::State &state, const text_corpus *corpus) {
    iconv_converter cd("CP1256", "UTF-32LE");
    std::vector<std::uint8_t> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        const auto n = cd.convert(chunk.peer_utf32.data(), 4 * chunk.peer_utf32.size(), out.data(),
                                  out.size());
        // Here the output has one byte per character, so n compares with the size of code_page
        // directly.
        if (n != static_cast<std::ptrdiff_t>(chunk.code_page.size()) ||
            !std::equal(chunk.code_page.begin(), chunk.code_page.end(), out.begin())) {
            state.SkipWithError("iconv's CP1256 gives other bytes");
            return;
        }
        characters += chunk.peer_utf32.size();
    }
    // The input is UTF-32, so its bytes are 4 per character, against 2 in ICU's encode case.
    // Characters per second is the figure that compares across the two.
    run_passes(state, *corpus, 4 * characters, characters, [&](const text_chunk &chunk) {
        benchmark::DoNotOptimize(cd.convert(chunk.peer_utf32.data(), 4 * chunk.peer_utf32.size(),
                                            out.data(), out.size()));
        benchmark::ClobberMemory();
    });
}
#endif

}  // namespace

// Appends to notes and keeps what is there. With both peers built in, the body is empty and the
// parameter unused.
void note_absent_peers([[maybe_unused]] std::vector<std::string> &notes) {
#if !defined(KELU_BENCH_ICU)
    notes.push_back("built without ICU: no ICU contenders");
#endif
#if !defined(KELU_BENCH_ICONV)
    notes.push_back("built without iconv: no iconv contenders");
#endif
}

// Building the table opens converters for each of the 256 byte values, so keep the returned test
// instead of calling this again for each character.
code_page_test peer_code_page() {
    auto round_trips = code_page_round_trips();
    if (round_trips.empty()) return {};
    // The lambda owns the table, so the test stays valid after this function returns. For a code
    // point that is not in the table it returns false and leaves *b unwritten.
    return [round_trips = std::move(round_trips)](std::uint32_t c, std::uint8_t *b) {
        const auto it = round_trips.find(c);
        if (it == round_trips.end()) return false;
        *b = it->second;
        return true;
    };
}

// The corpus pointer is stored with each case and read only when the benchmarks run, so the corpus
// must outlive that run.
void register_utf8_peers([[maybe_unused]] const std::string &prefix,
                         [[maybe_unused]] const text_corpus *corpus) {
#if defined(KELU_BENCH_ICU)
    benchmark::RegisterBenchmark((prefix + "icu_U8_NEXT").c_str(), icu_u8_next, corpus);
    benchmark::RegisterBenchmark((prefix + "icu_ucnv_toUChars").c_str(), icu_utf8_to_uchars,
                                 corpus);
#endif
#if defined(KELU_BENCH_ICONV)
    benchmark::RegisterBenchmark((prefix + "iconv").c_str(), iconv_utf8_to_utf32, corpus);
#endif
}

void register_decode_peers([[maybe_unused]] const std::string &prefix, const text_corpus *corpus) {
    // Without windows-1256 bytes there is nothing to convert, and the cases would time empty work.
    if (corpus->code_page_bytes == 0) return;
#if defined(KELU_BENCH_ICU)
    benchmark::RegisterBenchmark((prefix + "icu_windows-1256").c_str(), icu_code_page_to_utf16,
                                 corpus);
#endif
#if defined(KELU_BENCH_ICONV)
    benchmark::RegisterBenchmark((prefix + "iconv_CP1256").c_str(), iconv_code_page_to_utf32,
                                 corpus);
#endif
}

// The case names equal those of register_decode_peers, so the two need different prefixes for
// their results to be told apart.
void register_encode_peers([[maybe_unused]] const std::string &prefix, const text_corpus *corpus) {
    if (corpus->code_page_bytes == 0) return;
#if defined(KELU_BENCH_ICU)
    benchmark::RegisterBenchmark((prefix + "icu_windows-1256").c_str(), icu_utf16_to_code_page,
                                 corpus);
#endif
#if defined(KELU_BENCH_ICONV)
    benchmark::RegisterBenchmark((prefix + "iconv_CP1256").c_str(), iconv_utf32_to_code_page,
                                 corpus);
#endif
}

}  // namespace kelu::bench
