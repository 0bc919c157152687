/*
 * Takes a byte-order mark off the front of a source and passes on the rest as UTF-8. The first
 * read() fills head_ and settles the form; after that the text comes through raw_text, which
 * drains head_ before it turns to the source, and UTF-16 goes on through a utf16_source. The same
 * look at head_ yields the guess that utf16_hint() can word as advice.
 */
#include "signature.hpp"

#include <algorithm>
#include <cstring>

#include "messages.hpp"

namespace kelu::cli {

void signature_skipper::start() {
    started_ = true;
    head_end_ = read_fully(source_, head_, sizeof head_);
    if (head_end_ >= 3 && std::memcmp(head_, utf8_signature, 3) == 0) {
        signature_ = signature::utf8;
        head_at_ = 3;
    } else if (head_end_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE) {
        signature_ = signature::utf16_le;
    } else if (head_end_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF) {
        signature_ = signature::utf16_be;
    }
    if (utf16()) {
        head_at_ = 2;
        utf16_ = std::make_unique<utf16_source>(raw_, signature_ == signature::utf16_be);
        return;
    }
    // Fewer than four bytes make less than two pairs, too little to guess a form from.
    if (signature_ != signature::none || head_end_ < 4) return;
    // NULs at every odd offset: little-endian; at every even one: big-endian.
    bool odd_nul = true, even_nul = true;
    const std::size_t pairs = head_end_ / 2 * 2;
    for (std::size_t i = 0; i < pairs; i += 2) {
        even_nul = even_nul && head_[i] == 0;
        odd_nul = odd_nul && head_[i + 1] == 0;
    }
    // Both flags hold for a head of NULs alone and neither for plain ASCII, so only a difference
    // counts: 61 00 62 00 leaves odd_nul true and even_nul false, which gives utf16_le.
    if (odd_nul != even_nul) looks_like_ = odd_nul ? signature::utf16_le : signature::utf16_be;
}

std::size_t signature_skipper::raw_text::read(std::uint8_t *into, std::size_t n) {
    signature_skipper &s = skipper_;
    std::size_t got = 0;
    if (s.head_at_ < s.head_end_) {
        got = std::min(n, s.head_end_ - s.head_at_);
        std::memcpy(into, s.head_ + s.head_at_, got);
        s.head_at_ += got;
    } else {
        got = s.source_.read(into, n);
    }
    s.text_bytes_ += got;
    return got;
}

std::size_t signature_skipper::read(std::uint8_t *into, std::size_t n) {
    if (!started_) start();
    return utf16_ ? utf16_->read(into, n) : raw_.read(into, n);
}

std::string utf16_hint(const std::string &name, const std::string &path, signature looks_like) {
    const char *form = looks_like == signature::utf16_be ? "UTF-16BE" : "UTF-16LE";
    std::string hint = shown_name(name) +
                       " looks like UTF-16 text without a byte-order mark (a NUL in every "
                       "other byte); convert it first with iconv -f " +
                       form + " -t UTF-8";
    if (path == "-") return hint + " > text.utf8.txt";
    std::string target = path;
    const std::size_t dot = target.find_last_of('.');
    const std::size_t slash = target.find_last_of("/\\");
    // Only a dot in the last part of the path starts an extension: a.d/text stays whole, while
    // a.d/text.txt loses .txt.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) target.erase(dot);
    return hint + " " + quoted_name(path) + " > " + quoted_name(target + ".utf8.txt");
}

}  // namespace kelu::cli
