// kelu_text from many threads at once: whole texts, buffers and handles
// converted side by side give what one thread gives; a thousand threads at
// once all succeed, though the pool holds fewer records; a child forked while
// other threads convert can convert. Run under ThreadSanitizer (the tsan
// preset) and AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelu_text.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using bytes = std::vector<std::uint8_t>;

// UTF-8 text of Arabic letters, ASCII, escape elements and characters the
// encoding lacks (some with a fold), of about `length` bytes.
std::string sample(std::size_t length, unsigned seed) {
    static const char *const pieces[] = {
        "\xD8\xA7", "\xD9\x84",     "\xD8\xB9",         " ",        "abc", "\n", "\xDB\xA6",
        "\xD9\xB1", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\xDA\xA9", "?"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < length) text += pieces[random() % std::size(pieces)];
    return text;
}

kelu_text_policy fold_and_replace() {
    kelu_text_policy p{};
    p.fold = 1;
    p.fallback = KELU_TEXT_FALLBACK_REPLACE;
    return p;
}

bytes encode_whole(const std::string &text, const kelu_text_policy *p, std::int32_t *status) {
    std::uint8_t *out = nullptr;
    std::size_t n = 0;
    *status = kelu_text_encode(text.data(), text.size(), KELU_TEXT_UTF8, p, &out, &n, nullptr);
    bytes result(out, out + (out != nullptr ? n : 0));
    kelu_text_free(out);
    return result;
}

std::u16string decode_whole(const bytes &in, std::int32_t *status) {
    void *out = nullptr;
    std::size_t n = 0;
    *status = kelu_text_decode(in.data(), in.size(), KELU_TEXT_UTF16, KELU_TEXT_DECODE_STRICT, &out,
                               &n, nullptr);
    std::u16string result(static_cast<const char16_t *>(out), out != nullptr ? n : 0);
    kelu_text_free(out);
    return result;
}

// The text through an encoder handle in chunks of `chunk` bytes, into
// buffers of 100 bytes.
bytes encode_streamed(const std::string &text, const kelu_text_policy *p, std::size_t chunk) {
    kelu_text_encoder *e = kelu_text_encoder_new(KELU_TEXT_UTF8, p);
    bytes out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(chunk, text.size() - at);
        const bool last = at + n == text.size();
        std::size_t done = 0;
        while (true) {
            std::uint8_t buffer[100];
            std::size_t read = 0, written = 0;
            const std::int32_t status = kelu_text_encoder_convert(
                e, text.data() + at + done, n - done, last ? 0 : KELU_TEXT_MORE, buffer,
                sizeof buffer, &read, &written, nullptr);
            out.insert(out.end(), buffer, buffer + written);
            done += read;
            if (status == KELU_TEXT_OK) break;
            if (status != KELU_TEXT_OUTPUT_FULL) {
                kelu_text_encoder_free(e);
                return {};
            }
        }
        at += n;
    }
    kelu_text_encoder_free(e);
    return out;
}

TEST(TextThreads, ThreadsSideBySideGiveWhatOneThreadGives) {
    const kelu_text_policy p = fold_and_replace();
    std::vector<std::string> texts;
    std::vector<bytes> encoded;
    std::vector<std::u16string> decoded;
    for (unsigned i = 0; i < 6; ++i) {
        // The largest takes many calls of the core, each within a record.
        texts.push_back(sample(i == 5 ? 600 * 1024 : 1000 + 5000 * i, i));
        std::int32_t status = 0;
        encoded.push_back(encode_whole(texts.back(), &p, &status));
        ASSERT_EQ(status, KELU_TEXT_OK);
        decoded.push_back(decode_whole(encoded.back(), &status));
        ASSERT_EQ(status, KELU_TEXT_OK);
    }
    const unsigned threads = 8;
    std::atomic<int> wrong{0};
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned round = 0; round < 12; ++round) {
                const std::size_t i = (t + round) % texts.size();
                std::int32_t status = 0;
                switch ((t + round) % 3) {
                    case 0:
                        if (encode_whole(texts[i], &p, &status) != encoded[i]) ++wrong;
                        break;
                    case 1:
                        if (decode_whole(encoded[i], &status) != decoded[i]) ++wrong;
                        break;
                    default:
                        if (i != 5 && encode_streamed(texts[i], &p, 7 + t) != encoded[i]) ++wrong;
                        break;
                }
            }
        });
    }
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(kelu_text_live_blocks(), 64u);
    kelu_text_release_idle();
    EXPECT_EQ(kelu_text_live_blocks(), 0u);
}

// More threads than the pool has records, each converting at the same
// moment: those beyond wait for a record, none fails.
TEST(TextThreads, AThousandThreadsAtOnceAllSucceed) {
    const std::string text = sample(3000, 9);
    const kelu_text_policy p = fold_and_replace();
    std::int32_t status = 0;
    const bytes expected = encode_whole(text, &p, &status);
    ASSERT_EQ(status, KELU_TEXT_OK);
    const unsigned threads = 1000;
    std::atomic<unsigned> succeeded{0};
    std::latch start(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            std::int32_t mine = 0;
            if (encode_whole(text, &p, &mine) == expected && mine == KELU_TEXT_OK) ++succeeded;
        });
    }
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(succeeded.load(), threads);
    // Once the calls are over, no more records stay warm than the machine
    // has processors (four at least).
    EXPECT_LE(kelu_text_live_blocks(), std::max(4u, std::thread::hardware_concurrency()));
}

#if !defined(_WIN32)
TEST(TextThreads, AChildForkedWhileOthersConvertCanConvert) {
    const std::string text = sample(64 * 1024, 3);
    const kelu_text_policy p = fold_and_replace();
    std::int32_t status = 0;
    const bytes expected = encode_whole(text, &p, &status);
    ASSERT_EQ(status, KELU_TEXT_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    // The busy threads convert into buffers made before the forks: the
    // sanitizers' allocators of this toolchain are not safe across fork, so a
    // child forked while another thread is inside malloc may wait for ever on
    // the allocator's own lock, whatever the library does.
    std::latch ready(4);
    for (int t = 0; t < 4; ++t) {
        busy.emplace_back([&] {
            bytes encoded(kelu_text_max_encoded_length(text.size(), KELU_TEXT_UTF8, &p));
            std::u16string decoded(kelu_text_max_decoded_length(encoded.size(), KELU_TEXT_UTF16,
                                                                KELU_TEXT_DECODE_STRICT),
                                   u'\0');
            const auto round_trip = [&] {
                std::size_t read = 0, written = 0;
                (void)kelu_text_encode_into(text.data(), text.size(), KELU_TEXT_UTF8, &p, 0,
                                            encoded.data(), encoded.size(), &read, &written,
                                            nullptr);
                (void)kelu_text_decode_into(encoded.data(), written, KELU_TEXT_UTF16,
                                            KELU_TEXT_DECODE_STRICT, 0, decoded.data(),
                                            decoded.size(), &read, &written, nullptr);
            };
            round_trip();  // the first warms this thread's record, which allocates
            ready.count_down();
            while (!stop.load()) round_trip();
        });
    }
    ready.wait();
    for (int round = 0; round < 10; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);  // a deadlock ends the child, which the parent sees
            std::int32_t mine = 0;
            const bool ok = encode_whole(text, &p, &mine) == expected && mine == KELU_TEXT_OK &&
                            !decode_whole(expected, &mine).empty() && mine == KELU_TEXT_OK;
            _exit(ok ? 0 : 3);
        }
        int child_status = 0;
        ASSERT_EQ(waitpid(child, &child_status, 0), child);
        EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0)
            << "round " << round << ": status " << child_status;
    }
    stop = true;
    for (std::thread &t : busy) t.join();
}
#endif

}  // namespace
