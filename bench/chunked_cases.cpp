// The library's conversions chunk by chunk: get_codepoints, kelu_decode and
// kelu_encode beside the peers' and a memcpy of the same output as the
// floor, and the same three and the front end's UTF-8 writer once per vector
// level. Each case checks its output once against the set-up's before it is
// timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cases.hpp"
#include "frontend/utf8_writer.hpp"
#include "kelu_codec.h"
#include "passes.hpp"
#include "peer_cases.hpp"
#include "platform/simd_level.hpp"

namespace kelu::bench {
namespace {

// Copies `bytes_of(chunk)` bytes per chunk: the floor under every conversion
// that writes that much.
template <class BytesOf>
void copy_floor(benchmark::State &state, const text_corpus &corpus, std::size_t characters,
                BytesOf bytes_of) {
    // `largest` sizes the one buffer that serves all chunks, and `total` is the byte count of one
    // pass over the corpus.
    std::size_t largest = 0, total = 0;
    for (const text_chunk &chunk : corpus.chunks) {
        largest = std::max(largest, bytes_of(chunk));
        total += bytes_of(chunk);
    }
    // Both ends in one block, half a page apart beyond the copy's length:
    // two blocks side by side from the heap may lie a few bytes more than a
    // whole number of pages apart, where some processors copy ten times
    // slower, which would make the floor no floor.
    constexpr std::size_t page = 4096;
    // For a largest chunk of 10000 bytes this is (10000 + 4096) / 4096 = 3 pages plus 2048, so
    // 14336. The target then starts 4336 bytes past the end of the source. The ranges never
    // overlap, as memcpy requires, and the distance is always half a page off a whole number of
    // pages.
    const std::size_t distance = (largest + page) / page * page + page / 2;
    // Filling the vector writes to every byte, so its pages are already touched before the first
    // timed copy.
    std::vector<std::uint8_t> buffer(distance + largest + 1, 0x5A);
    const std::uint8_t *from = buffer.data();
    std::uint8_t *to = buffer.data() + distance;
    run_passes(state, corpus, total, characters, [&](const text_chunk &chunk) {
        std::memcpy(to, from, bytes_of(chunk));
        benchmark::ClobberMemory();
    });
}

// --- UTF-8 to code points --------------------------------------------------

void kelu_get_codepoints(benchmark::State &state, const text_corpus *corpus,
                         const codec_calls &kelu) {
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    for (const text_chunk &chunk : corpus->chunks) {
        // The call gets no source length, only the pointer from c_str(), so the end of the chunk
        // has to be found from its terminating NUL. The output size is passed in elements, not
        // bytes.
        const std::uint64_t n = kelu.read_utf8(chunk.utf8.c_str(), out.data(), out.size());
        // The count is compared first. `out` is shared by all chunks, so after a short result its
        // tail would still hold code points of an earlier chunk, and std::equal would be reading
        // those.
        if (n != chunk.code_points.size() ||
            !std::equal(chunk.code_points.begin(), chunk.code_points.end(), out.begin())) {
            state.SkipWithError("get_codepoints differs from the set-up's reading");
            return;
        }
    }
    // The byte total given for a conversion is that of its input: UTF-8 here, encoded bytes for
    // decoding, four bytes per code point for encoding. The memcpy floor gives the bytes it
    // copies, which is the output's size, so compare a conversion with its floor by characters.
    run_passes(
        state, *corpus, corpus->utf8_bytes, corpus->code_points, [&](const text_chunk &chunk) {
            benchmark::DoNotOptimize(kelu.read_utf8(chunk.utf8.c_str(), out.data(), out.size()));
            benchmark::ClobberMemory();
        });
}

// --- The byte encoding -------------------------------------------------------

void kelu_decode_bench(benchmark::State &state, const text_corpus *corpus,
                       const codec_calls &kelu) {
    kelu_codec record = kelu.init();
    for (const text_chunk &chunk : corpus->chunks) {
        std::uint32_t *out = nullptr;
        std::uint64_t n = 0;
        // The record goes in by value and the updated one comes back, so the result has to replace
        // `record` every time. The output pointer is set by the call and is not released here;
        // close(&record) is the only release in this function, and the failure path needs it too.
        record = kelu.decode(record, chunk.kelu.data(), chunk.kelu.size(), &out, &n);
        // The order of the tests matters: `out` starts as null and is read only once the status is
        // good and the count matches. A chunk with nothing encodable compares an empty range and
        // passes without touching `out`. The expected text is kelu_code_points, which lacks the
        // characters that have no encoding.
        if (record.status != KELU_OK || n != chunk.kelu_code_points.size() ||
            !std::equal(chunk.kelu_code_points.begin(), chunk.kelu_code_points.end(), out)) {
            state.SkipWithError("kelu_decode differs from the set-up's encoding");
            kelu.close(&record);
            return;
        }
    }
    // The lambda captures `record` by reference, so each call continues from the record the
    // previous one returned, and the close after the passes gets the latest one.
    run_passes(state, *corpus, corpus->kelu_bytes, corpus->kelu_code_points,
               [&](const text_chunk &chunk) {
                   std::uint32_t *out;
                   std::uint64_t n;
                   record = kelu.decode(record, chunk.kelu.data(), chunk.kelu.size(), &out, &n);
                   benchmark::DoNotOptimize(out);
                   benchmark::ClobberMemory();
               });
    kelu.close(&record);
}

void kelu_encode_bench(benchmark::State &state, const text_corpus *corpus,
                       const codec_calls &kelu) {
    kelu_codec record = kelu.init();
    for (const text_chunk &chunk : corpus->chunks) {
        std::uint8_t *out = nullptr;
        std::uint64_t n = 0;
        record = kelu.encode(record, chunk.kelu_code_points.data(), chunk.kelu_code_points.size(),
                             &out, &n);
        // The same order as in kelu_decode_bench: status, then length, then contents, so that
        // `out` is not read after a failed call.
        if (record.status != KELU_OK || n != chunk.kelu.size() ||
            !std::equal(chunk.kelu.begin(), chunk.kelu.end(), out)) {
            state.SkipWithError("kelu_encode differs from the set-up's encoding");
            kelu.close(&record);
            return;
        }
    }
    // Encoding reads 32-bit code points, so its input is four bytes for each of them, whatever the
    // length of the encoded result.
    run_passes(state, *corpus, 4 * corpus->kelu_code_points, corpus->kelu_code_points,
               [&](const text_chunk &chunk) {
                   std::uint8_t *out;
                   std::uint64_t n;
                   record = kelu.encode(record, chunk.kelu_code_points.data(),
                                        chunk.kelu_code_points.size(), &out, &n);
                   benchmark::DoNotOptimize(out);
                   benchmark::ClobberMemory();
               });
    kelu.close(&record);
}

// The front end's UTF-8 writer at one vector level (its own kernels, in this
// program): the decoded text's code points to UTF-8.
void write_utf8_bench(benchmark::State &state, const text_corpus *corpus,
                      kelu::detail::simd_level level) {
    // The writer is given no buffer size, so the buffer has to hold the worst case: UTF-8 takes at
    // most four bytes per code point. A largest chunk of 32768 code points gives 131072 bytes and
    // 64 spare.
    std::vector<std::uint8_t> out(4 * corpus->largest_chunk_code_points + 64);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        characters += chunk.code_points.size();
        const std::size_t n = kelu::frontend::write_utf8_at(level, chunk.code_points, out.data());
        if (n != chunk.utf8.size() ||
            !std::equal(out.begin(), out.begin() + n, chunk.utf8.begin(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
            state.SkipWithError("write_utf8 differs from the corpus's UTF-8");
            return;
        }
    }
    run_passes(state, *corpus, 4 * characters, characters, [&](const text_chunk &chunk) {
        benchmark::DoNotOptimize(
            kelu::frontend::write_utf8_at(level, chunk.code_points, out.data()));
        benchmark::ClobberMemory();
    });
}

}  // namespace

// This only registers; the cases run later and keep a pointer to their corpus. The vector must
// therefore outlive the run and must not grow or be moved from after this call. Within a group the
// order is the library, the peers, then the floor.
void register_chunked(const std::vector<text_corpus> &corpora) {
    for (const text_corpus &corpus : corpora) {
        const text_corpus *c = &corpus;
        const std::string u = "utf8/" + corpus.name + "/";
        const std::string d = "decode/" + corpus.name + "/";
        const std::string e = "encode/" + corpus.name + "/";
        benchmark::RegisterBenchmark((u + "kelu_get_codepoints").c_str(), kelu_get_codepoints, c,
                                     shipped_calls());
        register_utf8_peers(u, c);
        // `c` is captured by value because the variable ends with this turn of the loop, long
        // before the case runs. The corpus it points to lives on in the caller's vector.
        benchmark::RegisterBenchmark((u + "memcpy").c_str(), [c](benchmark::State &state) {
            copy_floor(state, *c, c->code_points,
                       [](const text_chunk &chunk) { return 4 * chunk.code_points.size(); });
        });

        benchmark::RegisterBenchmark((d + "kelu_decode").c_str(), kelu_decode_bench, c,
                                     shipped_calls());
        register_decode_peers(d, c);
        benchmark::RegisterBenchmark((d + "memcpy").c_str(), [c](benchmark::State &state) {
            copy_floor(state, *c, c->kelu_code_points,
                       [](const text_chunk &chunk) { return 4 * chunk.kelu_code_points.size(); });
        });

        benchmark::RegisterBenchmark((e + "kelu_encode").c_str(), kelu_encode_bench, c,
                                     shipped_calls());
        register_encode_peers(e, c);
        benchmark::RegisterBenchmark((e + "memcpy").c_str(), [c](benchmark::State &state) {
            copy_floor(state, *c, c->kelu_code_points,
                       [](const text_chunk &chunk) { return chunk.kelu.size(); });
        });
    }
}

void register_levels(const std::vector<text_corpus> &corpora,
                     const std::vector<level_copy> &copies) {
    for (const text_corpus &corpus : corpora) {
        const text_corpus *c = &corpus;
        for (const level_copy &copy : copies) {
            const std::string at = "/" + copy.level;
            const std::string prefix = "level/" + corpus.name + "/";
            // The same functions as in register_chunked, given the calls of this copy instead of
            // shipped_calls(), so the checks against the set-up's output are repeated for every
            // level.
            benchmark::RegisterBenchmark((prefix + "get_codepoints" + at).c_str(),
                                         kelu_get_codepoints, c, copy.calls);
            benchmark::RegisterBenchmark((prefix + "decode" + at).c_str(), kelu_decode_bench, c,
                                         copy.calls);
            benchmark::RegisterBenchmark((prefix + "encode" + at).c_str(), kelu_encode_bench, c,
                                         copy.calls);
            // The UTF-8 writer is not among a copy's calls; it is part of this program and takes
            // its level as an argument, so the level is found by name in the table. A level above
            // what the processor supports is not registered, since its instructions could not run.
            // A copy whose name matches no row gets just the three cases above.
            for (const kelu::detail::simd_level_row &row : kelu::detail::simd_levels)
                if (row.name == copy.level && row.level <= kelu::detail::supported_simd_level())
                    benchmark::RegisterBenchmark((prefix + "write_utf8" + at).c_str(),
                                                 write_utf8_bench, c, row.level);
        }
    }
}

}  // namespace kelu::bench
