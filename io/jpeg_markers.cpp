#include "io/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "io/icc.h"
#include "io/io_params.h"
#include "platform/byte_order.h"

namespace trovane {

namespace {

std::vector<std::uint8_t> copy_bytes(const void* data, std::int64_t size) {
    if (data == nullptr || size <= 0) return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + size);
}

constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // followed by a 0 byte
constexpr std::size_t kPhotoshopSignatureLength = sizeof kPhotoshopSignature;  // with the 0
constexpr std::uint8_t kPhotoshopHeader[26] = {'P',  'h',  'o', 't', 'o', 's', 'h', 'o', 'p',
                                               ' ',  '3',  '.', '0', 0,   '8', 'B', 'I', 'M',
                                               0x04, 0x04, 0,   0,   0,   0,   0,   0};
constexpr std::uint8_t kRecordVersion[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
constexpr std::uint32_t kIptcResource = 0x0404;
constexpr std::int32_t kTagMarker = 0x1C;

struct Range {
    std::int64_t begin;
    std::int64_t end;
};

// Finds the IPTC resource inside the image-resource blocks of a Photoshop APP13 segment. Each
// block: "8BIM", a 16-bit id, a Pascal name padded to an even length, a 32-bit size and the data
// padded to an even length. Returns false when the blocks do not walk cleanly, so that the caller
// can fall back to scanning for the first tag marker; an empty range means a clean walk without it.
bool find_iptc_resource(const std::uint8_t* p, std::int64_t length, Range& found) {
    std::int64_t pos = kPhotoshopSignatureLength;
    found = {0, 0};
    while (pos < length) {
        if (length - pos < 12 || std::memcmp(p + pos, "8BIM", 4) != 0) return false;
        const std::uint32_t id = be16(p + pos + 4);
        std::int64_t q = pos + 6;
        const std::int64_t name_field = (std::int64_t{p[q]} + 2) & ~std::int64_t{1};
        q += name_field;
        if (length - q < 4) return false;
        const std::int64_t size = be32(p + q);
        q += 4;
        if (size > length - q) return false;
        if (id == kIptcResource) {
            found = {q, q + size};
            return true;
        }
        pos = q + ((size + 1) & ~std::int64_t{1});
    }
    return true;
}

// A Photoshop APP13 segment with its IPTC resource's data replaced by Payload (dropped when
// Payload is empty), every other resource kept in its order; false when the segment's blocks do
// not walk cleanly.
bool replace_iptc_resource(const std::uint8_t* p, std::int64_t length, const std::uint8_t* payload,
                           std::int64_t payload_size, std::vector<std::uint8_t>& out) {
    if (length < static_cast<std::int64_t>(kPhotoshopSignatureLength) ||
        std::memcmp(p, kPhotoshopSignature, kPhotoshopSignatureLength) != 0)
        return false;
    out.assign(p, p + kPhotoshopSignatureLength);
    const auto append_iptc = [&](const std::uint8_t* name, std::int64_t name_field) {
        if (payload_size <= 0) return;
        const std::uint8_t head[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
        out.insert(out.end(), head, head + 6);
        out.insert(out.end(), name, name + name_field);
        std::uint8_t size[4];
        put_be32(size, static_cast<std::uint32_t>(payload_size));
        out.insert(out.end(), size, size + 4);
        out.insert(out.end(), payload, payload + payload_size);
        if (payload_size % 2 != 0) out.push_back(0);
    };
    bool replaced = false;
    std::int64_t pos = kPhotoshopSignatureLength;
    while (pos < length) {
        if (length - pos < 12 || std::memcmp(p + pos, "8BIM", 4) != 0) return false;
        const std::uint32_t id = be16(p + pos + 4);
        const std::int64_t name_at = pos + 6;
        const std::int64_t name_field = (std::int64_t{p[name_at]} + 2) & ~std::int64_t{1};
        std::int64_t q = name_at + name_field;
        if (length - q < 4) return false;
        const std::int64_t size = be32(p + q);
        q += 4;
        if (size > length - q) return false;
        const std::int64_t next = std::min(length, q + ((size + 1) & ~std::int64_t{1}));
        if (id != kIptcResource) {
            out.insert(out.end(), p + pos, p + next);
        } else if (!replaced) {
            append_iptc(p + name_at, name_field);
            replaced = true;
        }
        pos = next;
    }
    if (!replaced) {
        const std::uint8_t empty_name[2] = {0, 0};
        append_iptc(empty_name, 2);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxMarkerList

TPxMarkerList::~TPxMarkerList() { Clear(); }

const std::uint8_t* TPxMarkerList::GetData(int Index) const {
    const auto& d = m_data.at(static_cast<std::size_t>(Index));
    return d.empty() ? nullptr : d.data();
}

std::uint8_t TPxMarkerList::GetKind(int Index) const {
    return m_kinds.at(static_cast<std::size_t>(Index));
}

int TPxMarkerList::GetSize(int Index) const {
    return static_cast<int>(m_data.at(static_cast<std::size_t>(Index)).size());
}

int TPxMarkerList::IndexOf(std::uint8_t Kind) const {
    for (std::size_t i = 0; i < m_kinds.size(); ++i)
        if (m_kinds[i] == Kind) return static_cast<int>(i);
    return -1;
}

int TPxMarkerList::IndexOfExif() const {
    static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (std::size_t i = 0; i < m_kinds.size(); ++i) {
        const auto& d = m_data[i];
        if (m_kinds[i] == kJpegAPP1 && d.size() >= sizeof kExif &&
            std::memcmp(d.data(), kExif, sizeof kExif) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void TPxMarkerList::AddMarker(std::uint8_t Kind, const void* Data, std::uint16_t Size) {
    m_data.push_back(copy_bytes(Data, Size));
    m_kinds.push_back(Kind);
}

void TPxMarkerList::SetMarker(int Index, std::uint8_t Kind, const void* Data, std::uint16_t Size) {
    const auto i = static_cast<std::size_t>(Index);
    auto bytes = copy_bytes(Data, Size);  // Data may point into the marker being replaced
    m_data.at(i) = std::move(bytes);
    m_kinds.at(i) = Kind;
}

void TPxMarkerList::DeleteMarker(int Index) {
    const auto i = static_cast<std::size_t>(Index);
    if (i >= m_kinds.size()) return;
    m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(i));
    m_kinds.erase(m_kinds.begin() + static_cast<std::ptrdiff_t>(i));
}

void TPxMarkerList::Clear() {
    m_data.clear();
    m_kinds.clear();
}

void TPxMarkerList::Assign(const TPxMarkerList* Source) {
    if (Source == nullptr || Source == this) return;
    Clear();
    m_data = Source->m_data;
    m_kinds = Source->m_kinds;
}

// ---------------------------------------------------------------------------------------------
// TPxIPTCInfoList

TPxIPTCInfoList::~TPxIPTCInfoList() { Clear(); }

std::int32_t TPxIPTCInfoList::GetRecordNumber(int Index) const {
    return m_info.at(static_cast<std::size_t>(Index)).record_number;
}

std::int32_t TPxIPTCInfoList::GetDataSet(int Index) const {
    return m_info.at(static_cast<std::size_t>(Index)).data_set;
}

const std::uint8_t* TPxIPTCInfoList::GetData(int Index) const {
    const auto& d = m_data.at(static_cast<std::size_t>(Index));
    return d.empty() ? nullptr : d.data();
}

std::int32_t TPxIPTCInfoList::GetSize(int Index) const {
    return m_info.at(static_cast<std::size_t>(Index)).size;
}

int TPxIPTCInfoList::AddItem(std::int32_t RecordNumber, std::int32_t DataSet, const void* Data,
                             std::int32_t Size) {
    if (Size < 0) Size = 0;
    m_data.push_back(copy_bytes(Data, Size));
    m_info.push_back({RecordNumber, DataSet, static_cast<std::int32_t>(m_data.back().size())});
    Changed = true;
    return static_cast<int>(m_info.size()) - 1;
}

void TPxIPTCInfoList::Clear() {
    m_data.clear();
    m_info.clear();
    Changed = true;
}

void TPxIPTCInfoList::Assign(const TPxIPTCInfoList* Source) {
    if (Source == nullptr) return;
    if (Source != this) {
        m_data = Source->m_data;
        m_info = Source->m_info;
    }
    Changed = true;
}

void TPxIPTCInfoList::SaveToStandardBuffer(std::vector<std::uint8_t>& Buffer,
                                           std::int32_t& BufferLength, bool WithHeader) const {
    Buffer.clear();
    BufferLength = 0;
    if (m_info.empty()) return;

    if (WithHeader)
        Buffer.assign(std::begin(kPhotoshopHeader), std::end(kPhotoshopHeader));
    else
        Buffer.assign(std::begin(kRecordVersion), std::end(kRecordVersion));

    // The buffer's length is a 32-bit count (and the resource size a 32-bit field): records that
    // would carry it past that are left out.
    constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max() - 1;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < m_info.size(); ++i) {
        const Info& info = m_info[i];
        if ((info.record_number == 2 && info.data_set == 0) || info.size <= 0) continue;
        const std::int64_t size = info.size;
        const std::int64_t head = size < 32768 ? 5 : 9;
        if (static_cast<std::int64_t>(Buffer.size()) + head + size > kMaxLength) break;
        Buffer.push_back(static_cast<std::uint8_t>(kTagMarker));
        Buffer.push_back(static_cast<std::uint8_t>(info.record_number));
        Buffer.push_back(static_cast<std::uint8_t>(info.data_set));
        if (size < 32768) {
            Buffer.push_back(static_cast<std::uint8_t>(size >> 8));
            Buffer.push_back(static_cast<std::uint8_t>(size));
        } else {
            Buffer.push_back(0x80);
            Buffer.push_back(0x04);
            std::uint8_t b[4];
            put_be32(b, static_cast<std::uint32_t>(size));
            Buffer.insert(Buffer.end(), b, b + 4);
        }
        Buffer.insert(Buffer.end(), m_data[i].begin(), m_data[i].end());
        total += head + size;
    }
    if (Buffer.size() % 2 != 0) Buffer.push_back(0);
    BufferLength = static_cast<std::int32_t>(Buffer.size());
    if (WithHeader) put_be32(Buffer.data() + 22, static_cast<std::uint32_t>(total));
}

void TPxIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, std::int32_t BufferLength) {
    Clear();
    if (Buffer == nullptr || BufferLength <= 0) return;
    const auto* p = static_cast<const std::uint8_t*>(Buffer);

    // Where the datasets are: inside the IPTC resource of a Photoshop segment (a 0x1C byte in
    // the resource header, for example in its size, must not be taken for a dataset), else from
    // the first tag marker on.
    std::int64_t pos = -1;
    std::int64_t end = BufferLength;
    Range resource{};
    if (static_cast<std::size_t>(BufferLength) >= kPhotoshopSignatureLength &&
        std::memcmp(p, kPhotoshopSignature, kPhotoshopSignatureLength) == 0 &&
        find_iptc_resource(p, BufferLength, resource)) {
        pos = resource.begin;
        end = resource.end;
    } else {
        const void* first = std::memchr(p, kTagMarker, static_cast<std::size_t>(BufferLength));
        pos = first ? static_cast<const std::uint8_t*>(first) - p : end;
    }

    while (pos < end) {
        if (p[pos] != kTagMarker || end <= pos + 5) break;
        const std::int32_t record = p[pos + 1];
        const std::int32_t data_set = p[pos + 2];
        std::int64_t size = 0;
        std::int64_t data = 0;
        if ((p[pos + 3] & 0x80) == 0) {
            size = be16(p + pos + 3);
            data = pos + 5;
        } else {
            if (end < pos + 9) break;
            // The size is read as a signed 32-bit number and taken as its absolute value.
            size = static_cast<std::int32_t>(be32(p + pos + 5));
            if (size < 0) size = -size;
            data = pos + 9;
        }
        if (size > end - data) break;
        AddItem(record, data_set, p + data, static_cast<std::int32_t>(size));
        pos = data + size;
    }
    Changed = false;
}

// ---------------------------------------------------------------------------------------------
// Metadata steps of a save

namespace {
// An APP2 chunk: "ICC_PROFILE\0", its number and the count ahead of the profile bytes.
constexpr int kIccChunkData = kJpegMaxMarkerData - 14;
}  // namespace

void StoreJpegIptcMarker(TIOParamsVals& Params) {
    TPxIPTCInfoList& iptc = Params.IptcRecords;
    TPxMarkerList& markers = Params.JpegMarkers;
    if (!iptc.Changed && !(iptc.GetCount() > 0 && markers.GetCount() == 0)) return;
    std::vector<std::uint8_t> buffer;
    std::int32_t length = 0;
    iptc.SaveToStandardBuffer(buffer, length, true);
    const int index = markers.IndexOf(kJpegAPP13);
    // A Photoshop segment carries other resources beside the IPTC one (copyright flag, digest,
    // thumbnails): only the IPTC resource is replaced.
    std::vector<std::uint8_t> merged;
    constexpr std::int32_t kHeader = sizeof kPhotoshopHeader;
    const std::int64_t records = length >= kHeader ? std::int64_t{be32(buffer.data() + 22)} : 0;
    if (index >= 0 && replace_iptc_resource(markers.GetData(index), markers.GetSize(index),
                                            length >= kHeader ? buffer.data() + kHeader : nullptr,
                                            records, merged)) {
        if (merged.size() <= kPhotoshopSignatureLength)
            markers.DeleteMarker(index);
        else if (merged.size() <= static_cast<std::size_t>(kJpegMaxMarkerData))
            markers.SetMarker(index, kJpegAPP13, merged.data(),
                              static_cast<std::uint16_t>(merged.size()));
        return;
    }
    // A segment holds at most 65533 bytes: records that do not fit are not written.
    if (length > 0 && length <= kJpegMaxMarkerData) {
        if (index >= 0)
            markers.SetMarker(index, kJpegAPP13, buffer.data(), static_cast<std::uint16_t>(length));
        else
            markers.AddMarker(kJpegAPP13, buffer.data(), static_cast<std::uint16_t>(length));
    } else if (index >= 0) {
        markers.DeleteMarker(index);
    }
}

bool StoreJpegExifMarker(TPxMarkerList& Markers, const void* Block, std::int32_t Size) {
    if (Block == nullptr || Size <= 0 || Size > kJpegMaxMarkerData) return false;
    const int index = Markers.IndexOfExif();
    if (index >= 0)
        Markers.SetMarker(index, kJpegAPP1, Block, static_cast<std::uint16_t>(Size));
    else
        Markers.AddMarker(kJpegAPP1, Block, static_cast<std::uint16_t>(Size));
    return true;
}

void StoreJpegICCMarkers(TPxMarkerList& Markers, const TPxICC& Profile) {
    static constexpr char kIccTag[] = "ICC_PROFILE";
    int first = -1;
    for (int i = Markers.GetCount() - 1; i >= 0; --i) {
        if (Markers.GetKind(i) == kJpegAPP2 && Markers.GetSize(i) >= 12 &&
            std::memcmp(Markers.GetData(i), kIccTag, sizeof kIccTag) == 0) {
            Markers.DeleteMarker(i);
            first = i;
        }
    }
    const std::int32_t size = Profile.ProfileSize();
    if (size <= 0) return;
    const int count = (size + kIccChunkData - 1) / kIccChunkData;
    if (count > 255) return;
    // Chunks are added at the end of the list; they go where the old ones stood when there were
    // any, else at the end (the writer puts them after the library's JFIF or Adobe header).
    TPxMarkerList rebuilt;
    const int insert_at = first >= 0 ? first : Markers.GetCount();
    for (int i = 0; i < insert_at; ++i)
        rebuilt.AddMarker(Markers.GetKind(i), Markers.GetData(i), Markers.GetSize(i));
    std::vector<std::uint8_t> chunk;
    for (int k = 0; k < count; ++k) {
        const std::int32_t offset = k * kIccChunkData;
        const std::int32_t n = std::min(kIccChunkData, size - offset);
        chunk.assign(kIccTag, kIccTag + sizeof kIccTag);
        chunk.push_back(static_cast<std::uint8_t>(k + 1));
        chunk.push_back(static_cast<std::uint8_t>(count));
        chunk.insert(chunk.end(), Profile.ProfileData() + offset,
                     Profile.ProfileData() + offset + n);
        rebuilt.AddMarker(kJpegAPP2, chunk.data(), static_cast<std::uint16_t>(chunk.size()));
    }
    for (int i = insert_at; i < Markers.GetCount(); ++i)
        rebuilt.AddMarker(Markers.GetKind(i), Markers.GetData(i), Markers.GetSize(i));
    Markers.Assign(&rebuilt);
}

}  // namespace trovane
