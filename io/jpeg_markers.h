#pragma once
// The APPn and COM segments of a JPEG file, kept for writing back.

#include <cstdint>
#include <vector>

#include "platform/object.h"

namespace trovane {

class TPxICC;
struct TIOParamsVals;

// JPEG marker type bytes kept by the marker list.
constexpr std::uint8_t kJpegAPP0 = 0xE0;
constexpr std::uint8_t kJpegAPP1 = 0xE1;
constexpr std::uint8_t kJpegAPP2 = 0xE2;
constexpr std::uint8_t kJpegAPP13 = 0xED;
constexpr std::uint8_t kJpegAPP14 = 0xEE;
constexpr std::uint8_t kJpegCOM = 0xFE;
// A segment holds at most 65533 bytes: 65535 minus the length word.
constexpr int kJpegMaxMarkerData = 65533;

// The APPn and COM segments of a JPEG file, kept so that a save can write them back. Each entry
// owns a copy of the segment's bytes without the marker code and the length word.
class TPxMarkerList : public platform::TObject {
public:
    TPxMarkerList() = default;
    ~TPxMarkerList() override;
    TPxMarkerList(const TPxMarkerList&) = delete;
    TPxMarkerList& operator=(const TPxMarkerList&) = delete;

    int GetCount() const { return static_cast<int>(m_kinds.size()); }
    // Address of the marker's bytes (nullptr for an empty marker).
    const std::uint8_t* GetData(int Index) const;
    std::uint8_t GetKind(int Index) const;
    int GetSize(int Index) const;

    // First index of that type, -1 when there is none.
    int IndexOf(std::uint8_t Kind) const;
    // First APP1 marker that holds an EXIF block ("Exif\0\0"), -1 when there is none; an APP1 may
    // also hold XMP, which must not be taken for EXIF.
    int IndexOfExif() const;

    void AddMarker(std::uint8_t Kind, const void* Data, std::uint16_t Size);
    void SetMarker(int Index, std::uint8_t Kind, const void* Data, std::uint16_t Size);
    void DeleteMarker(int Index);
    void Clear();
    // Nothing when Source is nullptr; otherwise this list becomes a copy of Source.
    void Assign(const TPxMarkerList* Source);

private:
    std::vector<std::vector<std::uint8_t>> m_data;
    std::vector<std::uint8_t> m_kinds;
};

// IPTC IIM datasets read from a JPEG APP13 segment or a TIFF IPTC tag, packed again for writing.
class TPxIPTCInfoList : public platform::TObject {
public:
    TPxIPTCInfoList() = default;
    ~TPxIPTCInfoList() override;
    TPxIPTCInfoList(const TPxIPTCInfoList&) = delete;
    TPxIPTCInfoList& operator=(const TPxIPTCInfoList&) = delete;

    int GetCount() const { return static_cast<int>(m_info.size()); }
    std::int32_t GetRecordNumber(int Index) const;
    std::int32_t GetDataSet(int Index) const;
    const std::uint8_t* GetData(int Index) const;
    std::int32_t GetSize(int Index) const;

    // Appends a copy of Size bytes; returns the new index.
    int AddItem(std::int32_t RecordNumber, std::int32_t DataSet, const void* Data,
                std::int32_t Size);
    void Clear();
    void Assign(const TPxIPTCInfoList* Source);

    // Builds the standard IPTC buffer: with the Photoshop resource header for JPEG APP13, with the
    // record-version dataset for TIFF. An empty list gives an empty Buffer and BufferLength 0.
    void SaveToStandardBuffer(std::vector<std::uint8_t>& Buffer, std::int32_t& BufferLength,
                              bool WithHeader) const;
    // Replaces the records by the datasets of an APP13 segment or a TIFF IPTC block.
    void LoadFromStandardBuffer(const void* Buffer, std::int32_t BufferLength);

    // Set by every addition, Clear and Assign; cleared by a load from a non-empty buffer.
    bool Changed = false;

private:
    struct Info {
        std::int32_t record_number;
        std::int32_t data_set;
        std::int32_t size;
    };
    std::vector<std::vector<std::uint8_t>> m_data;
    std::vector<Info> m_info;
};

// The metadata steps before a JPEG save. The IPTC records, when changed (or present while no
// marker is), are packed into the first APP13 marker (added, replaced, or removed when empty).
void StoreJpegIptcMarker(TIOParamsVals& Params);
// Puts an EXIF block (starting "Exif\0\0") into the first APP1 marker that holds EXIF, or adds
// one; an XMP APP1 stays. False when the block does not fit a marker (65533 bytes).
bool StoreJpegExifMarker(TPxMarkerList& Markers, const void* Block, std::int32_t Size);
// Replaces the APP2 "ICC_PROFILE" markers by the chunks of Profile (none when it is empty).
void StoreJpegICCMarkers(TPxMarkerList& Markers, const TPxICC& Profile);

}  // namespace trovane
