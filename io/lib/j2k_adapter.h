#pragma once
// The JPEG 2000 codec's view of OpenJPEG: library streams bound to platform streams, the
// encoder options taken from the codec's option text, and the header checks that keep a
// hostile file from making the decoder allocate. Only j2k_codec.cpp uses it.

#include <openjpeg.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "io/io_params.h"
#include "platform/stream.h"

namespace trovane::j2k {

// What the option text asks of the encoder. Rate is the coded size as a fraction of the raw
// samples' size; 1 or more (or no rate) codes without loss.
struct EncoderOptions {
    double Rate = 1.0;
    TPxJ2kProgression Progression = pxkpLrcp;
};

// The lowest rate handed to the encoder, a compression ratio of a million: the code stream
// keeps its headers and the coarsest data. OpenJPEG's rate allocation misbehaves once the
// ratio nears the float range, so lower rates are not passed on.
constexpr double kLowestRate = 1e-6;

// Parses "rate=R prg=lrcp|rlcp" (blank-separated, either decimal separator in R). A rate
// below kLowestRate (0 or negative too) is raised to it. False for a rate that is not a
// finite number or an unknown progression; other keys are passed over.
bool ParseOptions(const std::string& Text, EncoderOptions& Out);

// The rate as OpenJPEG's compression ratio of its first (only) layer: 0 means lossless.
float RatioOfRate(double Rate);

// Reads the image and tile size marker (inside the "jp2c" box of a JP2 file) and the JP2
// palette, from the stream's position, and checks sizes, components, tiles, precision and the
// samples the decoder would hold against the caps: the check that refuses the file (a short
// fixed text, see TPxIOProgress::Refusal), or null. The position is restored.
const char* HeaderRefusal(platform::TStream& Stream, bool Jp2, std::int64_t MaxSamples);

// The library's error texts and any exception the platform stream raised in a callback.
struct CallContext {
    platform::TStream* stream = nullptr;
    std::int64_t base = 0;     // stream position of the file's first byte
    std::int64_t length = 0;   // bytes from base on (reading)
    bool* aborting = nullptr;  // short writes (writing)
    std::exception_ptr stream_exception;
    std::string error;
};

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

// A library stream over ctx.stream from its current position (reading) or writing at it.
Stream OpenReadStream(CallContext& ctx);
Stream OpenWriteStream(CallContext& ctx);
// Routes the codec's messages into ctx.error (errors) or nowhere.
void QuietMessages(opj_codec_t* codec, CallContext& ctx);

}  // namespace trovane::j2k
