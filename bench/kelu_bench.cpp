// kelu_bench: the library's conversions side by side with the converters a
// user would otherwise pick, on the same text, chunked alike, with output
// buffers made before timing starts. Prints Google Benchmark's table, then a
// summary with the library's ratio to each peer.
//
//   kelu_bench [--corpus FILE]... [--chunk N] [--size BYTES] [--pipe-size BYTES]
//              [--kelu PATH] [--levels-library PATH] [--smoke] [--stats]
//              [benchmark flags, e.g. --benchmark_repetitions=5]
//
// --levels-library is the test build whose copies run the conversions at each
// vector level (by default the one built beside this program); another
// build's, to set its levels beside this one's.
// --pipe-size is the least size of each converter program's input file
// (100 MiB). --stats only describes each corpus (the shares of harakat, escaped
// characters, Latin letters, ...) and stops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "frontend/kelu_frontend.hpp"
#include "frontend/utf8_writer.hpp"
#include "kelu_codec.h"
#include "levels.hpp"
#include "peers.hpp"
#include "run_command.hpp"

namespace {

using namespace kelu::bench;

// Filled once by parse_options and read-only from then on. The defaults hold where no flag is
// given; cli_size and dictionary have no flag of their own, and cli_size changes only under
// --smoke. An empty path means that the part depending on it is left out or falls back, so callers
// test for empty rather than for existence.
struct bench_options {
    std::vector<std::string> corpus_files;
    // parse_options keeps this between 1 and KELU_DECODE_MAX_CODE_POINTS, so that a whole chunk
    // can go to the library in a single call. The timed loops rely on that and never split a
    // chunk.
    std::size_t chunk = 32768;          // code points per call
    std::size_t size = 1 << 20;         // bytes of each generated corpus
    std::size_t cli_size = 64 << 20;    // bytes of the end-to-end input
    std::size_t pipe_size = 100 << 20;  // bytes of each converter program's input
    std::string dictionary = "/usr/share/hunspell/ar.dic";
    std::string kelu_cli;
    std::string levels_library;  // the test build to load once per level
    // Empty when the program is not there; the converter cases still run then, but no peak memory
    // is measured for them.
    std::string measurer;        // kelu_bench_run beside kelu_bench
    bool smoke = false;
    bool stats = false;  // describe the corpora and stop
};

// Remarks on what a run left out and why, gathered by main, build_corpora and pipe_cases during
// set-up. print_summary prints them last, below the tables they explain; a --stats run stops
// before that point.
std::vector<std::string> g_notes;

// The generated corpora's seed; each corpus adds its own offset.
constexpr std::uint64_t corpus_seed = 0x6B656C75;

// ---------------------------------------------------------------------------
// Timed loops. Every loop makes one pass over all chunks per iteration and
// reports the bytes and characters of its input.

template <class Body>
void run_passes(benchmark::State &state, const text_corpus &corpus, std::size_t input_bytes,
                std::size_t characters, Body body) {
    // The library picks the number of iterations, so one iteration has to be a fixed amount of
    // work: one pass over the corpus. Anything that needs checking or allocating belongs before
    // this loop, where it costs no measured time.
    for (auto _ : state) {
        for (const text_chunk &chunk : corpus.chunks) body(chunk);
    }
    // The totals become the counters bytes_per_second and items_per_second, which summary_reporter
    // reads back by name. With 10 iterations over an input of 1,000,000 bytes and 600,000
    // characters, 10,000,000 bytes and 6,000,000 items are reported.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * characters));
}

// Copies `bytes_of(chunk)` bytes per chunk: the floor under every conversion
// that writes that much.
template <class BytesOf>
void copy_floor(benchmark::State &state, const text_corpus &corpus, std::size_t characters,
                BytesOf bytes_of) {
    // One buffer serves the whole corpus, so it is sized by the largest chunk, while the reported
    // bytes are the sum over the chunks.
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
    // Rounds up to a whole page beyond `largest`, then adds half a page. For 131072 bytes: (131072
    // + 4096) / 4096 = 33 pages, 135168 bytes, plus 2048 gives 137216. The distance exceeds
    // `largest` by more than 2048 bytes, so source and target never overlap, as memcpy demands,
    // and modulo 4096 it is 2048 whatever the size.
    const std::size_t distance = (largest + page) / page * page + page / 2;
    // Filling the block writes to its pages before timing starts, so the first pass does not pay
    // for the system handing them out.
    std::vector<std::uint8_t> buffer(distance + largest + 1, 0x5A);
    const std::uint8_t *from = buffer.data();
    std::uint8_t *to = buffer.data() + distance;
    run_passes(state, corpus, total, characters, [&](const text_chunk &chunk) {
        std::memcpy(to, from, bytes_of(chunk));
        // Tells the compiler that memory may have been read, so the copied bytes count as used.
        // Without it the copy, whose result nothing reads, could be dropped from the loop.
        benchmark::ClobberMemory();
    });
}

// --- UTF-8 to code points --------------------------------------------------

void kelu_get_codepoints(benchmark::State &state, const text_corpus *corpus,
                         const codec_calls &kelu) {
    // Serves both for the library as shipped and for the copies loaded per vector level; the
    // `kelu` argument decides whose read_utf8 is called. The check and the timed loop share one
    // buffer, sized for the largest chunk, so nothing is allocated while the clock runs.
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    for (const text_chunk &chunk : corpus->chunks) {
        // Every chunk is read once and compared with the set-up's own decoding before anything is
        // timed, so a fast but wrong conversion gets no figure. The count is compared first, which
        // keeps std::equal within the part of `out` that was written.
        const std::uint64_t n = kelu.read_utf8(chunk.utf8.c_str(), out.data(), out.size());
        if (n != chunk.code_points.size() ||
            !std::equal(chunk.code_points.begin(), chunk.code_points.end(), out.begin())) {
            // A skipped case must return without entering the timed loop. It then carries no
            // throughput counters, and the summary leaves its row out.
            state.SkipWithError("get_codepoints differs from the set-up's reading");
            return;
        }
    }
    run_passes(
        state, *corpus, corpus->utf8_bytes, corpus->code_points, [&](const text_chunk &chunk) {
            // Passing the returned count to DoNotOptimize keeps the call alive, and the
            // ClobberMemory after it does the same for the code points written through out.data().
            benchmark::DoNotOptimize(kelu.read_utf8(chunk.utf8.c_str(), out.data(), out.size()));
            benchmark::ClobberMemory();
        });
}

#if defined(KELU_BENCH_ICU)
void icu_u8_next(benchmark::State &state, const text_corpus *corpus) {
    // One slot per code point is enough for valid text, since the loop below writes a single value
    // for each character it steps over.
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    run_passes(state, *corpus, corpus->utf8_bytes, corpus->code_points,
               [&](const text_chunk &chunk) {
                   const auto *s = reinterpret_cast<const std::uint8_t *>(chunk.utf8.data());
                   const auto length = static_cast<std::int32_t>(chunk.utf8.size());
                   std::uint32_t *o = out.data();
                   for (std::int32_t i = 0; i < length;) {
                       UChar32 c;
                       // U8_NEXT is a macro that moves `i` past the character by itself, which is
                       // why the for statement has no step. It sets `c` negative for an ill-formed
                       // sequence, and the next line turns that into U+FFFD.
                       U8_NEXT(s, i, length, c);
                       *o++ = c < 0 ? 0xFFFD : static_cast<std::uint32_t>(c);
                   }
                   benchmark::DoNotOptimize(o);
                   benchmark::ClobberMemory();
               });
}

// Unlike the U8_NEXT loop this one writes UTF-16, so its output is narrower for most text; the
// summary therefore names the output form in the row's label and compares characters, not bytes.
void icu_utf8_to_uchars(benchmark::State &state, const text_corpus *corpus) {
    icu_converter utf8("UTF-8");
    std::size_t largest = 0;
    // The output is sized by UTF-8 bytes, not by code points, because a character above U+FFFF
    // takes two UTF-16 units. No character needs more units than it has UTF-8 bytes: 1, 2 or 3
    // bytes give one unit and 4 bytes give two.
    for (const text_chunk &chunk : corpus->chunks) largest = std::max(largest, chunk.utf8.size());
    std::vector<UChar> out(largest + 1);
    run_passes(
        state, *corpus, corpus->utf8_bytes, corpus->code_points, [&](const text_chunk &chunk) {
            // ICU functions return at once when handed an error code that already holds a failure,
            // so the code starts afresh for every chunk. Carried over from one chunk to the next,
            // a single failure would turn the later calls into no work.
            UErrorCode error = U_ZERO_ERROR;
            benchmark::DoNotOptimize(
                ucnv_toUChars(utf8.get(), out.data(), static_cast<int32_t>(out.size()),
                              chunk.utf8.data(), static_cast<int32_t>(chunk.utf8.size()), &error));
            benchmark::ClobberMemory();
        });
}

// Reads the code-page form of the corpus, which holds just the characters windows-1256 can carry.
// Its bytes and characters are therefore fewer than the library's on a text with other characters,
// and both are counted from this form.
void icu_code_page_to_utf16(benchmark::State &state, const text_corpus *corpus) {
    icu_converter cp1256("windows-1256");
    // windows-1256 is a single-byte code page within the Basic Multilingual Plane: one byte gives
    // one UTF-16 unit, so the chunk's number of code points bounds the output.
    std::vector<UChar> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(cp1256.get(), out.data(), static_cast<int32_t>(out.size()),
                                        reinterpret_cast<const char *>(chunk.code_page.data()),
                                        static_cast<int32_t>(chunk.code_page.size()), &error);
        // The failure test comes first so that `n` is used only after a successful call. The
        // four-iterator form of std::equal compares lengths too, so a converter that stops early
        // or writes more fails the check as well.
        if (U_FAILURE(error) || !std::equal(chunk.peer_utf16.begin(), chunk.peer_utf16.end(),
                                            out.begin(), out.begin() + n)) {
            state.SkipWithError("ICU's windows-1256 gives other characters");
            return;
        }
        // Counted from the peer's own form, so that the characters per second cover what this
        // converter really handled.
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

// The counterpart of icu_code_page_to_utf16: the same chunks with input and expected output
// swapped, so both directions are held to the same table of characters.
void icu_utf16_to_code_page(benchmark::State &state, const text_corpus *corpus) {
    icu_converter cp1256("windows-1256");
    std::vector<char> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0, bytes = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(cp1256.get(), out.data(),
                                          static_cast<int32_t>(out.size()), chunk.peer_utf16.data(),
                                          static_cast<int32_t>(chunk.peer_utf16.size()), &error);
        // The length must match before memcmp runs; comparing code_page.size() bytes of a shorter
        // result would read what an earlier chunk left in `out`.
        if (U_FAILURE(error) || static_cast<std::size_t>(n) != chunk.code_page.size() ||
            std::memcmp(out.data(), chunk.code_page.data(), chunk.code_page.size()) != 0) {
            state.SkipWithError("ICU's windows-1256 gives other bytes");
            return;
        }
        characters += chunk.peer_utf16.size();
        // The input is UTF-16, two bytes per unit, so this contender's MB/s counts twice its
        // characters. The UTF-32 contenders count four bytes, which is why the ratio in the
        // summary is taken from characters.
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
void iconv_utf8_to_utf32(benchmark::State &state, const text_corpus *corpus) {
    // The target encoding comes first, then the source, as in iconv_open. Naming the byte order,
    // UTF-32LE rather than UTF-32, keeps a byte order mark out of the output.
    iconv_converter cd("UTF-32LE", "UTF-8");
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    run_passes(
        state, *corpus, corpus->utf8_bytes, corpus->code_points, [&](const text_chunk &chunk) {
            benchmark::DoNotOptimize(
                cd.convert(chunk.utf8.data(), chunk.utf8.size(), out.data(), 4 * out.size()));
            benchmark::ClobberMemory();
        });
}

// Converts to UTF-32LE, the same form the library's decode gives, where the ICU contender stops at
// UTF-16. The expected characters are the chunk's peer_utf32.
void iconv_code_page_to_utf32(benchmark::State &state, const text_corpus *corpus) {
    iconv_converter cd("UTF-32LE", "CP1256");
    std::vector<std::uint32_t> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        const auto n =
            cd.convert(chunk.code_page.data(), chunk.code_page.size(), out.data(), 4 * out.size());
        // convert reports the bytes written, four for each character, and the expected count is
        // cast to the signed type so that a negative result cannot match by wrapping round. For
        // 100 characters the check expects 400.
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

// The reverse of iconv_code_page_to_utf32. The input is given as bytes, four per code point, while
// the output vector holds single bytes and so needs no factor.
void iconv_utf32_to_code_page(benchmark::State &state, const text_corpus *corpus) {
    iconv_converter cd("CP1256", "UTF-32LE");
    std::vector<std::uint8_t> out(corpus->largest_chunk_code_points + 1);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        const auto n = cd.convert(chunk.peer_utf32.data(), 4 * chunk.peer_utf32.size(), out.data(),
                                  out.size());
        if (n != static_cast<std::ptrdiff_t>(chunk.code_page.size()) ||
            !std::equal(chunk.code_page.begin(), chunk.code_page.end(), out.begin())) {
            state.SkipWithError("iconv's CP1256 gives other bytes");
            return;
        }
        characters += chunk.peer_utf32.size();
    }
    // `characters` was summed from the peer's form during the check, so 4 * characters is exactly
    // the size of the input read in one pass.
    run_passes(state, *corpus, 4 * characters, characters, [&](const text_chunk &chunk) {
        benchmark::DoNotOptimize(cd.convert(chunk.peer_utf32.data(), 4 * chunk.peer_utf32.size(),
                                            out.data(), out.size()));
        benchmark::ClobberMemory();
    });
}
#endif

// --- Code points to UTF-8: the front end's writer ---------------------------

// The writer at one vector level (the front end's own kernels, in this
// program): the decoded text's code points to UTF-8.
void write_utf8_bench(benchmark::State &state, const text_corpus *corpus,
                      kelu::detail::simd_level level) {
    // Four bytes is the longest UTF-8 form of a code point, so the buffer holds the largest chunk
    // even if it were made of such characters, with 64 bytes to spare.
    std::vector<std::uint8_t> out(4 * corpus->largest_chunk_code_points + 64);
    std::size_t characters = 0;
    for (const text_chunk &chunk : corpus->chunks) {
        characters += chunk.code_points.size();
        const std::size_t n = kelu::frontend::write_utf8_at(level, chunk.code_points, out.data());
        // The corpus keeps UTF-8 in a std::string, whose char may be signed: byte 0xD8 would then
        // compare as -40 against 216. The cast in the comparison brings both sides to the same
        // unsigned value.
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

// --- The byte encoding -------------------------------------------------------

void kelu_decode_bench(benchmark::State &state, const text_corpus *corpus,
                       const codec_calls &kelu) {
    // The record is passed by value and the call returns its successor, so every call must store
    // the result back into `record`. The loop and the final close then work on the current state;
    // using an older copy would lose what the last call changed.
    kelu_codec record = kelu.init();
    for (const text_chunk &chunk : corpus->chunks) {
        std::uint32_t *out = nullptr;
        std::uint64_t n = 0;
        record = kelu.decode(record, chunk.kelu.data(), chunk.kelu.size(), &out, &n);
        // The status is looked at before `out` is read. After that the number of code points and
        // their values must agree with the set-up's plain model, which is independent of the
        // library's tables.
        if (record.status != KELU_OK || n != chunk.kelu_code_points.size() ||
            !std::equal(chunk.kelu_code_points.begin(), chunk.kelu_code_points.end(), out)) {
            state.SkipWithError("kelu_decode differs from the set-up's encoding");
            // The record has to be closed on this path too, since the return skips the close at
            // the end of the function.
            kelu.close(&record);
            return;
        }
    }
    // The timed loop reuses the record that has just been through every chunk in the check. `out`
    // is supplied by the library: the loop only marks it as used and does not free it, and the
    // record is closed once after timing.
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

// Mirrors kelu_decode_bench with input and output exchanged, under the same rule of keeping the
// returned record. It encodes kelu_code_points, not code_points, so a user's file with characters
// the encoding lacks still runs here on the part that can be encoded.
void kelu_encode_bench(benchmark::State &state, const text_corpus *corpus,
                       const codec_calls &kelu) {
    kelu_codec record = kelu.init();
    for (const text_chunk &chunk : corpus->chunks) {
        std::uint8_t *out = nullptr;
        std::uint64_t n = 0;
        record = kelu.encode(record, chunk.kelu_code_points.data(), chunk.kelu_code_points.size(),
                             &out, &n);
        if (record.status != KELU_OK || n != chunk.kelu.size() ||
            !std::equal(chunk.kelu.begin(), chunk.kelu.end(), out)) {
            state.SkipWithError("kelu_encode differs from the set-up's encoding");
            kelu.close(&record);
            return;
        }
    }
    // The input is counted as UTF-32, four bytes per code point. The encoded output is only one or
    // two bytes per code point, so these MB/s cannot be set beside those of the decode cases.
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

// --- Whole texts: the C++ interface against raw C calls plus one copy -------

// A corpus as one text, with the cuts a plain C caller makes once, in setup:
// every piece within the per-call ceiling, no escape element split.
struct WholeText {
    // `code_points` holds only the characters with an encoding, joined from the chunks, and
    // `encoded` and `utf8` are the same characters in the other two forms. The three must stay in
    // step, as the contenders read one and are checked against, or sized by, another. It is a
    // u32string because the C++ interface takes and fills that type.
    std::u32string code_points;
    std::vector<std::uint8_t> encoded;
    std::vector<std::size_t> code_point_cuts, byte_cuts;  // piece ends
    std::string utf8;                                     // the code points as UTF-8
    std::vector<std::size_t> utf8_cuts;                   // at character starts
};

// Joins the chunks again and computes three lists of cuts. Each list holds piece ends in ascending
// order and finishes with the length of its text, so a reader starts at 0 and takes from the last
// end up to the next. The C contenders then only walk these lists, and finding the cuts costs them
// no measured time.
WholeText whole_text(const text_corpus &corpus) {
    WholeText w;
    for (const text_chunk &chunk : corpus.chunks) {
        w.code_points.append(chunk.kelu_code_points.begin(), chunk.kelu_code_points.end());
        w.encoded.insert(w.encoded.end(), chunk.kelu.begin(), chunk.kelu.end());
    }
    // A code point takes at most two encoded bytes, so half the byte ceiling in code points can
    // never go over it, even if every one is an escape element. With a ceiling of 100 bytes a
    // piece would be 50 code points, giving 50 to 100 bytes.
    constexpr std::size_t encode_piece = KELU_ENCODE_MAX_BYTES / 2;
    for (std::size_t at = 0; at < w.code_points.size();) {
        at = std::min(w.code_points.size(), at + encode_piece);
        w.code_point_cuts.push_back(at);
    }
    // Cuts by elements, not bytes, because the decoder's limit is on code points. The cut is made
    // just before the first element that would go beyond the limit. With a limit of 3 and elements
    // of 1, 2, 1 and 1 bytes, `at` runs 0, 1, 3, 4; at 4 three elements are counted, so 4 is a
    // cut, and the end, 5, follows after the loop.
    std::size_t elements = 0, piece_start = 0;
    for (std::size_t at = 0; at < w.encoded.size(); ++elements) {
        if (elements - piece_start == KELU_DECODE_MAX_CODE_POINTS) {
            w.byte_cuts.push_back(at);
            piece_start = elements;
        }
        // Steps over the escape byte and its second byte together, so `at` stands only at the
        // start of an element when a cut is taken.
        at += w.encoded[at] == KELU_ESCAPE ? 2 : 1;
    }
    // The loop pushes cuts only in front of a further element, so the last piece is still open
    // here. A text that fills its pieces exactly gets this end once, not twice.
    w.byte_cuts.push_back(w.encoded.size());
    // Made from the encodable code points instead of the chunks' own UTF-8, which in a user's file
    // may hold characters that `encoded` leaves out. The UTF-8 contenders are compared with
    // `encoded`, so both need the same text.
    w.utf8 = encode_utf8(std::vector<std::uint32_t>(w.code_points.begin(), w.code_points.end()));
    for (std::size_t at = 0; at < w.utf8.size();) {
        // This limit is in bytes. A piece of n bytes has at most n characters, so it fits both the
        // code point buffer in c_encode_utf8_copy and the encoder's ceiling.
        std::size_t cut = std::min(w.utf8.size(), at + encode_piece);
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
        // on a first byte. With one ASCII character followed by two-byte ones and a limit of 10,
        // byte 10 is the second half of the character at 9, and the cut becomes 9. A piece must
        // allow at least four bytes, or the step back could return to `at` and the loop would not
        // advance.
        while (cut < w.utf8.size() && (static_cast<std::uint8_t>(w.utf8[cut]) & 0xC0) == 0x80)
            --cut;
        w.utf8_cuts.push_back(cut);
        at = cut;
    }
    return w;
}

// The baseline for cpp_encode: the fewest steps a C caller needs to get one contiguous result from
// a long text. The output is allocated once at its final size, so the loop holds only library
// calls and copies.
void c_encode_copy(benchmark::State &state, const WholeText *w) {
    kelu_codec record = kelu_codec_init();
    std::vector<std::uint8_t> out(w->encoded.size());
    const auto *input = reinterpret_cast<const std::uint32_t *>(w->code_points.data());
    for (auto _ : state) {
        std::size_t from = 0, written = 0;
        for (const std::size_t cut : w->code_point_cuts) {
            std::uint8_t *bytes;
            std::uint64_t n;
            // `input + from` and `cut - from` describe one piece in code points, and `n` comes
            // back in bytes. Two positions are needed because input and output advance at
            // different rates: `from` by code points, `written` by encoded bytes.
            record = kelu_encode(record, input + from, cut - from, &bytes, &n);
            // Copied before the next call is made with the record, so the loop needs no piece's
            // output once the record has moved on.
            std::memcpy(out.data() + written, bytes, n);
            written += n;
            from = cut;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kelu_codec_close(&record);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

// Gives the whole text to one call, leaving the cutting into pieces to the C++ interface. The row
// "C++ extra" in the summary is the difference between this and c_encode_copy.
void cpp_encode(benchmark::State &state, const WholeText *w) {
    kelu::codec codec;
    std::vector<std::uint8_t> out;
    // Besides checking the result, this first call brings `out` to its full size, so the timed
    // loop finds the room already there.
    if (!codec.encode(w->code_points, out) || out != w->encoded) {
        state.SkipWithError("kelu::codec::encode differs from the set-up's encoding");
        return;
    }
    for (auto _ : state) {
        out.clear();  // keeps its capacity, as the C caller's buffer does
        benchmark::DoNotOptimize(codec.encode(w->code_points, out).has_value());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

// UTF-8 the C way: each piece ended by a NUL written into the caller's own
// copy of the text (and put back), read by get_codepoints, encoded, copied.
void c_encode_utf8_copy(benchmark::State &state, const WholeText *w) {
    kelu_codec record = kelu_codec_init();
    // A copy of its own, because the loop writes into the text while `w` is shared, read-only,
    // with the other whole-text cases.
    std::string text = w->utf8;
    std::vector<std::uint32_t> points(KELU_ENCODE_MAX_BYTES / 2 + 1);
    std::vector<std::uint8_t> out(w->encoded.size());
    for (auto _ : state) {
        std::size_t from = 0, written = 0;
        for (const std::size_t cut : w->utf8_cuts) {
            // The reader stops at a NUL, so the end of a piece is marked by overwriting the first
            // byte of the next one. That byte must be put back before the next piece is read, or
            // that piece would begin with a NUL and come out empty. For the last piece `cut`
            // equals the text's size, where std::string permits writing a NUL.
            const char saved = text[cut];
            text[cut] = '\0';
            const std::uint64_t count =
                get_codepoints(text.c_str() + from, points.data(), points.size());
            text[cut] = saved;
            std::uint8_t *bytes;
            std::uint64_t n;
            // The points go straight from the reader to the encoder, and `count`, not the size of
            // the buffer, is the length: the rest of `points` still holds values from earlier
            // pieces.
            record = kelu_encode(record, points.data(), count, &bytes, &n);
            std::memcpy(out.data() + written, bytes, n);
            written += n;
            from = cut;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kelu_codec_close(&record);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

// Here the C++ interface takes UTF-8 of any length directly, and the pair with c_encode_utf8_copy
// shows what that costs against cutting by hand. Items are still code points, so the figure can be
// compared with the encoding from UTF-32.
void cpp_encode_utf8(benchmark::State &state, const WholeText *w) {
    kelu::codec codec;
    std::vector<std::uint8_t> out;
    if (!codec.encode_utf8(w->utf8, out) || out != w->encoded) {
        state.SkipWithError("kelu::codec::encode_utf8 differs from the set-up's encoding");
        return;
    }
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(codec.encode_utf8(w->utf8, out).has_value());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

// Uses byte_cuts, which fall between elements: a piece that ended on an escape byte would lose the
// second half of its character to the next piece. Here `from` counts encoded bytes and `written`
// code points.
void c_decode_copy(benchmark::State &state, const WholeText *w) {
    kelu_codec record = kelu_codec_init();
    std::vector<std::uint32_t> out(w->code_points.size());
    for (auto _ : state) {
        std::size_t from = 0, written = 0;
        for (const std::size_t cut : w->byte_cuts) {
            std::uint32_t *points;
            std::uint64_t n;
            record = kelu_decode(record, w->encoded.data() + from, cut - from, &points, &n);
            // memcpy wants bytes, four per code point, while `written` advances `out.data()` in
            // whole code points and so takes no factor.
            std::memcpy(out.data() + written, points, 4 * n);
            written += n;
            from = cut;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kelu_codec_close(&record);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

// The check compares with w->code_points, the text that `encoded` was made from, so it covers a
// full round trip. The items are characters as in c_decode_copy, and the summary can divide one
// rate by the other.
void cpp_decode(benchmark::State &state, const WholeText *w) {
    kelu::codec codec;
    std::u32string out;
    if (!codec.decode(w->encoded, out) || out != w->code_points) {
        state.SkipWithError("kelu::codec::decode differs from the set-up's text");
        return;
    }
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(codec.decode(w->encoded, out).has_value());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

// --- Tracked allocation ------------------------------------------------------

constexpr std::uint64_t pair_size = 64;

// Times one allocation and release while a given number of other blocks stays live, to show how
// the cost grows with the number of tracked blocks. The argument is that number; with 127 the
// timed block is the 128th.
void kelu_allocation_pair(benchmark::State &state) {
    // The argument means the number of live blocks only if none are left over from elsewhere, so a
    // count other than zero skips the case instead of giving a figure under the wrong label.
    if (__Kelu_C_Memory_Count__ != 0) {
        state.SkipWithError("the registry is not empty");
        return;
    }
    std::vector<void *> live;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        live.push_back(__Kelu_C_Memory_Allocate__(pair_size));
    }
    for (auto _ : state) {
        void *block = __Kelu_C_Memory_Allocate__(pair_size);
        benchmark::DoNotOptimize(block);
        __Kelu_C_Memory_Deallocate__(block);
    }
    // Released after timing, so that the next run of this function, which Google Benchmark may
    // call several times, starts from an empty registry again.
    for (void *block : live) __Kelu_C_Memory_Deallocate__(block);
    state.SetItemsProcessed(state.iterations());
}

// The same steps with the C library's allocator, the live blocks included, so that the two differ
// only in the allocator.
void malloc_free_pair(benchmark::State &state) {
    std::vector<void *> live;
    for (std::int64_t i = 0; i < state.range(0); ++i) live.push_back(std::malloc(pair_size));
    for (auto _ : state) {
        void *block = std::malloc(pair_size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    for (void *block : live) std::free(block);
    state.SetItemsProcessed(state.iterations());
}

// --- The command-line converter, end to end ---------------------------------

void kelu_cli_encode(benchmark::State &state, std::string command, std::size_t bytes) {
    // Each iteration starts a shell and the program, so process start is part of the time; an
    // input of many megabytes keeps that share small. A status other than 0 ends the case, which
    // is why a command expected to report findings has to turn its own status into 0.
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// --- The converter programs, standard input to /dev/null ---------------------

// One text in every form the programs take: blocks that the input files
// repeat.
struct pipe_text {
    // The `peer` fields hold only the characters that windows-1256 has. uconv and iconv are fed
    // these, since a character outside the code page would make them stop or report an error.
    // `characters` counts the library's text and `peer_characters` the peers', each per block.
    std::string name;
    std::string utf8, kelu, peer_utf8, code_page;
    std::size_t characters = 0, peer_characters = 0;
};

// An input file, written when a case first needs it, so that a run whose
// filter leaves the programs out writes nothing.
struct pipe_input {
    // Shared by the cases that read the same file, so `written` lets the first one write it and
    // the later ones find it ready.
    std::filesystem::path path;
    std::string block;
    std::size_t times = 0;
    bool written = false;
    bool write();
};

// Everything one program run needs, worked out in pipe_cases. The registered benchmark keeps a
// pointer to this, so the object must stay where it is until the benchmarks have run.
struct pipe_case {
    std::string name;
    std::vector<std::string> args;
    std::shared_ptr<pipe_input> input;
    std::size_t input_bytes = 0, characters = 0;
    // Holding one block and a count lets the check walk through an output of 100 MiB without a
    // second copy of that size in memory.
    std::string expected;  // the output is this block repeated
    std::size_t repeats = 0;
    std::filesystem::path scratch;
    std::string measurer;  // kelu_bench_run, or empty
};

// Each program is run once to a file whose bytes are checked, then timed
// with its output going to /dev/null. Peak memory is the largest resident
// set of any of its runs.
void pipe_command(benchmark::State &state, const pipe_case *c) {
    // This function is called again for each repetition and each trial of the iteration count. The
    // file is written only the first time, but the checking run below is made on every call; both
    // lie outside the timed loop.
    if (!c->input->write()) {
        state.SkipWithError(("cannot write " + c->input->path.string()).c_str());
        return;
    }
    const std::string input = c->input->path.string();
    const std::string errors = (c->scratch / "errors.txt").string();
    const std::string check = (c->scratch / "check.out").string();
    const command_result first = run_command(c->args, input, check, errors, c->measurer);
    // The output is compared only if the program succeeded. The check file is then removed before
    // either error is reported, so a failed case does not leave its large output behind.
    const bool same = first.ok && file_repeats(check, c->expected, c->repeats);
    std::filesystem::remove(check);
    if (!first.ok) {
        state.SkipWithError(first.error.c_str());
        return;
    }
    if (!same) {
        state.SkipWithError((c->args[0] + " wrote other bytes than the set-up's").c_str());
        return;
    }
    // Starts from the checking run, so that run's memory counts in the peak even though its time
    // does not count in the rate.
    long peak = first.peak_resident_kib;
    for (auto _ : state) {
        const command_result r = run_command(c->args, input, "/dev/null", errors, c->measurer);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        peak = std::max(peak, r.peak_resident_kib);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->input_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c->characters));
    // The runs report KiB, and the factor 1024 turns them into bytes. kIs1024 makes the console
    // print the counter in binary units; summary_reporter reads it under this same name.
    state.counters["peak_RSS"] =
        benchmark::Counter(1024.0 * static_cast<double>(peak), benchmark::Counter::kDefaults,
                           benchmark::Counter::kIs1024);
}

// ---------------------------------------------------------------------------
// The summary: medians when repetitions were asked for, otherwise the one run.

struct timing {
    // Zero stands for "not reported": the allocation cases give no bytes, and only the converter
    // programs give a peak.
    double bytes_per_second = 0, items_per_second = 0, seconds_per_iteration = 0;
    double peak_resident_bytes = 0;  // of a program run end to end
};

// Prints the usual console table and, on the way, keeps one timing for each benchmark name. The
// summary is printed from results() after all runs have ended, since a ratio needs cases that
// finish at different times.
class summary_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // With repetitions, the single runs come with repetitions > 1 and are passed over, and
            // of the aggregates (mean, median, stddev and so on) only the median is taken. Without
            // them no aggregate comes, and the one run has repetitions == 1 and is kept.
            if (aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
            timing r;
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
                r.bytes_per_second = it->second;
            }
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
                r.items_per_second = it->second;
            }
            if (auto it = run.counters.find("peak_RSS"); it != run.counters.end()) {
                r.peak_resident_bytes = it->second;
            }
            // A case ended by SkipWithError has neither counter. Leaving it out of the map makes
            // the summary treat it like a case that was not run, and keeps zeros out of the
            // divisions there.
            if (r.bytes_per_second == 0 && r.items_per_second == 0) continue;  // skipped
            // The adjusted time is per iteration in the run's own unit, and the multiplier is the
            // number of such units in a second. A case in milliseconds showing 40 gives 40 / 1000
            // = 0.04 s; one in nanoseconds showing 25 gives 2.5e-8 s.
            r.seconds_per_iteration =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // run_name has no aggregate suffix, so a median is filed under the same name as a
            // single run and the lookups work with or without repetitions.
            results_[run.run_name.str()] = r;
        }
    }
    const std::map<std::string, timing> &results() const { return results_; }

  private:
    std::map<std::string, timing> results_;
};

struct contender_row {
    // `key` is the last part of the registered benchmark name and must match it exactly; a
    // mismatch shows no error, the row is just missing. `label` is what the table prints.
    std::string key, label;
};

// Prints one table whose first contender is the library's and the base of every ratio. Without a
// result for it the group is left out whole; a peer that was filtered out, skipped or not compiled
// in only loses its row.
void print_group(const summary_reporter &reporter, const std::string &title,
                 const std::string &prefix, const std::vector<contender_row> &contenders) {
    const auto &results = reporter.results();
    const auto kelu = results.find(prefix + contenders.front().key);
    if (kelu == results.end()) return;
    std::printf("\n%-44s %10s %10s %12s\n", title.c_str(), "MB/s", "Mchar/s", "kelu ratio");
    for (const contender_row &c : contenders) {
        const auto it = results.find(prefix + c.key);
        if (it == results.end()) continue;
        const timing &r = it->second;
        // The comparison is by address, which picks out the first row itself. It gets an empty
        // ratio column, as it would only be divided by itself.
        if (&c == &contenders.front()) {
            std::printf("  %-42s %10.1f %10.1f %12s\n", c.label.c_str(), r.bytes_per_second / 1e6,
                        r.items_per_second / 1e6, "");
        } else {
            // The ratio uses characters because the contenders read inputs of different widths. At
            // 2000 Mchar/s for the library, a peer at 500 shows 4.00x, and a memcpy at 8000 shows
            // 0.25x, a quarter of the floor's speed.
            std::printf("  %-42s %10.1f %10.1f %11.2fx\n", c.label.c_str(),
                        r.bytes_per_second / 1e6, r.items_per_second / 1e6,
                        kelu->second.items_per_second / r.items_per_second);
        }
    }
}

// The jobs of the vector levels' cases (level/<corpus>/<job>/<level>).
const char *const level_jobs[] = {"get_codepoints", "decode", "encode", "write_utf8"};

// Each conversion at each vector level in characters per second, and every
// level slower than the one below it by more than the run's noise: the
// fast path of a level is only worth its place where it is at least as fast.
void print_levels(const summary_reporter &reporter, const std::vector<text_corpus> &corpora,
                  const std::vector<level_copy> &copies) {
    if (copies.empty()) return;
    // A level counts as slower only below 95% of the one before it. If the lower level reaches
    // 1000 Mchar/s, 960 passes and 940 is listed, with -6%.
    constexpr double noise = 0.05;
    const auto &results = reporter.results();
    std::vector<std::string> inversions;
    std::printf("\n%-30s", "vector levels (Mchar/s)");
    for (const level_copy &copy : copies) std::printf(" %9s", copy.level.c_str());
    std::printf("\n");
    for (const text_corpus &corpus : corpora) {
        for (const char *job : level_jobs) {
            // Built the same way as the names in register_levels; the two have to be changed
            // together.
            const std::string prefix = "level/" + corpus.name + "/" + job + "/";
            // The map is sorted, so lower_bound gives the first name not before the prefix. If
            // that name does not start with the prefix, no level of this job has a result. rfind
            // with position 0 can match only at the start, which makes it a "starts with" test.
            if (results.lower_bound(prefix) == results.end() ||
                results.lower_bound(prefix)->first.rfind(prefix, 0) != 0)
                continue;  // left out of this run
            std::printf("  %-28s", (corpus.name + ", " + job).c_str());
            // `below` is the last level that has a result, so after a gap marked "-" the next
            // level is compared with the one before the gap. The comparison relies on `copies`
            // being in ascending order of level.
            double below = 0;
            std::string below_name;
            for (const level_copy &copy : copies) {
                const auto it = results.find(prefix + copy.level);
                if (it == results.end()) {
                    std::printf(" %9s", "-");
                    continue;
                }
                const double rate = it->second.items_per_second;
                std::printf(" %9.1f", rate / 1e6);
                if (below > 0 && rate < (1 - noise) * below) {
                    char line[200];
                    // snprintf cuts a line that is too long for the buffer, so a corpus with a
                    // long file name shortens the message instead of writing past its end.
                    std::snprintf(line, sizeof line,
                                  "%s, %s: %s %.1f below %s %.1f Mchar/s (%.0f%%)",
                                  corpus.name.c_str(), job, copy.level.c_str(), rate / 1e6,
                                  below_name.c_str(), below / 1e6, 100 * (rate / below - 1));
                    inversions.push_back(line);
                }
                // Moves on even after an inversion, so each level is judged against its direct
                // predecessor and not the best so far. For rates of 1000, 900 and 880, only the
                // second is listed: 880 is above 95% of 900.
                below = rate;
                below_name = copy.level;
            }
            std::printf("\n");
        }
    }
    if (inversions.empty()) {
        std::printf("  no level is more than %.0f%% slower than the level below it\n", 100 * noise);
    } else {
        std::printf("  LEVEL INVERSIONS (more than %.0f%% slower than the level below):\n",
                    100 * noise);
        for (const std::string &line : inversions) std::printf("    %s\n", line.c_str());
    }
}

// Looks every case up by the name under which it was registered and prints only what it finds, so
// a run narrowed by --benchmark_filter gives a shorter summary, not an error. Names here and in
// register_conversions, pipe_cases and main must be kept the same.
void print_summary(const summary_reporter &reporter, const std::vector<text_corpus> &corpora) {
    std::printf(
        "\nSummary (medians where repetitions were run). MB/s counts each contender's own "
        "input;\nthe ratio is the library's characters (or allocate + release pairs) per second "
        "over the\npeer's (above 1: the library is faster; against memcpy, the share of the copy "
        "floor\nreached).\n");
    for (const text_corpus &corpus : corpora) {
        const std::string name = corpus.name;
        print_group(reporter, "get_codepoints, " + name, "utf8/" + name + "/",
                    {{"kelu_get_codepoints", "get_codepoints"},
                     {"icu_U8_NEXT", "ICU U8_NEXT loop to UTF-32"},
                     {"icu_ucnv_toUChars", "ICU ucnv_toUChars from UTF-8 (UTF-16)"},
                     {"iconv", "iconv UTF-8 to UTF-32LE"},
                     {"memcpy", "memcpy of the UTF-32 output"}});
        print_group(reporter, "kelu_decode, " + name, "decode/" + name + "/",
                    {{"kelu_decode", "kelu_decode"},
                     {"icu_windows-1256", "ICU windows-1256 to UTF-16"},
                     {"iconv_CP1256", "iconv CP1256 to UTF-32LE"},
                     {"memcpy", "memcpy of the UTF-32 output"}});
        print_group(reporter, "kelu_encode, " + name, "encode/" + name + "/",
                    {{"kelu_encode", "kelu_encode (from UTF-32)"},
                     {"icu_windows-1256", "ICU UTF-16 to windows-1256"},
                     {"iconv_CP1256", "iconv UTF-32LE to CP1256"},
                     {"memcpy", "memcpy of the encoded output"}});
    }
    const auto &results = reporter.results();
    bool whole_header = false;
    for (const text_corpus &corpus : corpora) {
        for (const char *op : {"encode", "encode_utf8", "decode"}) {
            const std::string prefix = "whole/" + corpus.name + "/";
            // The two names of a pair differ only in the "c_..._copy" and "cpp_..." around the
            // operation. Both are needed, as the line shows nothing but their relation.
            const auto c = results.find(prefix + "c_" + op + "_copy");
            const auto cpp = results.find(prefix + "cpp_" + op);
            if (c == results.end() || cpp == results.end()) continue;
            // The heading is printed with the first line that has data, so a run without these
            // cases shows no empty table. The allocation and end-to-end tables below do the same.
            if (!whole_header) {
                std::printf("\n%-44s %10s %10s %12s\n", "whole text: C++ against C calls + copy",
                            "C Mchar/s", "C++ Mchar/s", "C++ extra");
                whole_header = true;
            }
            // The last column is the additional time per character of the C++ interface. With C at
            // 1000 and C++ at 800 Mchar/s, 1000 / 800 - 1 gives 25%; a negative value means that
            // the C++ call was faster.
            std::printf("  %-42s %10.1f %10.1f %11.1f%%\n", (corpus.name + ", " + op).c_str(),
                        c->second.items_per_second / 1e6, cpp->second.items_per_second / 1e6,
                        100.0 * (c->second.items_per_second / cpp->second.items_per_second - 1));
        }
    }
    bool header = false;
    // These must be the arguments given in main, since Google Benchmark appends each to the case's
    // name: "alloc/kelu_pair/64".
    for (int live : {0, 64, 127}) {
        const std::string suffix = "/" + std::to_string(live);
        const auto kelu = results.find("alloc/kelu_pair" + suffix);
        const auto plain = results.find("alloc/malloc_free" + suffix);
        if (kelu == results.end() || plain == results.end()) continue;
        if (!header) {
            std::printf("\n%-44s %10s %10s %12s\n", "allocate + release, 64 bytes", "kelu ns",
                        "malloc ns", "kelu ratio");
            header = true;
        }
        // Times are divided here, not rates, so the peer stands on top: 20 ns for malloc and 10 ns
        // for the library give 2.00x, and above 1 still means that the library is faster.
        std::printf(
            "  %-42s %10.1f %10.1f %11.2fx\n", (std::to_string(live) + " blocks live").c_str(),
            kelu->second.seconds_per_iteration * 1e9, plain->second.seconds_per_iteration * 1e9,
            plain->second.seconds_per_iteration / kelu->second.seconds_per_iteration);
    }
    // Each case against the same command on the all-encodable file, per byte.
    const struct {
        const char *key, *label, *baseline;
    } cli_cases[] = {
        {"cli/kelu_encode_file", "kelu encode FILE -o OUT", "cli/kelu_encode_file"},
        {"cli/kelu_check_file", "kelu check FILE", "cli/kelu_check_file"},
        {"cli/kelu_check_unencodable", "kelu check, unencodable every 5 words",
         "cli/kelu_check_file"},
        {"cli/kelu_check_fold_skip", "kelu check --fold --skip, the same", "cli/kelu_check_file"},
        {"cli/kelu_encode_fold_skip", "kelu encode --fold --skip, the same",
         "cli/kelu_encode_file"},
    };
    // Real-time cases carry the suffix in their names.
    const auto cli_result = [&results](const std::string &key) {
        // Tries the name with the suffix first and falls back to the plain one. The result may
        // still be end(), which every caller tests.
        const auto it = results.find(key + "/real_time");
        return it != results.end() ? it : results.find(key);
    };
    bool cli_header = false;
    for (const auto &c : cli_cases) {
        const auto it = cli_result(c.key);
        if (it == results.end()) continue;
        if (!cli_header) {
            std::printf("\n%-44s %10s %12s\n", "kelu, end to end", "MB/s", "time/byte");
            cli_header = true;
        }
        std::printf("  %-42s %10.1f", c.label, it->second.bytes_per_second / 1e6);
        // Bytes per second of the baseline over those of the case is the case's relative time per
        // byte: 400 against 200 MB/s gives 2.00x. A baseline compared with itself shows 1.00x, and
        // without a baseline in this run the column stays blank.
        if (const auto base = cli_result(c.baseline); base != results.end()) {
            std::printf(" %11.2fx", base->second.bytes_per_second / it->second.bytes_per_second);
        }
        std::printf("\n");
    }
    // The converter programs: characters per second of each one's own input,
    // so the peers are not charged for the characters windows-1256 lacks.
    for (const char *text : {"annotated", "arabic"}) {
        for (const char *op : {"encode", "decode"}) {
            const std::string prefix = std::string("pipe/") + text + "/" + op + "/";
            const auto kelu = cli_result(prefix + "kelu");
            if (kelu == results.end()) continue;
            std::printf("\n%-44s %10s %10s %9s %12s\n",
                        (std::string("kelu ") + op + ", " + text + ": stdin to /dev/null").c_str(),
                        "MB/s", "Mchar/s", "peak MiB", "kelu ratio");
            // The operation is one of the two words above, so its first letter is enough to choose
            // between the labels of the two directions.
            const bool encode = op[0] == 'e';
            const struct {
                const char *key, *label;
            } rows[] = {
                {"kelu", encode ? "kelu encode" : "kelu decode"},
                {"uconv",
                 encode ? "uconv -f utf-8 -t windows-1256" : "uconv -f windows-1256 -t utf-8"},
                {"iconv", encode ? "iconv -f UTF-8 -t CP1256" : "iconv -f CP1256 -t UTF-8"},
                {"cat", "cat of kelu's input"},
            };
            for (const auto &row : rows) {
                const auto it = cli_result(prefix + row.key);
                if (it == results.end()) continue;
                const timing &r = it->second;
                std::printf("  %-42s %10.1f %10.1f", row.label, r.bytes_per_second / 1e6,
                            r.items_per_second / 1e6);
                // A peak of zero means that none was measured and is shown as a dash, so that it
                // cannot be taken for a program that needs no memory.
                if (r.peak_resident_bytes > 0) {
                    std::printf(" %9.1f", r.peak_resident_bytes / (1 << 20));
                } else {
                    std::printf(" %9s", "-");
                }
                // Compares map iterators, so just the library's own row goes without a ratio.
                if (it != kelu) {
                    std::printf(" %11.2fx", kelu->second.items_per_second / r.items_per_second);
                }
                std::printf("\n");
            }
        }
    }
    std::printf("\nNotes:\n");
    for (const text_corpus &corpus : corpora) {
        std::printf("  %s: %zu bytes of UTF-8, %zu characters, %zu chunks of at most %zu\n",
                    corpus.name.c_str(), corpus.utf8_bytes, corpus.code_points,
                    corpus.chunks.size(), corpus.largest_chunk_code_points);
        for (const std::string &note : corpus.notes) std::printf("    %s\n", note.c_str());
    }
    for (const std::string &note : g_notes) std::printf("  %s\n", note.c_str());
}

// ---------------------------------------------------------------------------

bool take_value(int &argc, char **argv, int &i, const char *flag, std::string *value) {
    // Accepts "--chunk=4096" and "--chunk 4096". After the name there must be '=' or the end of
    // the argument, so a longer flag that merely begins alike is not taken. A flag at the very end
    // without its value returns false and stays in argv, where main's check for unrecognized
    // arguments stops the program.
    const std::size_t n = std::strlen(flag);
    if (std::strncmp(argv[i], flag, n) != 0) return false;
    if (argv[i][n] == '=') {
        *value = argv[i] + n + 1;
    } else if (argv[i][n] == '\0' && i + 1 < argc) {
        *value = argv[i + 1];
        // Removes the flag itself, which brings its value to position i; the common step below
        // then removes that too. From {prog, --chunk, 8, --smoke} with i = 1 come {prog, 8,
        // --smoke} and then {prog, --smoke}. The value was copied into a string beforehand, so the
        // shifting cannot change it.
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
    } else {
        return false;
    }
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    // The next argument now stands at i, and the caller's loop adds one before it looks again.
    // Without this step that argument would be passed over.
    --i;
    return true;
}

// The same removal for a flag without a value, which must match in full: "--smoke=1" is not taken
// here.
bool take_flag(int &argc, char **argv, int &i, const char *flag) {
    if (std::strcmp(argv[i], flag) != 0) return false;
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
    return true;
}

// Takes its own flags out of argv and lowers argc with them, leaving the rest in order for
// benchmark::Initialize. It therefore has to run first.
bench_options parse_options(int &argc, char **argv) {
    bench_options options;
    std::string value;
    for (int i = 1; i < argc; ++i) {
        if (take_value(argc, argv, i, "--corpus", &value)) {
            options.corpus_files.push_back(value);
        } else if (take_value(argc, argv, i, "--chunk", &value)) {
            // strtoull gives 0 for text that is not a number, and the clamp turns that into 1, so
            // chunks of zero code points cannot arise. The upper bound keeps a chunk within one
            // decode call.
            options.chunk = std::clamp<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), 1,
                                                    KELU_DECODE_MAX_CODE_POINTS);
        } else if (take_value(argc, argv, i, "--size", &value)) {
            options.size = std::max<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), 1);
        } else if (take_value(argc, argv, i, "--pipe-size", &value)) {
            options.pipe_size = std::max<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), 1);
        } else if (take_value(argc, argv, i, "--kelu", &value)) {
            options.kelu_cli = value;
        } else if (take_value(argc, argv, i, "--levels-library", &value)) {
            options.levels_library = value;
        } else if (take_flag(argc, argv, i, "--smoke")) {
            options.smoke = true;
        } else if (take_flag(argc, argv, i, "--stats")) {
            options.stats = true;
        }
    }
    // Applied after the loop, so --smoke wins over --size and --pipe-size wherever it stands on
    // the command line. A chunk smaller than 4096 that was asked for is kept.
    if (options.smoke) {
        options.size = 64 << 10;
        options.chunk = std::min<std::size_t>(options.chunk, 4096);
        options.cli_size = 1 << 20;
        options.pipe_size = 256 << 10;
    }
    const std::filesystem::path self = std::filesystem::absolute(argv[0]).parent_path();
    // A path given with --kelu is used as it is; the search beside this program happens only
    // without one. If neither name exists the option stays empty, and main skips the end-to-end
    // cases with a note.
    if (options.kelu_cli.empty()) {
        for (const char *name : {"kelu", "kelu.exe"}) {
            if (std::filesystem::exists(self / name)) options.kelu_cli = (self / name).string();
        }
    }
    if (std::filesystem::exists(self / "kelu_bench_run")) {
        options.measurer = (self / "kelu_bench_run").string();
    }
    return options;
}

// The peers' windows-1256, as the compiled-in peers map it; empty when none is.
code_page_test peer_code_page() {
    // The map is moved into the returned function, which thus owns its data and stays usable in
    // make_corpus and pipe_cases. An empty map gives an empty std::function, which tests as false;
    // pipe_cases reads that as "no peers".
    auto round_trips = code_page_round_trips();
    if (round_trips.empty()) return {};
    return [round_trips = std::move(round_trips)](std::uint32_t c, std::uint8_t *b) {
        const auto it = round_trips.find(c);
        // For a character without a byte in the code page `b` is left untouched, so a caller may
        // read it only after true.
        if (it == round_trips.end()) return false;
        *b = it->second;
        return true;
    };
}

std::vector<text_corpus> build_corpora(const bench_options &options,
                                       const code_page_test &code_page) {
    // Every generated corpus has its own seed except "arabic" and "arabic-web", which share seed +
    // 1: they are the same prose with and without the three-byte characters, so the difference in
    // their figures comes from those characters alone.
    constexpr std::uint64_t seed = corpus_seed;
    std::vector<text_corpus> corpora;
    corpora.push_back(
        make_corpus("ascii", ascii_prose(options.size, seed), options.chunk, code_page));
    corpora.push_back(
        make_corpus("arabic", arabic_prose(options.size, seed + 1), options.chunk, code_page));
    corpora.push_back(
        make_corpus("arabic-web", web_prose(options.size, seed + 1), options.chunk, code_page));
    corpora.push_back(
        make_corpus("quranic", quranic_text(options.size, seed + 2), options.chunk, code_page));
    corpora.push_back(
        make_corpus("annotated", annotated_text(options.size, seed + 3), options.chunk, code_page));
    std::string words = dictionary_words(options.dictionary);
    if (!words.empty()) {
        // Cuts after the last line end at or before options.size, so no word or multi-byte
        // character is split. With line ends at 4, 9 and 14 and a size of 10, rfind finds 9 and
        // the text keeps 10 bytes. A list already shorter than that keeps everything up to its
        // last line end.
        if (options.smoke) words.resize(words.rfind('\n', options.size) + 1);
        corpora.push_back(make_corpus("hunspell-ar", words, options.chunk, code_page));
    } else {
        g_notes.push_back(options.dictionary +
                          " not found: no word-list corpus (Debian: hunspell-ar)");
    }
    for (const std::string &file : options.corpus_files) {
        std::size_t nuls = 0;
        const std::string text = read_file(file, &nuls);
        // An unreadable file and an empty one look alike here, and neither gives a chunk to
        // measure. The run goes on without it, and the note says so.
        if (text.empty()) {
            g_notes.push_back(file + ": empty or unreadable, left out");
            continue;
        }
        text_corpus corpus = make_corpus(std::filesystem::path(file).filename().string(), text,
                                         options.chunk, code_page);
        if (nuls != 0) corpus.notes.push_back(std::to_string(nuls) + " NUL bytes removed");
        corpora.push_back(std::move(corpus));
    }
    return corpora;
}

// The library's three conversions once per vector level:
// level/<corpus>/<job>/<level>.
void register_levels(const std::vector<text_corpus> &corpora,
                     const std::vector<level_copy> &copies) {
    for (const text_corpus &corpus : corpora) {
        // The registered cases keep this pointer and follow it only when they run. The vector of
        // corpora must therefore outlive the run and must not grow after registration; main builds
        // it first and leaves it const.
        const text_corpus *c = &corpus;
        for (const level_copy &copy : copies) {
            const std::string at = "/" + copy.level;
            const std::string prefix = "level/" + corpus.name + "/";
            benchmark::RegisterBenchmark((prefix + "get_codepoints" + at).c_str(),
                                         kelu_get_codepoints, c, copy.calls);
            benchmark::RegisterBenchmark((prefix + "decode" + at).c_str(), kelu_decode_bench, c,
                                         copy.calls);
            benchmark::RegisterBenchmark((prefix + "encode" + at).c_str(), kelu_encode_bench, c,
                                         copy.calls);
            // write_utf8 runs the kernels in this program, not those of the loaded copy, so the
            // copy's level is matched by name to a row of the table. A level above
            // supported_level() is not registered, since this processor could not run its
            // instructions.
            for (const kelu::detail::simd_level_row &row : kelu::detail::simd_levels)
                if (row.name == copy.level && row.level <= kelu::frontend::supported_level())
                    benchmark::RegisterBenchmark((prefix + "write_utf8" + at).c_str(),
                                                 write_utf8_bench, c, row.level);
        }
    }
}

void register_conversions(const std::vector<text_corpus> &corpora,
                          const std::vector<WholeText> &wholes) {
    // wholes[i] belongs to corpora[i]; the two vectors must have the same order and length. The
    // cases keep pointers into both.
    for (std::size_t i = 0; i < corpora.size(); ++i) {
        const std::string w = "whole/" + corpora[i].name + "/";
        const WholeText *text = &wholes[i];
        benchmark::RegisterBenchmark((w + "c_encode_copy").c_str(), c_encode_copy, text);
        benchmark::RegisterBenchmark((w + "cpp_encode").c_str(), cpp_encode, text);
        benchmark::RegisterBenchmark((w + "c_encode_utf8_copy").c_str(), c_encode_utf8_copy, text);
        benchmark::RegisterBenchmark((w + "cpp_encode_utf8").c_str(), cpp_encode_utf8, text);
        benchmark::RegisterBenchmark((w + "c_decode_copy").c_str(), c_decode_copy, text);
        benchmark::RegisterBenchmark((w + "cpp_decode").c_str(), cpp_decode, text);
    }
    for (const text_corpus &corpus : corpora) {
        const text_corpus *c = &corpus;
        const std::string u = "utf8/" + corpus.name + "/";
        const std::string d = "decode/" + corpus.name + "/";
        const std::string e = "encode/" + corpus.name + "/";
        // The same function as in the level cases, here with the calls of the library as it ships.
        benchmark::RegisterBenchmark((u + "kelu_get_codepoints").c_str(), kelu_get_codepoints, c,
                                     shipped_calls());
#if defined(KELU_BENCH_ICU)
        benchmark::RegisterBenchmark((u + "icu_U8_NEXT").c_str(), icu_u8_next, c);
        benchmark::RegisterBenchmark((u + "icu_ucnv_toUChars").c_str(), icu_utf8_to_uchars, c);
#endif
#if defined(KELU_BENCH_ICONV)
        benchmark::RegisterBenchmark((u + "iconv").c_str(), iconv_utf8_to_utf32, c);
#endif
        // The lambda copies the pointer `c`, not the loop's reference, as it runs long after this
        // loop has ended. This floor writes four bytes per code point, the size of the library's
        // output and not of its UTF-8 input.
        benchmark::RegisterBenchmark((u + "memcpy").c_str(), [c](benchmark::State &state) {
            copy_floor(state, *c, c->code_points,
                       [](const text_chunk &chunk) { return 4 * chunk.code_points.size(); });
        });

        benchmark::RegisterBenchmark((d + "kelu_decode").c_str(), kelu_decode_bench, c,
                                     shipped_calls());
        // Zero when no peer supplied a code page, or when the text has no character in it. The
        // peers' cases are then not registered at all, as a run over empty input would give a
        // meaningless rate.
        const bool code_page = c->code_page_bytes != 0;
#if defined(KELU_BENCH_ICU)
        if (code_page) {
            benchmark::RegisterBenchmark((d + "icu_windows-1256").c_str(), icu_code_page_to_utf16,
                                         c);
        }
#endif
#if defined(KELU_BENCH_ICONV)
        if (code_page) {
            benchmark::RegisterBenchmark((d + "iconv_CP1256").c_str(), iconv_code_page_to_utf32, c);
        }
#endif
        benchmark::RegisterBenchmark((d + "memcpy").c_str(), [c](benchmark::State &state) {
            copy_floor(state, *c, c->kelu_code_points,
                       [](const text_chunk &chunk) { return 4 * chunk.kelu_code_points.size(); });
        });

        benchmark::RegisterBenchmark((e + "kelu_encode").c_str(), kelu_encode_bench, c,
                                     shipped_calls());
#if defined(KELU_BENCH_ICU)
        if (code_page) {
            benchmark::RegisterBenchmark((e + "icu_windows-1256").c_str(), icu_utf16_to_code_page,
                                         c);
        }
#endif
#if defined(KELU_BENCH_ICONV)
        if (code_page) {
            benchmark::RegisterBenchmark((e + "iconv_CP1256").c_str(), iconv_utf32_to_code_page, c);
        }
#endif
        // The floor for encoding copies the encoded bytes, one or two per character, so it is
        // lighter than the decoding floor on the same text.
        benchmark::RegisterBenchmark((e + "memcpy").c_str(), [c](benchmark::State &state) {
            copy_floor(state, *c, c->kelu_code_points,
                       [](const text_chunk &chunk) { return chunk.kelu.size(); });
        });
        (void)code_page;
    }
}

// The same text with a character the encoding lacks after every fifth word
// (alef wasla, a Persian yeh, now and then an emoji).
std::string with_unencodable(const std::string &block) {
    std::string text;
    text.reserve(block.size() + block.size() / 16);
    std::size_t words = 0;
    for (const char c : block) {
        text.push_back(c);
        // The test short-circuits, so `words` goes up only at a space; words ended by a line break
        // are not counted. The insertion follows the space and so stands at the head of the next
        // word. A space is a single byte in UTF-8, so no character is split.
        if (c != ' ' || ++words % 5 != 0) continue;
        // The rarest case is tested first, since a count such as 255 is a multiple of 85 and of
        // 15. Among the first 85 words there are 17 insertions: one at 85, five at 15, 30, 45, 60
        // and 75, and eleven of the last kind.
        text += words % 85 == 0 ? "\xF0\x9F\x98\x80" : words % 15 == 0 ? "\xDB\x8C" : "\xD9\xB1";
    }
    return text;
}

// Writes the end-to-end input once; the path of the file, or empty. With
// `unencodable`, a second file beside it, the same text with characters the
// encoding lacks.
std::string write_cli_input(const bench_options &options, std::filesystem::path *dir,
                            std::string *unencodable) {
    // A folder of this run's own, so that runs side by side never share files.
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    bool created = false;
    for (int attempt = 0; attempt < 16 && !created; ++attempt) {
        *dir = temp / ("kelu_bench-" + std::to_string(random()));
        // create_directory returns false when the folder already exists, and the loop then tries
        // another random name. Only a folder this call has just made is accepted, so another run's
        // files are not reused.
        created = std::filesystem::create_directory(*dir, error);
    }
    if (!created) return {};
    const std::string block = arabic_prose(1 << 20, 7);
    const std::filesystem::path input = *dir / "input.txt";
    std::ofstream out(input, std::ios::binary);
    // Writes whole blocks until the size is reached, so the file may go over cli_size by less than
    // one block. The cases take their byte count from the finished file and not from the option.
    for (std::size_t written = 0; written < options.cli_size; written += block.size()) {
        // Each block ends with a whole character, so the file stays valid UTF-8.
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) return {};
    const std::string mixed = with_unencodable(block);
    const std::filesystem::path second = *dir / "unencodable.txt";
    std::ofstream out2(second, std::ios::binary);
    for (std::size_t written = 0; written < options.cli_size; written += mixed.size()) {
        out2.write(mixed.data(), static_cast<std::streamsize>(mixed.size()));
    }
    // Set only if the second file was written. Left empty, it makes main drop the three cases that
    // read that file, while those on the plain input still run.
    if (out2) *unencodable = second.string();
    return input.string();
}

bool pipe_input::write() {
    // After a failure `written` stays false, so the next case that shares this input tries again;
    // opening the stream afresh empties the file first.
    if (written) return true;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < times; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The flush comes before the state is read, because a full disk may show only when the
    // buffered bytes are really written. Without it a cut-off file could pass as complete.
    written = static_cast<bool>(out.flush());
    return written;
}

pipe_text pipe_forms(std::string name, const std::string &block, const code_page_test &code_page) {
    pipe_text t;
    t.name = std::move(name);
    t.utf8 = block;
    // Uses make_corpus so that the programs' inputs and expected outputs come from the same plain
    // model as the chunks of the other cases. The largest chunk size serves here only to keep the
    // number of pieces low; they are joined again below.
    const text_corpus corpus = make_corpus(t.name, block, KELU_DECODE_MAX_CODE_POINTS, code_page);
    std::vector<std::uint32_t> peer;
    for (const text_chunk &chunk : corpus.chunks) {
        t.kelu.append(chunk.kelu.begin(), chunk.kelu.end());
        t.code_page.append(chunk.code_page.begin(), chunk.code_page.end());
        peer.insert(peer.end(), chunk.peer_utf32.begin(), chunk.peer_utf32.end());
    }
    // The peers' UTF-8 is rebuilt from the characters their code page holds. Encoding it gives
    // `code_page` and decoding that gives it back, so one pair of strings serves as input and
    // expected output in both directions.
    t.peer_utf8 = encode_utf8(peer);
    t.characters = corpus.kelu_code_points;
    t.peer_characters = peer.size();
    return t;
}

// The converter programs' cases: for each text, `kelu encode` and `kelu
// decode` reading a file of at least `pipe_size` bytes on standard input,
// beside uconv and iconv converting the peers' form of the same text between
// UTF-8 and windows-1256, and cat of kelu's input as the floor. A program
// that is not installed is left out with a note.
std::vector<pipe_case> pipe_cases(const bench_options &options, const std::filesystem::path &dir,
                                  const code_page_test &code_page) {
    std::vector<pipe_case> cases;
    const std::string uconv = find_program("uconv"), iconv = find_program("iconv"),
                      cat = find_program("cat");
    if (uconv.empty()) g_notes.push_back("uconv not found (Debian: icu-devtools): left out");
    if (iconv.empty()) g_notes.push_back("iconv not found: left out");
    if (cat.empty()) g_notes.push_back("cat not found: left out");
    if (!code_page) {
        g_notes.push_back(
            "built without ICU and iconv: no windows-1256 form, uconv and iconv "
            "left out");
    }
    if (options.measurer.empty()) {
        g_notes.push_back("no kelu_bench_run beside kelu_bench: peak memory not measured");
    }
    const bool peers = static_cast<bool>(code_page);
    // A --pipe-size under 1 MiB shrinks the block as well; otherwise a single block would already
    // be larger than the file asked for.
    const std::size_t block = std::min<std::size_t>(options.pipe_size, 1 << 20);
    const pipe_text texts[] = {
        pipe_forms("annotated", annotated_text(block, corpus_seed + 3), code_page),
        pipe_forms("arabic", arabic_prose(block, 7), code_page)};
    for (const pipe_text &t : texts) {
        // Rounds up, so that the file has at least pipe_size bytes: for 100 bytes and a block of
        // 30, (100 + 29) / 30 = 4 blocks, 120 bytes. The two counts differ because the encoded
        // block is shorter than its UTF-8 and needs more repeats to reach the same size.
        const std::size_t encode_times = (options.pipe_size + t.utf8.size() - 1) / t.utf8.size();
        const std::size_t decode_times = (options.pipe_size + t.kelu.size() - 1) / t.kelu.size();
        // Only describes the file; pipe_command writes it when the first case needs it. The shared
        // pointer lets the cases on the same file, such as kelu and cat, share its `written` mark
        // too.
        const auto file = [&](const char *suffix, const std::string &bytes, std::size_t times) {
            auto f = std::make_shared<pipe_input>();
            f->path = dir / (t.name + suffix);
            f->block = bytes;
            f->times = times;
            return f;
        };
        // The peers' files repeat their block as often as the library's do, so they cover the same
        // stretch of text. They may fall short of pipe_size, as their blocks lack the characters
        // outside windows-1256.
        const auto utf8 = file(".txt", t.utf8, encode_times),
                   kelu = file(".kelu", t.kelu, decode_times),
                   peer_utf8 = file(".peer.txt", t.peer_utf8, encode_times),
                   code_page_file = file(".cp1256", t.code_page, decode_times);
        char note[256];
        std::snprintf(note, sizeof note,
                      "pipe/%s: encode reads %.1f MiB of UTF-8 (%zu characters), decode %.1f MiB "
                      "of the byte encoding (%zu characters); windows-1256 holds %.1f%% of them",
                      t.name.c_str(), static_cast<double>(encode_times * t.utf8.size()) / (1 << 20),
                      encode_times * t.characters,
                      static_cast<double>(decode_times * t.kelu.size()) / (1 << 20),
                      decode_times * t.characters,
                      100.0 * static_cast<double>(t.peer_characters) / t.characters);
        g_notes.push_back(note);
        // `characters` and `expected` are given per block and `times` is the number of blocks,
        // which scales the character count and becomes the number of repeats in the check. `times`
        // has to equal the count the input file was made with, or a correct output would fail.
        const auto add = [&](const char *op, const char *who, std::vector<std::string> args,
                             const std::shared_ptr<pipe_input> &input, std::size_t times,
                             std::size_t characters, const std::string &expected) {
            pipe_case c;
            c.name = "pipe/" + t.name + "/" + op + "/" + who;
            c.args = std::move(args);
            c.input = input;
            c.input_bytes = input->block.size() * input->times;
            c.characters = times * characters;
            c.expected = expected;
            c.repeats = times;
            c.scratch = dir;
            c.measurer = options.measurer;
            cases.push_back(std::move(c));
        };
        // Every character of the generated texts has an encoding, so decoding
        // gives back the UTF-8 block itself.
        const std::size_t n = t.characters, peer_n = t.peer_characters;
        // kelu gets the full text and is rated by all its characters, while uconv and iconv get
        // the reduced text and are rated by peer_n. cat must give back its input unchanged, so its
        // expected block is the input's own.
        add("encode", "kelu", {options.kelu_cli, "encode"}, utf8, encode_times, n, t.kelu);
        if (peers && !uconv.empty()) {
            add("encode", "uconv", {uconv, "-f", "utf-8", "-t", "windows-1256"}, peer_utf8,
                encode_times, peer_n, t.code_page);
        }
        if (peers && !iconv.empty()) {
            add("encode", "iconv", {iconv, "-f", "UTF-8", "-t", "CP1256"}, peer_utf8, encode_times,
                peer_n, t.code_page);
        }
        if (!cat.empty()) add("encode", "cat", {cat}, utf8, encode_times, n, t.utf8);
        add("decode", "kelu", {options.kelu_cli, "decode"}, kelu, decode_times, n, t.utf8);
        if (peers && !uconv.empty()) {
            add("decode", "uconv", {uconv, "-f", "windows-1256", "-t", "utf-8"}, code_page_file,
                decode_times, peer_n, t.peer_utf8);
        }
        if (peers && !iconv.empty()) {
            add("decode", "iconv", {iconv, "-f", "CP1256", "-t", "UTF-8"}, code_page_file,
                decode_times, peer_n, t.peer_utf8);
        }
        if (!cat.empty()) add("decode", "cat", {cat}, kelu, decode_times, n, t.kelu);
    }
    return cases;
}

// For the command strings that std::system hands to a shell: without the quotes a path with a
// space would arrive as two arguments.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char **argv) {
    // The order matters: this takes the program's own flags out, Initialize then takes Google
    // Benchmark's, and whatever is left is unknown to both and ends the run with status 1.
    const bench_options options = parse_options(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

#if !defined(KELU_BENCH_ICU)
    g_notes.push_back("built without ICU: no ICU contenders");
#endif
#if !defined(KELU_BENCH_ICONV)
    g_notes.push_back("built without iconv: no iconv contenders");
#endif
    const code_page_test code_page = peer_code_page();
    const std::vector<text_corpus> corpora = build_corpora(options, code_page);
    // Leaves before anything is registered or written, so --stats needs neither the kelu program
    // nor room for temporary files.
    if (options.stats) {
        for (const text_corpus &corpus : corpora) {
            std::printf("%s:\n", corpus.name.c_str());
            for (const std::string &note : corpus.notes) std::printf("  %s\n", note.c_str());
        }
        return 0;
    }
    std::vector<WholeText> wholes;
    // The vector is completed before register_conversions takes addresses of its elements; adding
    // to it afterwards could move them and leave the registered cases with dangling pointers.
    for (const text_corpus &corpus : corpora) wholes.push_back(whole_text(corpus));
    register_conversions(corpora, wholes);
    std::string no_levels;
    static const std::vector<level_copy> copies =
        load_level_copies(options.levels_library, &no_levels);
    // When no level could be loaded, `no_levels` supplies the reason for the note. register_levels
    // then adds nothing and print_levels returns at once, so the rest of the run is unaffected.
    if (copies.empty()) g_notes.push_back("vector levels not measured: " + no_levels);
    register_levels(corpora, copies);
    for (const char *name : {"alloc/kelu_pair", "alloc/malloc_free"}) {
        // Both names get the same three arguments, as each line of the summary's table needs a
        // result from either allocator at the same number of live blocks.
        benchmark::RegisterBenchmark(name, std::strcmp(name, "alloc/kelu_pair") == 0
                                               ? kelu_allocation_pair
                                               : malloc_free_pair)
            ->Arg(0)
            ->Arg(64)
            ->Arg(127);
    }

    std::filesystem::path scratch;
    std::string unencodable;
    if (options.kelu_cli.empty()) {
        g_notes.push_back("no kelu program beside kelu_bench (or --kelu PATH): end to end skipped");
    } else if (const std::string input = write_cli_input(options, &scratch, &unencodable);
               input.empty()) {
        g_notes.push_back("cannot write the end-to-end input: end to end skipped");
    } else {
        const std::string kelu = quoted(options.kelu_cli);
        const std::string out = " -o " + quoted((scratch / "output.kelu").string());
        // Sends both output streams of the command to a file, so a long report neither mixes with
        // the benchmark's table nor adds the speed of a terminal to the time.
        const std::string quiet = " >" + quoted((scratch / "report.txt").string()) + " 2>&1";
        const auto size_of = [](const std::string &file) {
            return static_cast<std::size_t>(std::filesystem::file_size(file));
        };
        struct cli_case {
            const char *name;
            std::string command;
            std::size_t bytes;
        };
        std::vector<cli_case> cases = {
            {"cli/kelu_encode_file", kelu + " encode " + quoted(input) + out, size_of(input)},
            {"cli/kelu_check_file", kelu + " check " + quoted(input) + quiet, size_of(input)},
        };
        if (!unencodable.empty()) {
            // check exits with 1 on these: the shell's `|| true` keeps the status 0.
            const std::string mixed = "\"" + unencodable + "\"";
            cases.push_back({"cli/kelu_check_unencodable",
                             kelu + " check " + mixed + quiet + " || true", size_of(unencodable)});
            // Needs no `|| true`: with these two flags the command is expected to end with 0 on
            // the same text, and any other status ends the case with an error.
            cases.push_back({"cli/kelu_check_fold_skip",
                             kelu + " check --fold --skip " + mixed + quiet, size_of(unencodable)});
            cases.push_back({"cli/kelu_encode_fold_skip",
                             kelu + " encode --fold --skip " + mixed + out + quiet,
                             size_of(unencodable)});
        }
        for (const cli_case &c : cases) {
            // Timed by the clock on the wall, because the work is done in a child process and this
            // program's own CPU time would show next to nothing. Google Benchmark adds
            // "/real_time" to the name, which print_summary allows for.
            benchmark::RegisterBenchmark(c.name, kelu_cli_encode, c.command, c.bytes)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    std::vector<pipe_case> pipes;
    if (!options.kelu_cli.empty() && !scratch.empty()) {
        pipes = pipe_cases(options, scratch, code_page);
        // The cases are registered by address, so this happens only after the vector is filled,
        // and the vector is declared in main's own scope to live until the run has ended.
        for (const pipe_case &c : pipes) {
            benchmark::RegisterBenchmark(c.name.c_str(), pipe_command, &c)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }

    summary_reporter reporter;
    // The reporter is given in place of the default one, so it prints the table and collects the
    // results in one go. The two summaries can follow only now, when every case has reported.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, corpora);
    print_levels(reporter, corpora, copies);
    benchmark::Shutdown();
    // The folder holds the inputs and the scratch output of the end-to-end cases, which write and
    // read there while they run, so it is removed last. The path is empty when those cases were
    // skipped for want of a kelu program, and then there is nothing to remove.
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    return 0;
}
