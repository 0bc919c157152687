#include "signature.hpp"

#include <algorithm>
#include <cstring>

#include "messages.hpp"

namespace kelu::cli {

std::size_t signature_skipper::read(std::uint8_t *into, std::size_t n) {
    if (!started_) {
        started_ = true;
        head_end_ = read_fully(source_, head_, sizeof head_);
        if (head_end_ == 3 && std::memcmp(head_, utf8_signature, 3) == 0) {
            signature_ = signature::utf8;
            head_at_ = 3;
        } else if (head_end_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE) {
            signature_ = signature::utf16_le;
        } else if (head_end_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF) {
            signature_ = signature::utf16_be;
        }
    }
    if (head_at_ < head_end_) {
        const std::size_t give = std::min(n, head_end_ - head_at_);
        std::memcpy(into, head_ + head_at_, give);
        head_at_ += give;
        return give;
    }
    return source_.read(into, n);
}

std::string utf16_hint(const std::string &name, const std::string &path, signature signature) {
    const bool little = signature == signature::utf16_le;
    std::string hint = shown_name(name) + " starts with a UTF-16 byte-order mark (" +
                       (little ? "FF FE" : "FE FF") +
                       "): it is UTF-16 text, not UTF-8; convert it first with iconv -f UTF-16 "
                       "-t UTF-8";
    if (path != "-") hint += " " + quoted_name(path);
    return hint;
}

}  // namespace kelu::cli
