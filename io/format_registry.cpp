#include "io/format_registry.h"

#include <atomic>
#include <mutex>

#include "io/codec_table.h"
#include "io/lzw_hooks.h"
#include "platform/failures.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

namespace {

// The rows are built on first use, which may come from several loads on several threads at
// once: the first builds them under the lock, the others wait and then only read.
struct Registry {
    TPxFormatList list;
    std::atomic<bool> created{false};
    std::mutex lock;
};

Registry& registry() {
    // A local static is built on the first call, so static initialisers in other source files can
    // register rows whatever order they run in.
    static Registry r;
    return r;
}

// The built-in rows only show by their presence that a format can be read or written; the
// front end reads and writes those formats through its own operations.
void placeholder_read(platform::TStream&, TPxBitmap&, TIOParamsVals&, TPxIOProgress&, bool) {}
void placeholder_write(platform::TStream&, TPxBitmap&, TIOParamsVals&, TPxIOProgress&) {}
// It answers false so that the row loop in detect passes over the built-in formats, which are
// tested there directly.
bool placeholder_test(platform::TStream&, TPxFormatId) { return false; }

void add_built_in_rows(TPxFormatList& list) {
    for (const TPxCodecRow* row : CodecRows()) {
        if (row->FullName == nullptr) continue;
        auto e = std::make_unique<TPxFormatEntry>();
        e->FormatId = row->FormatId;
        e->FullName = row->FullName;
        e->Extensions = row->Extensions;
        e->BuiltIn = true;
        e->DialogPages = row->DialogPages;
        if (row->FileRead != frNone) e->ReadProc = placeholder_read;
        if (row->CanWrite) e->WriteProc = placeholder_write;
        e->TestProc = placeholder_test;
        list.push_back(std::move(e));
    }
}

// Item N (from 0) of a ";"-separated list; empty past the end.
std::string list_item(const std::string& list, int n) {
    // For "TIF;TIFF;FAX" and n = 1, start moves to 4, the next separator is at 8 and the result is
    // "TIFF"; n = 3 finds no further separator and gives an empty text. An empty item in the
    // middle looks the same as the end.
    if (n < 0) return {};
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t semi = list.find(';', start);
        if (semi == std::string::npos) return {};
        start = semi + 1;
    }
    const std::size_t semi = list.find(';', start);
    return list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
}

// The content tests of the rows registered from outside, in registry order.
TPxFormatId detect_registered(platform::TStream& s, std::int64_t pos) {
    for (const auto& e : FormatRegistry()) {
        if (!e->TestProc) continue;
        s.SetPosition(pos);
        const bool hit = e->TestProc(s, e->FormatId);
        s.SetPosition(pos);
        if (hit) return e->FormatId;
    }
    return fidNone;
}

// The 12-byte stream header's tag: text up to the first zero byte, at most `max` characters.
std::string header_tag(const std::uint8_t* h, std::size_t max) {
    // The zero byte is part of the match in effect: with max 5, "JFIF" followed by 0 gives "JFIF",
    // but followed by "x" it gives five characters and equals no tag.
    std::size_t n = 0;
    while (n < max && h[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(h), n);
}

TPxFormatId detect(platform::TStream& s, std::int64_t pos) {
    const std::int64_t size = s.Size();
    std::uint8_t h[kProbeHeadBytes] = {};
    s.SetPosition(pos);
    std::int64_t got = 0;
    while (got < static_cast<std::int64_t>(sizeof h)) {
        const std::int64_t r = s.Read(h + got, static_cast<std::int64_t>(sizeof h) - got);
        if (r <= 0) break;
        got += r;
    }
    s.SetPosition(pos);
    // The 12-byte stream header of the front end names its format. The tags begin with other
    // bytes than any content test takes, so they may go first.
    const std::string tag = header_tag(h, 5);
    for (const TPxCodecRow* row : CodecRows())
        if (row->StreamTag != nullptr && size > 12 && tag == row->StreamTag) return row->FormatId;
    const TPxProbe probe{s, size, h};
    bool registered_tried = false;
    for (const TPxCodecRow* row : CodecsByDetectStep()) {
        if (row->DetectStep >= kDetectAfterRegistered && !registered_tried) {
            registered_tried = true;
            if (const TPxFormatId id = detect_registered(s, pos); id != fidNone) return id;
        }
        if (row->ContentTest(probe)) return row->FormatId;
    }
    return registered_tried ? fidNone : detect_registered(s, pos);
}

}  // namespace

TPxFormatList& FormatRegistry() {
    Registry& r = registry();
    if (!r.created.load(std::memory_order_acquire)) {
        const std::lock_guard hold(r.lock);
        if (!r.created.load(std::memory_order_relaxed)) {
            add_built_in_rows(r.list);
            r.created.store(true, std::memory_order_release);
        }
    }
    return r.list;
}

void RegisterBuiltInFormats() {
    Registry& r = registry();
    const std::lock_guard hold(r.lock);
    r.list.clear();
    add_built_in_rows(r.list);
    r.created.store(true, std::memory_order_release);
}

// The row goes to the end, so a built-in row with the same id or extension is still found first.
// The cut counts bytes and may shorten the last extension.
void RegisterFormatEntry(const TPxFormatEntry& Entry) {
    auto e = std::make_unique<TPxFormatEntry>(Entry);
    if (e->FullName.size() > kFormatTextMax) e->FullName.resize(kFormatTextMax);
    if (e->Extensions.size() > kFormatTextMax) e->Extensions.resize(kFormatTextMax);
    FormatRegistry().push_back(std::move(e));
}

void UnregisterFormat(TPxFormatId FormatId) {
    TPxFormatList& list = FormatRegistry();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->FormatId == FormatId) {
            // The erase invalidates the iterator, so the loop must end here; further rows with the
            // same id stay.
            list.erase(it);
            return;
        }
    }
}

TPxFormatEntry* FindFormatByType(TPxFormatId FormatId) {
    for (const auto& e : FormatRegistry())
        if (e->FormatId == FormatId) return e.get();
    return nullptr;
}

TPxFormatEntry* FindFormatByExtension(const std::string& Ext) {
    std::string ext = platform::LowerCase(Ext);
    // A lone "." becomes empty and is rejected below, as an empty extension is.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.empty()) return nullptr;
    for (const auto& e : FormatRegistry()) {
        const std::string list = platform::LowerCase(e->Extensions);
        for (int n = 0;; ++n) {
            const std::string item = list_item(list, n);
            if (item.empty()) break;
            if (item == ext) return e.get();
        }
    }
    return nullptr;
}

std::string GetFormatExtension(TPxFormatId FormatId, int N) {
    const TPxFormatEntry* e = FindFormatByType(FormatId);
    return e == nullptr ? std::string() : list_item(e->Extensions, N);
}

// Counts up to the first empty item: 5 for the built-in TIFF row, 0 for an id without a row.
int CountFormatExtensions(TPxFormatId FormatId) {
    int n = 0;
    while (!GetFormatExtension(FormatId, n).empty()) ++n;
    return n;
}

// The hooks are looked at only when this runs, so it has to be called again after a hook is set or
// cleared. Without a GIF row it does nothing.
void UpdateGIFFormatEntry() {
    TPxFormatEntry* e = FindFormatByType(fidGif);
    if (e == nullptr) return;
    e->ReadProc = GifLzwDecodeHook != nullptr ? TPxReadProc(placeholder_read) : TPxReadProc();
    e->WriteProc = GifLzwEncodeHook != nullptr ? TPxWriteProc(placeholder_write) : TPxWriteProc();
}

void FreeFormatRegistry() {
    Registry& r = registry();
    const std::lock_guard hold(r.lock);
    r.list.clear();
    r.created.store(false, std::memory_order_release);
}

TPxFormatId DetectStreamFormat(platform::TStream& Stream) {
    std::int64_t pos = 0;
    try {
        // Read on its own first: without a known position there is nothing to return to.
        pos = Stream.Position();
    } catch (const std::exception&) {
        return fidNone;
    }
    TPxFormatId id = fidNone;
    try {
        id = detect(Stream, pos);
    } catch (const std::exception&) {
        id = fidNone;
    }
    // The detection's answer stands; a stream that cannot seek back fails its next read.
    platform::IgnoreFailure([&] { Stream.SetPosition(pos); });
    return id;
}

TPxFormatId DetectFileFormat(const std::string& FileName, bool CheckExtension) {
    if (FileName.empty()) return fidNone;
    TPxFormatId id = fidNone;
    try {
        // The file is closed at the end of this block. A file that cannot be opened counts as not
        // recognised.
        platform::TFileStream file(FileName, platform::fmOpenRead);
        id = DetectStreamFormat(file);
    } catch (const std::exception&) {
        id = fidNone;
    }
    const TPxFormatEntry* entry = FindFormatByExtension(platform::ExtractFileExt(FileName));
    // Camera RAW files that are TIFF inside keep their RAW identity.
    if (entry != nullptr && entry->FormatId == fidRaw && id == fidTiff) id = fidRaw;
    // PNG data under the name "a.jpg" give fidNone with the check and fidPng without it; an
    // extension that no row lists gives fidNone as well.
    if (CheckExtension && id != fidNone) {
        if (entry == nullptr) {
            id = fidNone;
        } else if ((id == fidIco || id == fidCur) &&
                   (entry->FormatId == fidIco || entry->FormatId == fidCur)) {
            // Icon and cursor files share one layout; the extension tells which the file is.
            id = entry->FormatId;
        } else if (entry->FormatId != id) {
            id = fidNone;
        }
    }
    return id;
}

}  // namespace trovane
