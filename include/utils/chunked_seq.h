#ifndef TVX_UTILS_CHUNKED_SEQ_H
#define TVX_UTILS_CHUNKED_SEQ_H

// A sequence kept in chunks of at most a few thousand elements, with each
// chunk's first index beside them: an element is found by its index in
// O(log(n / chunk)), and one put in or taken out anywhere moves the
// elements of its chunk and the chunks' first indices, never the whole
// sequence.  For lists of millions of rows that change a few rows at a
// time and are read row by row.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

template <class T, std::size_t Chunk = 2048>
class Chunked_Seq {
public:
    // A chunk holds up to twice this many; one that grows past that is halved.
    static_assert(Chunk > 0);
    static constexpr std::size_t kChunk = Chunk;

    Chunked_Seq() = default;
    explicit Chunked_Seq(std::vector<T>&& values) { assign(std::move(values)); }

    // Reads the elements in order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return (*chunks_)[chunk_][at_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++at_ == (*chunks_)[chunk_].size()) {
                ++chunk_;
                at_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return chunk_ == other.chunk_ && at_ == other.at_; }

    private:
        friend class Chunked_Seq;
        const_iterator(const std::vector<std::vector<T>>* chunks, std::size_t chunk) : chunks_(chunks), chunk_(chunk) {}
        const std::vector<std::vector<T>>* chunks_ = nullptr;
        std::size_t chunk_ = 0, at_ = 0;
    };
    const_iterator begin() const { return {&chunks_, 0}; }
    const_iterator end() const { return {&chunks_, chunks_.size()}; }

    std::size_t size() const { return starts_.empty() ? 0 : starts_.back(); }
    bool empty() const { return size() == 0; }

    T& operator[](std::size_t i) {
        const std::size_t c = chunk_of(i);
        return chunks_[c][i - starts_[c]];
    }
    const T& operator[](std::size_t i) const {
        const std::size_t c = chunk_of(i);
        return chunks_[c][i - starts_[c]];
    }
    T& front() { return chunks_.front().front(); }
    T& back() { return chunks_.back().back(); }
    const T& front() const { return chunks_.front().front(); }
    const T& back() const { return chunks_.back().back(); }

    void clear() {
        std::vector<std::vector<T>>().swap(chunks_);
        std::vector<std::size_t>().swap(starts_);
    }

    // The values, in their order, replace the sequence.
    void assign(std::vector<T>&& values) {
        clear();
        const std::size_t n = values.size();
        chunks_.reserve(chunks_for(n));
        for (std::size_t begin = 0; begin < n; begin += kChunk) {
            const std::size_t end = std::min(n, begin + kChunk);
            chunks_.emplace_back();
            chunks_.back().assign(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(begin)),
                                  std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        std::vector<T>().swap(values);
        renumber(0);
    }

    std::vector<T> to_vector() const {
        std::vector<T> out;
        out.reserve(size());
        for (const auto& chunk : chunks_) out.insert(out.end(), chunk.begin(), chunk.end());
        return out;
    }

    // Puts value in at index i (0 <= i <= size()).
    void insert(std::size_t i, T value) {
        if (chunks_.empty()) {
            chunks_.emplace_back();
            chunks_.back().push_back(std::move(value));
            renumber(0);
            return;
        }
        std::size_t c = i == size() ? chunks_.size() - 1 : chunk_of(i);
        auto& chunk = chunks_[c];
        chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(i - starts_[c]), std::move(value));
        if (chunk.size() > 2 * kChunk) {
            std::vector<T> upper;
            const auto half = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
            upper.assign(std::make_move_iterator(half), std::make_move_iterator(chunk.end()));
            chunk.erase(half, chunk.end());
            chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
        }
        renumber(c);
    }

    // Takes out the element at index i.
    void erase(std::size_t i) {
        const std::size_t c = chunk_of(i);
        auto& chunk = chunks_[c];
        chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(i - starts_[c]));
        if (chunk.empty()) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
        } else if (c + 1 < chunks_.size() && chunk.size() + chunks_[c + 1].size() <= kChunk) {
            // Small neighbours join, so that a run of erasures leaves no
            // crowd of tiny chunks to search through.
            auto& next = chunks_[c + 1];
            chunk.insert(chunk.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1);
        }
        renumber(c);
    }

    // `n` default-made elements replace the sequence, for work that fills
    // them in place (for_range on separate ranges may run on separate threads).
    void resize_fresh(std::size_t n) {
        clear();
        chunks_.reserve(chunks_for(n));
        for (std::size_t begin = 0; begin < n; begin += kChunk) chunks_.emplace_back(std::min(kChunk, n - begin));
        renumber(0);
    }

    // The number of chunks a sequence of n elements is made in by `generate`.
    static constexpr std::size_t chunks_for(std::size_t n) { return (n + kChunk - 1) / kChunk; }

    // make(i) for i in [0, n) replace the sequence, each made once, straight
    // into its chunk: no element is made twice or moved.  Chunk c holds the
    // elements from c * kChunk on; spread(count, fill) calls fill(c) once for
    // each chunk c in [0, count), on whatever threads it likes (make must
    // allow that).
    template <class Make, class Spread>
    void generate(std::size_t n, Make&& make, Spread&& spread) {
        clear();
        const std::size_t count = chunks_for(n);
        chunks_.resize(count);
        try {
            spread(count, [&](std::size_t c) {
                std::vector<T>& chunk = chunks_[c];
                const std::size_t begin = c * kChunk, end = std::min(n, begin + kChunk);
                chunk.reserve(end - begin);
                for (std::size_t i = begin; i < end; ++i) chunk.push_back(make(i));
            });
        } catch (...) {
            // Half made is never left standing.
            clear();
            throw;
        }
        renumber(0);
    }
    template <class Make>
    void generate(std::size_t n, Make&& make) {
        generate(n, make, [](std::size_t count, const auto& fill) {
            for (std::size_t c = 0; c < count; ++c) fill(c);
        });
    }

    // The chunks' sizes in order, for checks of how the sequence is laid out.
    std::vector<std::size_t> chunk_sizes() const {
        std::vector<std::size_t> sizes;
        sizes.reserve(chunks_.size());
        for (const auto& chunk : chunks_) sizes.push_back(chunk.size());
        return sizes;
    }

    // The first index whose element fails `pred`, the elements being those
    // that pass it followed by those that fail it.
    template <class Pred>
    std::size_t partition_point(Pred pred) const {
        // The first chunk whose last element fails, then within it.
        const auto chunk = std::partition_point(chunks_.begin(), chunks_.end(),
                                                [&](const std::vector<T>& c) { return pred(c.back()); });
        if (chunk == chunks_.end()) return size();
        const std::size_t c = static_cast<std::size_t>(chunk - chunks_.begin());
        return starts_[c] + static_cast<std::size_t>(std::partition_point(chunk->begin(), chunk->end(), pred) -
                                                     chunk->begin());
    }

    // f(index, element) for each element of [begin, end), in order.
    template <class F>
    void for_range(std::size_t begin, std::size_t end, F&& f) {
        for_range_of(*this, begin, end, f);
    }
    template <class F>
    void for_range(std::size_t begin, std::size_t end, F&& f) const {
        for_range_of(*this, begin, end, f);
    }
    // f(index, element) from index `begin` on, in order, while f returns true.
    template <class F>
    void for_from(std::size_t begin, F&& f) const {
        if (begin >= size()) return;
        std::size_t i = begin;
        for (std::size_t c = chunk_of(begin); c < chunks_.size(); ++c)
            for (std::size_t k = i - starts_[c]; k < chunks_[c].size(); ++k, ++i)
                if (!f(i, chunks_[c][k])) return;
    }
    template <class F>
    void for_each(F&& f) {
        for_range_of(*this, 0, size(), f);
    }
    template <class F>
    void for_each(F&& f) const {
        for_range_of(*this, 0, size(), f);
    }

private:
    std::vector<std::vector<T>> chunks_;
    // starts_[c] is chunk c's first index; the last entry is the size.
    std::vector<std::size_t> starts_;

    std::size_t chunk_of(std::size_t i) const {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, i) - starts_.begin()) - 1;
    }

    void renumber(std::size_t from) {
        // One first index a chunk, and the size.
        const std::size_t entries = chunks_.size() + 1;
        if (starts_.size() > entries)
            starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(entries), starts_.end());
        else
            starts_.insert(starts_.end(), entries - starts_.size(), 0);
        if (from == 0) starts_[0] = 0;
        for (std::size_t c = std::max<std::size_t>(from, 1); c <= chunks_.size(); ++c)
            starts_[c] = starts_[c - 1] + chunks_[c - 1].size();
    }

    template <class Self, class F>
    static void for_range_of(Self& self, std::size_t begin, std::size_t end, F& f) {
        if (begin >= end) return;
        std::size_t c = self.chunk_of(begin), i = begin;
        while (i < end) {
            auto& chunk = self.chunks_[c];
            const std::size_t first = i - self.starts_[c];
            const std::size_t last = std::min(chunk.size(), end - self.starts_[c]);
            for (std::size_t k = first; k < last; ++k, ++i) f(i, chunk[k]);
            ++c;
        }
    }
};

#endif
