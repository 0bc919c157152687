// Whole texts: the C++ interface's calls on a whole corpus at once against
// raw C calls on the same text, cut in setup, each followed by one copy out
// of the working buffer, as a plain C caller writes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cases.hpp"
#include "frontend/kelu_frontend.hpp"
#include "kelu_codec.h"

namespace kelu::bench {
namespace {

// A corpus as one text, with the cuts a plain C caller makes once, in setup:
// every piece within the per-call ceiling, no escape element split.
struct WholeText {
    // All cut lists index into these arrays; code_points and encoded are the reference values that
    // the C++ cases compare their results with.
    std::u32string code_points;
    std::vector<std::uint8_t> encoded;
    // Each entry is an exclusive end and the next piece's start, so the first piece starts at an
    // implied 0 and the last entry is the text's full length.
    std::vector<std::size_t> code_point_cuts, byte_cuts;  // piece ends
    std::string utf8;                                     // the code points as UTF-8
    std::vector<std::size_t> utf8_cuts;                   // at character starts
};

// Each case holds its text, which lives as long as its cases.
using shared_text = std::shared_ptr<const WholeText>;

// Joins the chunks' ready encodings instead of encoding the joined text again; cpp_encode and
// cpp_decode compare the library's results with that joined form before they are timed.
WholeText whole_text(const text_corpus &corpus) {
    WholeText w;
    for (const text_chunk &chunk : corpus.chunks) {
        w.code_points.append(chunk.kelu_code_points.begin(), chunk.kelu_code_points.end());
        w.encoded.insert(w.encoded.end(), chunk.kelu.begin(), chunk.kelu.end());
    }
    // An encoded element takes one or two bytes, so half the byte ceiling in code points fits even
    // when every one becomes an escape.
    constexpr std::size_t encode_piece = KELU_ENCODE_MAX_BYTES / 2;
    for (std::size_t at = 0; at < w.code_points.size();) {
        at = std::min(w.code_points.size(), at + encode_piece);
        w.code_point_cuts.push_back(at);
    }
    // piece_start is an element count, not a byte offset; at is the byte offset and rests on the
    // start of an element at each test.
    std::size_t elements = 0, piece_start = 0;
    for (std::size_t at = 0; at < w.encoded.size(); ++elements) {
        // Tested before stepping over the element, so the cut falls in front of the one that would
        // be too many. With a ceiling of 3 and elements of 1, 2, 1 and 1 bytes, the cuts are 4
        // and, from the push after the loop, 5.
        if (elements - piece_start == KELU_DECODE_MAX_CODE_POINTS) {
            w.byte_cuts.push_back(at);
            piece_start = elements;
        }
        at += w.encoded[at] == KELU_ESCAPE ? 2 : 1;
    }
    // Closes the last piece, full or not. A text of exactly the ceiling gets just this cut, since
    // the loop ends before its test could add the same one; an empty text gets a single cut at 0.
    w.byte_cuts.push_back(w.encoded.size());
    w.utf8 = encode_utf8(std::vector<std::uint32_t>(w.code_points.begin(), w.code_points.end()));
    for (std::size_t at = 0; at < w.utf8.size();) {
        // Counted in bytes here: a character has at least one byte, so a piece never holds more
        // than encode_piece code points.
        std::size_t cut = std::min(w.utf8.size(), at + encode_piece);
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first
        // byte: for a character in bytes 10 to 12, a cut at 12 becomes 10. The end of the text
        // needs no such step.
        while (cut < w.utf8.size() && (static_cast<std::uint8_t>(w.utf8[cut]) & 0xC0) == 0x80)
            --cut;
        w.utf8_cuts.push_back(cut);
        at = cut;
    }
    return w;
}

void c_encode_copy(benchmark::State &state, const shared_text &w) {
    kelu_codec record = kelu_codec_init();
    // Exactly the set-up encoding's size, so the pieces' encodings must add up to that length.
    std::vector<std::uint8_t> out(w->encoded.size());
    const auto *input = reinterpret_cast<const std::uint32_t *>(w->code_points.data());
    for (auto _ : state) {
        std::size_t from = 0, written = 0;
        for (const std::size_t cut : w->code_point_cuts) {
            std::uint8_t *bytes;
            std::uint64_t n;
            // The record goes in by value and comes back updated, so it must be reassigned for the
            // next call and for the close. The bytes are copied out before the next call reuses
            // the working buffer.
            record = kelu_encode(record, input + from, cut - from, &bytes, &n);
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

void cpp_encode(benchmark::State &state, const shared_text &w) {
    kelu::codec codec;
    std::vector<std::uint8_t> out;
    // Besides checking the result, this untimed call grows out, so the loop doesn't measure the
    // buffer's growth.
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
void c_encode_utf8_copy(benchmark::State &state, const shared_text &w) {
    kelu_codec record = kelu_codec_init();
    // A private copy, because the loop writes into it while the other cases share the const text.
    std::string text = w->utf8;
    std::vector<std::uint32_t> points(KELU_ENCODE_MAX_BYTES / 2 + 1);
    std::vector<std::uint8_t> out(w->encoded.size());
    for (auto _ : state) {
        std::size_t from = 0, written = 0;
        for (const std::size_t cut : w->utf8_cuts) {
            // At the last cut this is the string's own terminator, which may be overwritten with
            // the same NUL.
            const char saved = text[cut];
            text[cut] = '\0';
            const std::uint64_t count =
                get_codepoints(text.c_str() + from, points.data(), points.size());
            // Put back at once, as this byte begins the next piece.
            text[cut] = saved;
            std::uint8_t *bytes;
            std::uint64_t n;
            record = kelu_encode(record, points.data(), count, &bytes, &n);
            std::memcpy(out.data() + written, bytes, n);
            written += n;
            from = cut;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kelu_codec_close(&record);
    // Items are code points here too, not UTF-8 bytes, so this rate compares directly with the
    // UTF-32 cases.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->code_points.size()));
}

void cpp_encode_utf8(benchmark::State &state, const shared_text &w) {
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

void c_decode_copy(benchmark::State &state, const shared_text &w) {
    kelu_codec record = kelu_codec_init();
    std::vector<std::uint32_t> out(w->code_points.size());
    for (auto _ : state) {
        std::size_t from = 0, written = 0;
        for (const std::size_t cut : w->byte_cuts) {
            std::uint32_t *points;
            std::uint64_t n;
            record = kelu_decode(record, w->encoded.data() + from, cut - from, &points, &n);
            // n counts code points of four bytes each: 3 points copy 12 bytes, while written moves
            // on by 3.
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

void cpp_decode(benchmark::State &state, const shared_text &w) {
    kelu::codec codec;
    std::u32string out;
    // The joined encoding has to decode to the very code points it was built from, or the case is
    // skipped.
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

}  // namespace

void register_whole_texts(const std::vector<text_corpus> &corpora) {
    for (const text_corpus &corpus : corpora) {
        const std::string w = "whole/" + corpus.name + "/";
        // Built once per corpus at registration, outside all timing. Each registered case keeps
        // its own copy of the pointer, so the text outlives this loop's local.
        const shared_text text = std::make_shared<const WholeText>(whole_text(corpus));
        benchmark::RegisterBenchmark((w + "c_encode_copy").c_str(), c_encode_copy, text);
        benchmark::RegisterBenchmark((w + "cpp_encode").c_str(), cpp_encode, text);
        benchmark::RegisterBenchmark((w + "c_encode_utf8_copy").c_str(), c_encode_utf8_copy, text);
        benchmark::RegisterBenchmark((w + "cpp_encode_utf8").c_str(), cpp_encode_utf8, text);
        benchmark::RegisterBenchmark((w + "c_decode_copy").c_str(), c_decode_copy, text);
        benchmark::RegisterBenchmark((w + "cpp_decode").c_str(), cpp_decode, text);
    }
}

}  // namespace kelu::bench
