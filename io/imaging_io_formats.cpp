/*
 * Turns the named per-format loads and saves of TImagingIO into calls on a few shared routines,
 * with the format id as the main difference. File loads go through load_built_in_file, which looks
 * up the format's codec row and picks either load_file or the metafile renderer. Stream loads and
 * all saves skip that lookup here and go straight to load_stream_core, save_file or
 * save_stream_core. Apart from the page counts of TIFF and GIF, the outcome travels through the
 * component's abort flag and finish events. Metafiles take their own path, because an installed
 * routine does the whole load.
 */
#include "io/imaging_io.h"

namespace trovane {

// Answers the page count from load_file, or 0 where there is none to give. A 0 is therefore no
// sign of failure: a metafile answers 0 whether it was drawn, failed or was handed to a worker.
int TImagingIO::load_built_in_file(TPxFormatId FormatId, const std::string& FileName) {
    const TPxCodecRow* row = FindCodec(FormatId);
    // An id without a codec row is treated as frNone, so it ends in the default branch. Nothing is
    // touched there: no finish events are raised, and the abort flag keeps the value it had before
    // the call.
    switch (row != nullptr ? row->FileRead : frNone) {
    case frOpened: return load_file(FormatId, FileName, false);
    // Differs from frOpened only in passing SelfContained as true, which concerns when the abort
    // flag is set relative to opening the file.
    case frFlagFirst: return load_file(FormatId, FileName, true);
    case frMetafile: RenderMetafileFile(FileName, FormatId); return 0;
    default: return 0;  // AVI comes by its extension only; PostScript and PDF cannot be read
    }
}

void TImagingIO::RenderMetafileFile(const std::string& FileName, TPxFormatId FormatId) {
    (void)FormatId;  // the renderer tells the two kinds apart by content
    // -1 for both sides asks for the metafile's own size, and true makes the unpainted area
    // transparent. The handover to a worker is left to the overload called here, so it is tried
    // once.
    RenderMetafileFile(FileName, -1, -1, true);
}

// Sizes are passed on unchecked and unscaled; the rules for negative, zero and oversized sides are
// left to the installed renderer.
void TImagingIO::RenderMetafileFile(const std::string& FileName, int Width, int Height,
                                    bool WithAlpha) {
    // The lambda copies FileName and the sizes, since the call returns at once and the caller's
    // string may be gone before the worker runs. It calls this same method again; on the worker
    // HandOverToIOThread answers false, so the second pass goes on to the drawing. The component
    // is captured by pointer only and must outlive the worker.
    if (HandOverToIOThread([this, FileName, Width, Height, WithAlpha] {
            RenderMetafileFile(FileName, Width, Height, WithAlpha);
        }))
        return;
    const TPxMetafileRenderProc render = MetafileRenderer();
    if (render != nullptr) {
        // The return comes before the FinishWork guard is created: the renderer raises the finish
        // events itself, and a guard here would raise them twice.
        render(*this, FileName, Width, Height, WithAlpha);
        return;
    }
    // Without a renderer the load still has to end as a failed one. The guard fires at the end of
    // the scope, after the flag is set, so an OnFinishWork handler already reads AbortFlag() as
    // true.
    const FinishWork finish(*this);
    SetAbortFlag(true);
}

// Each as its codec row says (the abort flag before the open, the page count).
int TImagingIO::LoadTIFFFile(const std::string& FileName) {
    // When the load is handed to a worker the answer is -1, not a page count.
    return load_built_in_file(fidTiff, FileName);
}
int TImagingIO::LoadTIFFStream(platform::TStream& Stream) {
    // The false is FromFile: the data comes from a stream the caller supplied, not from a file
    // opened by name.
    return load_stream_core(fidTiff, Stream, false);
}
int TImagingIO::LoadGIFFile(const std::string& FileName) {
    return load_built_in_file(fidGif, FileName);
}
int TImagingIO::LoadGIFStream(platform::TStream& Stream) {
    return load_stream_core(fidGif, Stream, false);
}
// The count is dropped here and in the other void loads, so callers learn of a failure from
// AbortFlag().
void TImagingIO::LoadPCXFile(const std::string& FileName) { load_built_in_file(fidPcx, FileName); }
void TImagingIO::LoadPCXStream(platform::TStream& Stream) {
    load_stream_core(fidPcx, Stream, false);
}
void TImagingIO::LoadDCXFile(const std::string& FileName) { load_built_in_file(fidDcx, FileName); }
void TImagingIO::LoadDCXStream(platform::TStream& Stream) {
    load_stream_core(fidDcx, Stream, false);
}
void TImagingIO::LoadBMPFile(const std::string& FileName) { load_built_in_file(fidBmp, FileName); }
void TImagingIO::LoadBMPStream(platform::TStream& Stream) {
    load_stream_core(fidBmp, Stream, false);
}
void TImagingIO::LoadRAWFile(const std::string& FileName) { load_built_in_file(fidRaw, FileName); }
void TImagingIO::LoadRAWStream(platform::TStream& Stream) {
    load_stream_core(fidRaw, Stream, false);
}

void TImagingIO::LoadJPEGFile(const std::string& FileName) {
    load_built_in_file(fidJpeg, FileName);
}
void TImagingIO::LoadJPEGStream(platform::TStream& Stream) {
    load_stream_core(fidJpeg, Stream, false);
}
void TImagingIO::LoadICOFile(const std::string& FileName) { load_built_in_file(fidIco, FileName); }
void TImagingIO::LoadICOStream(platform::TStream& Stream) {
    load_stream_core(fidIco, Stream, false);
}
// CUR has its own id beside ICO, as DCX has beside PCX and J2K beside JP2; the method called, not
// the file's extension, decides which id is used. CUR and RAW have loads here but no matching
// saves.
void TImagingIO::LoadCURFile(const std::string& FileName) { load_built_in_file(fidCur, FileName); }
void TImagingIO::LoadCURStream(platform::TStream& Stream) {
    load_stream_core(fidCur, Stream, false);
}
void TImagingIO::LoadPNGFile(const std::string& FileName) { load_built_in_file(fidPng, FileName); }
void TImagingIO::LoadPNGStream(platform::TStream& Stream) {
    load_stream_core(fidPng, Stream, false);
}
void TImagingIO::LoadTGAFile(const std::string& FileName) { load_built_in_file(fidTga, FileName); }
void TImagingIO::LoadTGAStream(platform::TStream& Stream) {
    load_stream_core(fidTga, Stream, false);
}
void TImagingIO::LoadPNMFile(const std::string& FileName) { load_built_in_file(fidPnm, FileName); }
void TImagingIO::LoadPNMStream(platform::TStream& Stream) {
    load_stream_core(fidPnm, Stream, false);
}
void TImagingIO::LoadJP2File(const std::string& FileName) { load_built_in_file(fidJp2, FileName); }
void TImagingIO::LoadJP2Stream(platform::TStream& Stream) {
    load_stream_core(fidJp2, Stream, false);
}
void TImagingIO::LoadJ2KFile(const std::string& FileName) { load_built_in_file(fidJ2k, FileName); }
void TImagingIO::LoadJ2KStream(platform::TStream& Stream) {
    load_stream_core(fidJ2k, Stream, false);
}
void TImagingIO::LoadWBMPFile(const std::string& FileName) {
    load_built_in_file(fidWbmp, FileName);
}
void TImagingIO::LoadWBMPStream(platform::TStream& Stream) {
    load_stream_core(fidWbmp, Stream, false);
}

// Saves need no choice by codec row at this point, so each file save names its id and leaves the
// rest to save_file.
void TImagingIO::SaveTIFFFile(const std::string& FileName) { save_file(fidTiff, FileName); }
void TImagingIO::SaveTIFFStream(platform::TStream& Stream) {
    save_stream_core(fidTiff, Stream, false);
}
void TImagingIO::SaveGIFFile(const std::string& FileName) { save_file(fidGif, FileName); }
void TImagingIO::SaveGIFStream(platform::TStream& Stream) {
    save_stream_core(fidGif, Stream, false);
}
void TImagingIO::SaveJPEGFile(const std::string& FileName) { save_file(fidJpeg, FileName); }
void TImagingIO::SaveJPEGStream(platform::TStream& Stream) {
    save_stream_core(fidJpeg, Stream, false);
}
void TImagingIO::SavePCXFile(const std::string& FileName) { save_file(fidPcx, FileName); }
void TImagingIO::SavePCXStream(platform::TStream& Stream) {
    save_stream_core(fidPcx, Stream, false);
}
void TImagingIO::SaveDCXFile(const std::string& FileName) { save_file(fidDcx, FileName); }
void TImagingIO::SaveDCXStream(platform::TStream& Stream) {
    save_stream_core(fidDcx, Stream, false);
}
void TImagingIO::SaveBMPFile(const std::string& FileName) { save_file(fidBmp, FileName); }
void TImagingIO::SaveBMPStream(platform::TStream& Stream) {
    save_stream_core(fidBmp, Stream, false);
}
void TImagingIO::SaveICOFile(const std::string& FileName) { save_file(fidIco, FileName); }
void TImagingIO::SaveICOStream(platform::TStream& Stream) {
    save_stream_core(fidIco, Stream, false);
}
void TImagingIO::SavePNGFile(const std::string& FileName) { save_file(fidPng, FileName); }
void TImagingIO::SavePNGStream(platform::TStream& Stream) {
    save_stream_core(fidPng, Stream, false);
}
void TImagingIO::SaveTGAFile(const std::string& FileName) { save_file(fidTga, FileName); }
void TImagingIO::SaveTGAStream(platform::TStream& Stream) {
    save_stream_core(fidTga, Stream, false);
}
void TImagingIO::SavePNMFile(const std::string& FileName) { save_file(fidPnm, FileName); }
void TImagingIO::SavePNMStream(platform::TStream& Stream) {
    save_stream_core(fidPnm, Stream, false);
}
void TImagingIO::SaveJP2File(const std::string& FileName) { save_file(fidJp2, FileName); }
void TImagingIO::SaveJP2Stream(platform::TStream& Stream) {
    save_stream_core(fidJp2, Stream, false);
}
void TImagingIO::SaveJ2KFile(const std::string& FileName) { save_file(fidJ2k, FileName); }
void TImagingIO::SaveJ2KStream(platform::TStream& Stream) {
    save_stream_core(fidJ2k, Stream, false);
}
void TImagingIO::SaveWBMPFile(const std::string& FileName) { save_file(fidWbmp, FileName); }
void TImagingIO::SaveWBMPStream(platform::TStream& Stream) {
    save_stream_core(fidWbmp, Stream, false);
}
// PS and PDF are the reverse of CUR and RAW: they have saves here but no loads.
void TImagingIO::SavePSFile(const std::string& FileName) { save_file(fidPs, FileName); }
void TImagingIO::SavePSStream(platform::TStream& Stream) { save_stream_core(fidPs, Stream, false); }
void TImagingIO::SavePDFFile(const std::string& FileName) { save_file(fidPdf, FileName); }
void TImagingIO::SavePDFStream(platform::TStream& Stream) {
    save_stream_core(fidPdf, Stream, false);
}

}  // namespace trovane
