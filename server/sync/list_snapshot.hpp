#pragma once
// A list answer's items in order, held in chunks that successive answers share: the next
// answer copies the chunk pointers and only the chunks a patch changes, and a comparison of
// two answers steps over the chunks they share without looking at their items. So a patch
// of a few rows costs about the same for a list of 2,000 as of 20,000.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moradune::server::sync {

// One record of a list answer that several subscriptions share: made once per version of
// its row, its value never changes (a changed row is a new item).
struct ListItem {
    std::string id;
    std::string text;  // the record as JSON, as messages carry it
    std::uint64_t fingerprint = 0;
    std::vector<std::int64_t> key;             // the list's order: key, then id
    std::optional<std::int64_t> last_instant;  // of its belonging to the list, when time-bound
};

class ListSnapshot {
public:
    using Item = std::shared_ptr<const ListItem>;
    // Chunks are made this long and split once they pass twice that.
    static constexpr std::size_t kChunk = 64;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = const Item*;
        using reference = const Item&;

        Iterator() = default;
        reference operator*() const { return (*owner_->chunks_[chunk_])[offset_]; }
        pointer operator->() const { return &**this; }
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return chunk_ == other.chunk_ && offset_ == other.offset_; }

    private:
        friend class ListSnapshot;
        Iterator(const ListSnapshot* owner, std::size_t chunk) : owner_(owner), chunk_(chunk) {}
        const ListSnapshot* owner_ = nullptr;
        std::size_t chunk_ = 0;
        std::size_t offset_ = 0;
    };

    // `chunk` (at least 1) is the length chunks are made at; tests make it small.
    explicit ListSnapshot(std::size_t chunk = kChunk);
    explicit ListSnapshot(const std::vector<Item>& items, std::size_t chunk = kChunk);

    std::size_t size() const noexcept { return ends_.empty() ? 0 : ends_.back(); }
    bool empty() const noexcept { return ends_.empty(); }
    const Item& operator[](std::size_t at) const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, chunks_.size()}; }

    // The first place whose item is not `before` one, the items being all that are first.
    template <class Before>
    std::size_t partition_point(Before before) const {
        std::size_t low = 0, high = chunks_.size();  // the first chunk whose last item is not before
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (before(*chunks_[middle]->back())) low = middle + 1;
            else high = middle;
        }
        if (low == chunks_.size()) return size();
        const Chunk& chunk = *chunks_[low];
        std::size_t at = 0;
        while (at < chunk.size() && before(*chunk[at])) ++at;  // a chunk is short: a walk will do
        return start_of(low) + at;
    }

    void insert(std::size_t at, Item item);
    void erase(std::size_t at);

    // How many items from `at` on stand unchanged at `other_at` on in `other`, known without
    // looking at them (a chunk both hold there); 0 when that is not known.
    std::size_t shared_from(std::size_t at, const ListSnapshot& other, std::size_t other_at) const;
    // The same for the items just before `end` and `other_end`.
    std::size_t shared_until(std::size_t end, const ListSnapshot& other, std::size_t other_end) const;

private:
    using Chunk = std::vector<Item>;
    // The chunk holding place `at` (below size()).
    std::size_t chunk_of(std::size_t at) const;
    std::size_t start_of(std::size_t chunk) const { return chunk == 0 ? 0 : ends_[chunk - 1]; }
    // The chunk, this snapshot's own to change: copied first when another snapshot holds it.
    Chunk& own(std::size_t chunk);
    void shift_ends(std::size_t from_chunk, std::ptrdiff_t by);

    std::size_t chunk_length_;
    std::vector<std::shared_ptr<Chunk>> chunks_;  // none empty
    std::vector<std::size_t> ends_;               // the place after each chunk's last item
};

}  // namespace moradune::server::sync
