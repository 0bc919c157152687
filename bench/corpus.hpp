// Benchmark corpora: generated text from a fixed seed, word lists and user
// files, cut into chunks that every contender converts alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelu::bench {

// Text generators. Each returns about `bytes` bytes of valid UTF-8 and gives
// the same text for the same seed on every machine.
std::string ascii_prose(std::size_t bytes, std::uint64_t seed);
std::string arabic_prose(std::size_t bytes, std::uint64_t seed);
// The same prose with the few three-byte characters that text edited for the
// web carries (right-to-left marks, en dashes, ellipses), which the byte
// encoding lacks and windows-1256 holds.
std::string web_prose(std::size_t bytes, std::uint64_t seed);
std::string quranic_text(std::size_t bytes, std::uint64_t seed);
// Verses written out in full for recitation, one per line: vowels on nearly
// every consonant and the small high signs, shaped to the figures measured
// on real annotated text (about 1.9 UTF-8 bytes per character, harakat a
// third of the characters, escape elements one in sixteen, U+06E1 most of
// them).
std::string annotated_text(std::size_t bytes, std::uint64_t seed);

// The words of a hunspell dictionary, one per line, without affix flags;
// empty when the file cannot be read.
std::string dictionary_words(const std::string &path);

// A file's bytes, NUL bytes removed (the UTF-8 reader stops at the first);
// `removed_nuls` receives how many there were. Empty when unreadable.
std::string read_file(const std::string &path, std::size_t *removed_nuls);

// UTF-8 to code points for setting up inputs, read as the library reads them
// (the tests' plain reader). Not what is measured.
std::vector<std::uint32_t> decode_utf8(const std::string &text);
std::string encode_utf8(const std::vector<std::uint32_t> &code_points);

// What a text is made of, to set a generated corpus beside real text. Shares
// are of all characters (code points); a block is 16 or 32 characters from
// the start of the text, and counts when it holds a character the byte
// encoding writes as a two-byte escape element.
struct text_statistics {
    std::size_t characters = 0, utf8_bytes = 0;
    double harakat = 0;  // U+064B..U+065F, U+0670
    double escaped = 0;
    double u06e1 = 0;  // the small high sign of a consonant without a vowel
    double latin = 0, digits = 0;
    double three_or_four_bytes = 0;  // characters of that many bytes in UTF-8
    double blocks_16 = 0, blocks_32 = 0;
    double arabic_run = 0;  // mean length of runs of Arabic letters and marks
};
text_statistics measure_text(const std::string &text);
std::string describe(const text_statistics &s);

// One piece of the corpus, in every form a contender takes.
struct text_chunk {
    std::string utf8;  // NUL-terminated by std::string
    std::vector<std::uint32_t> code_points;
    // The byte encoding of the code points it can carry (all of them, for
    // the generated corpora) and those code points.
    std::vector<std::uint8_t> kelu;
    std::vector<std::uint32_t> kelu_code_points;
    // The single-byte form of the peers' Arabic code page, of the code
    // points it can carry, and those code points as UTF-16 and UTF-32LE.
    std::vector<std::uint8_t> code_page;
    std::vector<char16_t> peer_utf16;
    std::vector<std::uint32_t> peer_utf32;
};

struct text_corpus {
    std::string name;
    std::vector<text_chunk> chunks;
    std::size_t utf8_bytes = 0, code_points = 0;
    std::size_t kelu_bytes = 0, kelu_code_points = 0;
    std::size_t code_page_bytes = 0;
    std::size_t largest_chunk_code_points = 0;
    std::vector<std::string> notes;  // what was left out for whom
};

// The code point's encoding in the library's byte encoding: 1 or 2 bytes
// written to out, or 0 when it has none. From the tests' plain model of the
// map (tests/support/char_map_reference.hpp), independent of the library's
// tables; used only to prepare inputs and to check outputs.
int kelu_encoding_of(std::uint32_t code_point, std::uint8_t out[2]);

// Cuts text into chunks of at most `chunk_code_points` code points at
// character boundaries and builds every form. `code_page_byte` gives a code
// point's byte in the peers' code page, or returns false when it has none.
using code_page_test = std::function<bool(std::uint32_t code_point, std::uint8_t *byte)>;
text_corpus make_corpus(std::string name, const std::string &text, std::size_t chunk_code_points,
                        const code_page_test &code_page_byte);

}  // namespace kelu::bench
