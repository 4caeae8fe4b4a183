#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace trovane {

namespace platform {
class TStream;
}

// A growable byte buffer that grows and shrinks in steps, so bytes appended one at a time
// rarely reallocate (the GIF decoder's code table).
class TPxByteArray {
public:
    static constexpr std::int64_t kDefaultStep = 8192;

    TPxByteArray();

    std::int64_t Size() const { return m_size; }
    std::int64_t Capacity() const { return m_capacity; }
    std::int64_t Step() const { return m_step; }
    std::uint8_t* Data() { return m_block.get(); }
    const std::uint8_t* Data() const { return m_block.get(); }

    // Past Capacity, or below Capacity - Step, the block becomes NewSize + Step bytes.
    void SetSize(std::int64_t NewSize);
    void AddByte(std::uint8_t B);
    // Appends up to Count bytes read from Stream; returns how many arrived.
    std::int64_t AppendFromStream(platform::TStream& Stream, std::int64_t Count);

private:
    std::int64_t m_size = 0;
    std::int64_t m_capacity = 0;
    std::int64_t m_step = kDefaultStep;
    std::unique_ptr<std::uint8_t[]> m_block;
};

// A flat array of equal-sized items in one block.
class TPxList {
public:
    static constexpr std::uint8_t kChanged = 1;  // in Flags: set by every change, cleared by Clear

    TPxList() = default;
    virtual ~TPxList() = default;
    TPxList(const TPxList&) = default;
    TPxList& operator=(const TPxList&) = default;

    int Count() const { return m_count; }
    int ItemSize() const { return m_item_size; }
    std::uint8_t Flags() const { return m_flags; }
    std::uint8_t* Data() { return m_data.data(); }

    // The first min(Count, N) items are kept; new items are zeroed.
    virtual void SetCount(int NewCount);
    // An index outside the list is ignored.
    virtual void Delete(int Index);
    virtual void Clear();
    // nullptr is ignored; otherwise Count, ItemSize, Flags and the items are taken.
    virtual void Assign(const TPxList* Source);

    // Copies ItemSize bytes from Item into a new last item; returns its index.
    int AddItem(const void* Item);
    // No range check.
    void* ItemPtr(int Index) {
        return m_data.data() +
               static_cast<std::size_t>(Index) * static_cast<std::size_t>(m_item_size);
    }

protected:
    int m_count = 0;
    int m_item_size = 0;
    std::uint8_t m_flags = 0;
    std::vector<std::uint8_t> m_data;
};

class TPxRecordList : public TPxList {
public:
    explicit TPxRecordList(int RecordSize);

    int AddRecord(const void* Record) { return AddItem(Record); }
    void* GetRecord(int Index) { return ItemPtr(Index); }
};

}  // namespace trovane
