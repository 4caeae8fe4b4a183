/*
 * Storage for two growable containers: a byte buffer that keeps spare room past its size, and a
 * flat block of equal-sized items addressed by index times item size. Appends go through SetSize
 * or SetCount, which may move the block, so pointers taken earlier from Data or ItemPtr can go
 * stale. Resizing the item list or deleting from it also raises its changed flag.
 */
#include "picture/lists.h"

#include <algorithm>
#include <cstring>

#include "platform/stream.h"

namespace trovane {

TPxByteArray::TPxByteArray()
    : m_capacity(kDefaultStep), m_block(std::make_unique<std::uint8_t[]>(kDefaultStep)) {}

void TPxByteArray::SetSize(std::int64_t NewSize) {
    NewSize = std::max<std::int64_t>(NewSize, 0);
    // Appending to a full 8192-byte buffer asks for 8193 bytes and gets 16385, so the next 8192
    // single-byte appends stay in place.
    if (NewSize > m_capacity || NewSize < m_capacity - m_step) {
        const std::int64_t capacity = NewSize + m_step;
        auto block = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));
        std::memcpy(block.get(), m_block.get(),
                    static_cast<std::size_t>(std::min(m_size, NewSize)));
        m_block = std::move(block);
        m_capacity = capacity;
    }
    m_size = NewSize;
}

void TPxByteArray::AddByte(std::uint8_t B) {
    SetSize(m_size + 1);
    m_block[static_cast<std::size_t>(m_size - 1)] = B;
}

std::int64_t TPxByteArray::AppendFromStream(platform::TStream& Stream, std::int64_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t start = m_size;
    SetSize(start + Count);
    // The address is taken after SetSize, which may have replaced the block. A negative read
    // result counts as zero bytes, and the SetSize below drops the unfilled tail.
    const std::int64_t got = std::max<std::int64_t>(Stream.Read(m_block.get() + start, Count), 0);
    SetSize(start + got);
    return got;
}

void TPxList::SetCount(int NewCount) {
    NewCount = std::max(NewCount, 0);
    m_data.resize(static_cast<std::size_t>(NewCount) * static_cast<std::size_t>(m_item_size));
    m_count = NewCount;
    m_flags |= kChanged;
}

void TPxList::Delete(int Index) {
    if (Index < 0 || Index >= m_count) return;
    const auto size = static_cast<std::size_t>(m_item_size);
    const auto at =
        m_data.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(Index) * size);
    m_data.erase(at, at + static_cast<std::ptrdiff_t>(size));
    --m_count;
    m_flags |= kChanged;
}

// The item size survives, so the list can be filled again with the same kind of item.
void TPxList::Clear() {
    m_data.clear();
    m_data.shrink_to_fit();
    m_count = 0;
    m_flags = 0;
}

void TPxList::Assign(const TPxList* Source) {
    if (Source == nullptr || Source == this) return;
    m_count = Source->m_count;
    m_item_size = Source->m_item_size;
    m_flags = Source->m_flags;
    m_data = Source->m_data;
}

// Item must not point into this list, because SetCount may move the block before the copy.
int TPxList::AddItem(const void* Item) {
    SetCount(m_count + 1);
    if (m_item_size > 0)
        std::memcpy(ItemPtr(m_count - 1), Item, static_cast<std::size_t>(m_item_size));
    return m_count - 1;
}

TPxRecordList::TPxRecordList(int RecordSize) { m_item_size = std::max(RecordSize, 0); }

}  // namespace trovane
