#include "io/lzw_hooks.h"

namespace trovane {

// Constant-initialised, so a coder that installs itself from a static initialiser of its own
// file never races the zeroing of these.
TGifLzwDecodeProc GifLzwDecodeHook = nullptr;
TGifLzwEncodeProc GifLzwEncodeHook = nullptr;
TTiffLzwDecodeProc TiffLzwDecodeHook = nullptr;
TTiffLzwEncodeProc TiffLzwEncodeHook = nullptr;

}  // namespace trovane
