// make_names FOLD_TABLE OUT: the character names the page shows, as JSON
// ({"0671": "ARABIC LETTER ALEF WASLA", ...}, hex code points to ICU's
// names), for the Arabic blocks and for every character the fold table
// folds. Run at build time, so the page carries a small file and no ICU.
#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

struct block {
    std::uint32_t first;
    std::uint32_t last;
};

// Arabic, Arabic Supplement, Arabic Extended-B and -A, the presentation forms
// A and B, Arabic Extended-C and the mathematical alphabetic symbols.
constexpr block arabic_blocks[] = {
    {0x0600, 0x06FF}, {0x0750, 0x077F}, {0x0870, 0x089F},   {0x08A0, 0x08FF},
    {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}, {0x10EC0, 0x10EFF}, {0x1EE00, 0x1EEFF},
};

// The "from" field of each row of the fold table (U+XXXX at the line's start).
bool read_fold_table(const char *path, std::set<std::uint32_t> &code_points) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("U+", 0) != 0) continue;
        code_points.insert(static_cast<std::uint32_t>(std::stoul(line.substr(2), nullptr, 16)));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_names FOLD_TABLE OUT\n");
        return 2;
    }
    std::set<std::uint32_t> code_points;
    for (const block &b : arabic_blocks) {
        for (std::uint32_t c = b.first; c <= b.last; ++c) code_points.insert(c);
    }
    if (!read_fold_table(argv[1], code_points)) {
        std::fprintf(stderr, "make_names: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string json = "{";
    std::size_t named = 0;
    for (const std::uint32_t c : code_points) {
        char name[128];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
        if (U_FAILURE(status) || length <= 0) continue;
        char key[16];
        std::snprintf(key, sizeof key, "%04X", static_cast<unsigned>(c));
        json += named++ == 0 ? "\n" : ",\n";
        json += "\"" + std::string(key) + "\":\"" +
                std::string(name, static_cast<std::size_t>(length)) + "\"";
    }
    json += "\n}\n";
    std::FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(json.data(), 1, json.size(), out) != json.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "make_names: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("make_names: %zu names\n", named);
    return 0;
}
