/*
 * Stores distinct 32-bit values in buckets chosen by their low bits, keeping a bucket's first
 * value inline and moving to a linked chain at the first collision. Every chained value is also
 * entered in one open-addressing table shared by all buckets, which answers the duplicate test
 * without walking a chain. The two must stay in step, so chain items are made only through
 * new_item.
 */
#include "picture/hash.h"

#include <algorithm>

namespace trovane {

namespace {
// All values of one bucket share their low bits, so the slot comes from a full mix (murmur3's
// finaliser).
std::size_t slot_of(std::uint32_t value, std::size_t mask) {
    value ^= value >> 16;
    value *= 0x85EBCA6Bu;
    value ^= value >> 13;
    value *= 0xC2B2AE35u;
    value ^= value >> 16;
    return static_cast<std::size_t>(value) & mask;
}
}  // namespace

THash1::THash1(int Bits) : m_bits(std::clamp(Bits, 0, 24)) {
    const std::size_t n = std::size_t{1} << m_bits;
    m_states.assign(n, 0);
    m_values.assign(n, 0);
    m_data.assign(n, 0);
    m_heads.assign(n, nullptr);
    m_tails.assign(n, nullptr);
}

bool THash1::chained_contains(std::uint32_t value) const {
    if (value == kEmptySlot) return m_has_empty_value;
    if (m_slots.empty()) return false;
    const std::size_t mask = m_slots.size() - 1;
    // The probe ends because chained_add keeps at least half of the slots empty.
    for (std::size_t i = slot_of(value, mask);; i = (i + 1) & mask) {
        if (m_slots[i] == value) return true;
        if (m_slots[i] == kEmptySlot) return false;
    }
}

void THash1::chained_add(std::uint32_t value) {
    if (value == kEmptySlot) {
        m_has_empty_value = true;
        return;
    }
    // Grows before the table would pass half full: with 64 slots the 33rd value gives 66 > 64 and
    // doubles it to 128. The size stays a power of two, as the mask requires.
    if ((m_slot_count + 1) * 2 > m_slots.size()) {
        std::vector<std::uint32_t> old(std::max<std::size_t>(64, m_slots.size() * 2), kEmptySlot);
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const std::uint32_t v : old) {
            if (v == kEmptySlot) continue;
            std::size_t i = slot_of(v, mask);
            while (m_slots[i] != kEmptySlot) i = (i + 1) & mask;
            m_slots[i] = v;
        }
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = slot_of(value, mask);
    while (m_slots[i] != kEmptySlot) i = (i + 1) & mask;
    m_slots[i] = value;
    ++m_slot_count;
}

THash1Item* THash1::new_item(std::uint32_t value, std::uint32_t data) {
    m_items.push_back(THash1Item{value, nullptr, data});
    chained_add(value);
    // The deque only grows at its end, so this pointer stays valid for Next, m_heads and m_tails.
    return &m_items.back();
}

bool THash1::InsertItem(std::uint32_t Value, int& Bucket, THash1Item*& Item) {
    const std::size_t b = Value & (m_states.size() - 1);
    Bucket = static_cast<int>(b);
    Item = nullptr;
    switch (m_states[b]) {
    case 0:
        m_values[b] = Value;
        m_states[b] = 1;
        break;
    case 1: {
        if (m_values[b] == Value) return false;
        // The direct value moves into a head item, with its datum.
        THash1Item* head = new_item(m_values[b], m_data[b]);
        THash1Item* item = new_item(Value, 0);
        // Insertion order is kept: 5 and then 13 in an 8-bucket table both land in bucket 5 and
        // chain as 5, 13.
        head->Next = item;
        m_heads[b] = head;
        m_tails[b] = item;
        m_states[b] = 2;
        Item = item;
        break;
    }
    default: {
        if (chained_contains(Value)) return false;
        THash1Item* item = new_item(Value, 0);
        m_tails[b]->Next = item;
        m_tails[b] = item;
        Item = item;
        break;
    }
    }
    ++m_count;
    return true;
}

bool THash1::Insert(std::uint32_t Value) {
    int bucket = 0;
    THash1Item* item = nullptr;
    return InsertItem(Value, bucket, item);
}

}  // namespace trovane
