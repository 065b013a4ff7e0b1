/*
 * Holds the items as a row of shared chunks beside a parallel row of running ends, so that a place
 * is found by binary search over the ends. A change first makes the touched chunk private through
 * own, then edits it, shifts the ends from there on, and splits or joins chunks. Snapshots copied
 * earlier keep the old chunks. chunks_ and ends_ must change together, and no chunk may stay
 * empty.
 */
#include "sync/list_snapshot.hpp"

#include <algorithm>
#include <stdexcept>

namespace moradune::server::sync {

ListSnapshot::Iterator& ListSnapshot::Iterator::operator++() {
    // Past the last chunk this gives chunk chunks_.size() and offset 0, which is what end() holds.
    if (++offset_ == owner_->chunks_[chunk_]->size()) {
        ++chunk_;
        offset_ = 0;
    }
    return *this;
}

ListSnapshot::ListSnapshot(std::size_t chunk) : chunk_length_(std::max<std::size_t>(chunk, 1)) {}

ListSnapshot::ListSnapshot(const std::vector<Item>& items, std::size_t chunk) : ListSnapshot(chunk) {
    for (std::size_t at = 0; at < items.size(); at += chunk_length_) {
        // With 150 items and a chunk length of 64 the runs end at 64, 128 and 150, and those are
        // the values ends_ gets.
        const auto last = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + chunk_length_));
        chunks_.push_back(std::make_shared<Chunk>(items.begin() + static_cast<std::ptrdiff_t>(at), last));
        ends_.push_back(static_cast<std::size_t>(last - items.begin()));
    }
}

const ListSnapshot::Item& ListSnapshot::operator[](std::size_t at) const {
    const std::size_t chunk = chunk_of(at);
    return (*chunks_[chunk])[at - start_of(chunk)];
}

std::size_t ListSnapshot::chunk_of(std::size_t at) const {
    if (at >= size()) throw std::out_of_range("a list answer has no item at " + std::to_string(at));
    // Finds the first end greater than `at`: with ends 64, 128 and 150, place 63 is in chunk 0 and
    // place 64 in chunk 1.
    return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), at) - ends_.begin());
}

ListSnapshot::Chunk& ListSnapshot::own(std::size_t chunk) {
    // Only snapshots hold chunks, each through its own pointer: alone here, it is nobody else's.
    if (chunks_[chunk].use_count() != 1) chunks_[chunk] = std::make_shared<Chunk>(*chunks_[chunk]);
    return *chunks_[chunk];
}

void ListSnapshot::shift_ends(std::size_t from_chunk, std::ptrdiff_t by) {
    for (std::size_t c = from_chunk; c < ends_.size(); ++c)
        ends_[c] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(ends_[c]) + by);
}

void ListSnapshot::insert(std::size_t at, Item item) {
    if (at > size()) throw std::out_of_range("a list answer cannot take an item at " + std::to_string(at));
    if (chunks_.empty()) {
        chunks_.push_back(std::make_shared<Chunk>(Chunk{std::move(item)}));
        ends_.push_back(1);
        return;
    }
    // Place size() lies in no chunk and chunk_of would throw for it, so an append goes to the last
    // chunk.
    const std::size_t c = at == size() ? chunks_.size() - 1 : chunk_of(at);
    Chunk& chunk = own(c);
    chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(at - start_of(c)), std::move(item));
    shift_ends(c, 1);
    if (chunk.size() <= 2 * chunk_length_) return;
    const auto half = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
    // At chunk length 64 a chunk splits on reaching 129 items: 64 stay and 65 move. The erase
    // below then drops only the emptied pointers.
    auto second = std::make_shared<Chunk>(std::make_move_iterator(half), std::make_move_iterator(chunk.end()));
    chunk.erase(half, chunk.end());
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1), std::move(second));
    // The old end now belongs to the second half, so only the first half's end is new, and it goes
    // in before it.
    ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(c), start_of(c) + chunk.size());
}

void ListSnapshot::erase(std::size_t at) {
    const std::size_t c = chunk_of(at);
    Chunk& chunk = own(c);
    chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(at - start_of(c)));
    shift_ends(c, -1);
    if (chunk.empty()) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
        ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(c));
        return;
    }
    // A chunk gone short joins the next one, so that deletions leave no trail of tiny chunks.
    if (chunk.size() * 2 >= chunk_length_ || c + 1 == chunks_.size() ||
        chunk.size() + chunks_[c + 1]->size() > 2 * chunk_length_)
        return;
    // The neighbour is copied from, not moved from, because other snapshots may still hold it.
    const Chunk& next = *chunks_[c + 1];
    chunk.insert(chunk.end(), next.begin(), next.end());
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1));
    // Dropping this chunk's own end leaves the neighbour's, which is where the joined chunk ends.
    ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(c));
}

std::size_t ListSnapshot::shared_from(std::size_t at, const ListSnapshot& other, std::size_t other_at) const {
    if (at >= size() || other_at >= other.size()) return 0;
    const std::size_t mine = chunk_of(at), theirs = other.chunk_of(other_at);
    // Both places must be the start of a chunk and both chunks the same object. Equal items in
    // separate chunks count as not known.
    if (start_of(mine) != at || other.start_of(theirs) != other_at || chunks_[mine] != other.chunks_[theirs]) return 0;
    return chunks_[mine]->size();
}

std::size_t ListSnapshot::shared_until(std::size_t end, const ListSnapshot& other, std::size_t other_end) const {
    if (end == 0 || other_end == 0 || end > size() || other_end > other.size()) return 0;
    const std::size_t mine = chunk_of(end - 1), theirs = other.chunk_of(other_end - 1);
    if (ends_[mine] != end || other.ends_[theirs] != other_end || chunks_[mine] != other.chunks_[theirs]) return 0;
    return chunks_[mine]->size();
}

}  // namespace moradune::server::sync
