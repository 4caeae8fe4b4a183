#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace trovane::platform {

// The system clipboard as a service the windows install (on Qt). The sink receives a packed
// DIB (BITMAPINFOHEADER, colour table, bottom-up rows) and answers whether the clipboard took
// it; false stands for a clipboard that could not be opened.
using ClipboardSink = std::function<bool(const std::vector<std::uint8_t>& packed_dib)>;

// An empty function removes the sink.
void SetClipboardSink(ClipboardSink sink);
bool HasClipboardSink();
// False when no sink is installed or the sink refused the block.
bool PutDibOnClipboard(const std::vector<std::uint8_t>& packed_dib);

}  // namespace trovane::platform
