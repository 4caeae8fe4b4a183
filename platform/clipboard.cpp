/*
 * Keeps one process-wide sink behind a mutex and hands packed DIBs to it.
 */
#include "platform/clipboard.h"

#include <mutex>
#include <utility>

namespace trovane::platform {

namespace {
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
ClipboardSink& sink() {
    static ClipboardSink s;
    return s;
}
}  // namespace

void SetClipboardSink(ClipboardSink s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

bool HasClipboardSink() {
    std::lock_guard lock(sink_mutex());
    return static_cast<bool>(sink());
}

bool PutDibOnClipboard(const std::vector<std::uint8_t>& packed_dib) {
    ClipboardSink s;
    {
        // Copied under the lock but called after its release, so a sink that itself calls
        // SetClipboardSink does not deadlock.
        std::lock_guard lock(sink_mutex());
        s = sink();
    }
    return s && !packed_dib.empty() && s(packed_dib);
}

}  // namespace trovane::platform
