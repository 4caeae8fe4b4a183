#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace trovane {

// A chain item: made for every value that lands in an occupied bucket.
struct THash1Item {
    std::uint32_t Value = 0;
    THash1Item* Next = nullptr;
    std::uint32_t Data = 0;  // the caller's datum
};

// A set of 32-bit integers in 2^Bits chained buckets (bucket = Value and (BucketCount - 1)).
// The first value of a bucket is stored in the bucket itself; only collisions make chain items.
// The colour counters use 13 bits with the key R * 65536 + G * 256 + B.
class THash1 {
public:
    // Bits is kept to 0..24.
    explicit THash1(int Bits);

    // False when Value is already stored. Otherwise Count grows; Bucket gets the bucket index and
    // Item the chain item made for Value (nullptr when it went directly into an empty bucket).
    bool InsertItem(std::uint32_t Value, int& Bucket, THash1Item*& Item);
    bool Insert(std::uint32_t Value);

    int Count() const { return m_count; }
    int Bits() const { return m_bits; }
    int BucketCount() const { return static_cast<int>(m_states.size()); }
    // 0 empty, 1 one value stored directly, 2 chain.
    std::uint8_t State(int Bucket) const { return m_states[static_cast<std::size_t>(Bucket)]; }
    // The directly stored value (state 1).
    std::uint32_t Value(int Bucket) const { return m_values[static_cast<std::size_t>(Bucket)]; }
    // The first chain item (state 2), else nullptr.
    THash1Item* Chain(int Bucket) const { return m_heads[static_cast<std::size_t>(Bucket)]; }
    // The caller's datum of a directly stored value.
    std::uint32_t& Data(int Bucket) { return m_data[static_cast<std::size_t>(Bucket)]; }

private:
    // Membership of every chained value, so a long chain is never walked.
    bool chained_contains(std::uint32_t value) const;
    void chained_add(std::uint32_t value);
    THash1Item* new_item(std::uint32_t value, std::uint32_t data);

    int m_bits = 0;
    int m_count = 0;
    std::vector<std::uint8_t> m_states;
    std::vector<std::uint32_t> m_values;
    std::vector<std::uint32_t> m_data;
    std::vector<THash1Item*> m_heads;
    std::vector<THash1Item*> m_tails;
    std::deque<THash1Item> m_items;  // stable addresses

    // Open addressing; kEmptySlot itself is tracked by a flag.
    static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_slot_count = 0;
    bool m_has_empty_value = false;
};

}  // namespace trovane
