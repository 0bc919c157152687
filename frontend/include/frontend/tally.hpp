// Counts occurrences by key, cheaply enough to be asked once per character of
// a large file: keys below 65,536 (most code points met in text) go straight
// to their entry, others through a hash map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kelu::frontend {

template <class First>
class tally {
  public:
    struct entry {
        std::uint64_t key = 0;
        std::uint64_t count = 0;
        First first{};  // what the caller kept of the first occurrence
    };

    // Counts one occurrence of `key`; `first` is called with the new entry's
    // First the first time the key is seen.
    template <class Fill>
    entry &count(std::uint64_t key, Fill first) {
        std::uint32_t *slot = nullptr;
        if (key < direct_keys) {
            if (!direct_) direct_ = std::make_unique<std::uint32_t[]>(direct_keys);
            slot = &direct_[key];
        } else {
            slot = &others_[key];
        }
        if (*slot == 0) {
            entries_.push_back({key, 0, {}});
            first(entries_.back().first);
            *slot = static_cast<std::uint32_t>(entries_.size());
        }
        entry &counted = entries_[*slot - 1];
        ++counted.count;
        ++total_;
        return counted;
    }

    bool empty() const { return entries_.empty(); }
    std::size_t kinds() const { return entries_.size(); }
    std::uint64_t total() const { return total_; }

    // The entries, most frequent first; equal counts in the order first seen.
    std::vector<const entry *> by_frequency() const {
        std::vector<const entry *> order;
        order.reserve(entries_.size());
        for (const entry &e : entries_) order.push_back(&e);
        std::stable_sort(order.begin(), order.end(),
                         [](const entry *a, const entry *b) { return a->count > b->count; });
        return order;
    }

  private:
    static constexpr std::uint64_t direct_keys = 0x10000;
    // 1 + index into entries_, 0 for a key not seen yet.
    std::unique_ptr<std::uint32_t[]> direct_;
    std::unordered_map<std::uint64_t, std::uint32_t> others_;
    std::vector<entry> entries_;
    std::uint64_t total_ = 0;
};

}  // namespace kelu::frontend
