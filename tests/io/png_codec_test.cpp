/*
 * Checks the PNG reader and writer against Pillow, pngcheck, ImageMagick and files built byte by
 * byte. An embedded Python script, written once into a per-process folder, generates PNG files and
 * leaves RGBA references beside them or in that folder. A read test decodes a file into a bitmap
 * and an optional mask, turns both into RGBA bytes and compares those with the reference. A write
 * test encodes a bitmap in memory, looks at header bytes and chunks, then decodes the result here
 * and in Pillow. Tests that need a peer tool skip without it, and have to probe for it before they
 * ask for generated files or references.
 */
#include "io/lib/png_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/test_kit.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using testkit::Bytes;

// The interpreter that have_pillow() probes, so a passing probe speaks for the Python that runs
// the script.
constexpr char kPython[] = "/usr/bin/python3";

// Writes PNG files of every colour type, depth and interlace (with all five row filters) and
// decodes files with Pillow into RGBA references: "W H\n" then the bytes; .info holds the
// mode and text chunks, .g16 the exact samples of 16-bit grey files.
constexpr char kPeerScript[] = R"PY(
import os, random, struct, subprocess, sys, zlib
from PIL import Image

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)

def pack(pixels, depth):
    if depth == 16:
        return b''.join(struct.pack('>H', s) for p in pixels for s in p)
    if depth == 8:
        return bytes(s for p in pixels for s in p)
    out, acc, n = bytearray(), 0, 0
    for p in pixels:
        acc = (acc << depth) | p[0]
        n += depth
        if n == 8:
            out.append(acc); acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

def filtered(lines, bpp):
    # Each line gets one of the five filters in turn, so the reader meets all of them.
    out, prev = bytearray(), None
    for i, line in enumerate(lines):
        ft = i % 5
        up = prev if prev is not None else bytes(len(line))
        f = bytearray()
        for x, v in enumerate(line):
            a = line[x - bpp] if x >= bpp else 0
            b = up[x]
            c = up[x - bpp] if x >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][ft]
            f.append((v - pred) & 255)
        out.append(ft); out += f
        prev = line
    return bytes(out)

def encode(w, h, depth, ct, px, interlace, plte=None, trns=None, extra=b''):
    bpp = max(1, CHANNELS[ct] * depth // 8)
    if not interlace:
        raw = filtered([pack(px[y], depth) for y in range(h)], bpp)
    else:
        raw = b''
        for x0, y0, dx, dy in ADAM7:
            lines = [pack([px[y][x] for x in range(x0, w, dx)], depth) for y in range(y0, h, dy)]
            lines = [l for l in lines if l]
            raw += filtered(lines, bpp) if lines else b''
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, ct, 0, 0, interlace))
    if plte: data += chunk(b'PLTE', bytes(plte))
    if trns is not None: data += chunk(b'tRNS', trns)
    return data + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')

def generate(outdir):
    rnd = random.Random(7)
    names = []
    def emit(name, data):
        open(os.path.join(outdir, name), 'wb').write(data); names.append(name)
    for (w, h) in ((19, 11), (1, 1), (9, 2)):
        for ct, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
            for depth in depths:
                for il in (0, 1):
                    top = (1 << depth) - 1
                    plte = None
                    if ct == 3:
                        n = 1 << depth
                        plte = [rnd.randrange(256) for _ in range(3 * n)]
                    px = [[tuple(rnd.randrange(top + 1) for _ in range(CHANNELS[ct])) for _ in range(w)] for _ in range(h)]
                    emit(f'py-{w}x{h}-ct{ct}-d{depth}-i{il}.png', encode(w, h, depth, ct, px, il, plte))
    # Transparency by tRNS on each colour type that takes one.
    w, h = 19, 11
    for il in (0, 1):
        for depth in (1, 2, 8, 16):
            top = (1 << depth) - 1
            px = [[(rnd.randrange(top + 1),) for _ in range(w)] for _ in range(h)]
            px[0][0] = (1,)
            emit(f'py-trns-ct0-d{depth}-i{il}.png', encode(w, h, depth, 0, px, il, trns=struct.pack('>H', 1)))
        for depth in (8, 16):
            top = (1 << depth) - 1
            px = [[tuple(rnd.randrange(4) * (top // 3) for _ in range(3)) for _ in range(w)] for _ in range(h)]
            key = px[1][1]
            emit(f'py-trns-ct2-d{depth}-i{il}.png', encode(w, h, depth, 2, px, il, trns=struct.pack('>HHH', *key)))
        for depth in (1, 4, 8):
            n = 1 << depth
            px = [[(rnd.randrange(n),) for _ in range(w)] for _ in range(h)]
            plte = [rnd.randrange(256) for _ in range(3 * n)]
            trns = bytes(rnd.randrange(256) for _ in range(max(1, n // 2)))
            emit(f'py-trns-ct3-d{depth}-i{il}.png', encode(w, h, depth, 3, px, il, plte, trns))
    # One-bit palettes: black then white, white then black, two colours.
    for name, plte in (('bw', [0, 0, 0, 255, 255, 255]), ('wb', [255, 255, 255, 0, 0, 0]),
                       ('colours', [200, 30, 40, 10, 120, 250])):
        px = [[(rnd.randrange(2),) for _ in range(w)] for _ in range(h)]
        emit(f'py-1bit-{name}.png', encode(w, h, 1, 3, px, 0, plte))
    # Pillow's own encoder.
    for mode in ('1', 'L', 'LA', 'RGB', 'RGBA', 'I;16'):
        im = Image.new(mode, (w, h))
        top = {'1': 1, 'I;16': 65535}.get(mode, 255)
        bands = len(im.getbands())
        im.putdata([tuple(rnd.randrange(top + 1) for _ in range(bands)) if bands > 1 else rnd.randrange(top + 1)
                    for _ in range(w * h)])
        im.save(os.path.join(outdir, f'pil-{mode.replace(";", "")}.png')); names.append(f'pil-{mode.replace(";", "")}.png')
    for bits in (1, 2, 4, 8):
        im = Image.new('P', (w, h))
        im.putpalette([rnd.randrange(256) for _ in range(768)])
        im.putdata([rnd.randrange(1 << bits) for _ in range(w * h)])
        im.save(os.path.join(outdir, f'pil-P{bits}.png'), bits=bits, transparency=bytes(range(0, 256, 37)))
        names.append(f'pil-P{bits}.png')
    im = Image.new('RGB', (w, h)); im.putdata([(rnd.randrange(256), 9, 9) for _ in range(w * h)])
    im.save(os.path.join(outdir, 'pil-RGB-trns.png'), transparency=im.getpixel((2, 2)))
    names.append('pil-RGB-trns.png')
    return names

def magick_alpha(path):
    # Pillow keeps only the high bytes of 16-bit RGB, so its tRNS key cannot match; ImageMagick
    # compares the full samples (and applies no gamma to alpha).
    return subprocess.run(['/usr/bin/convert', path, '-alpha', 'extract', '-depth', '8', 'gray:-'],
                          capture_output=True, check=True).stdout

def rgba(path):
    im = Image.open(path)
    im.load()
    head = open(path, 'rb').read(29)
    depth, ct = head[24], head[25]
    t = im.info.get('transparency')
    w, h = im.size
    if im.mode.startswith('I'):
        out = bytearray()
        for v in im.getdata():
            g = (v >> 8) & 255  # 16-bit samples keep their high byte
            out += bytes((g, g, g, 0 if t is not None and v == t else 255))
        return w, h, bytes(out)
    if ct == 0 and t is not None:
        # Pillow keeps the stored sample as the key; the pixels are scaled to 8 bits.
        key = t * (255 // ((1 << depth) - 1))
        out = bytearray()
        for v in im.convert('L').getdata():
            out += bytes((v, v, v, 0 if v == key else 255))
        return w, h, bytes(out)
    if ct == 2 and depth == 16 and t is not None:
        colour = im.convert('RGB').tobytes()
        alpha = magick_alpha(path)
        return w, h, b''.join(colour[3 * i:3 * i + 3] + alpha[i:i + 1] for i in range(w * h))
    return w, h, im.convert('RGBA').tobytes()

def reference(outdir, paths):
    for p in paths:
        base = os.path.join(outdir, os.path.basename(p))
        try:
            w, h, data = rgba(p)
        except Exception:
            open(base + '.rgba', 'wb').write(b'error\n')
            continue
        open(base + '.rgba', 'wb').write(b'%d %d\n' % (w, h) + data)
        im = Image.open(p)
        if im.mode.startswith('I'):
            values = list(im.getdata())
            open(base + '.g16', 'wb').write(struct.pack('>%dH' % len(values), *values))
        with open(base + '.info', 'w', encoding='utf-8') as f:
            f.write('mode %s\n' % im.mode)
            for k, v in getattr(im, 'text', {}).items():
                f.write('text %s=%s\n' % (k, v))

if __name__ == '__main__':
    if sys.argv[1] == 'gen':
        names = generate(sys.argv[2])
        open(os.path.join(sys.argv[2], 'manifest.txt'), 'w').write('\n'.join(names) + '\n')
        reference(sys.argv[2], [os.path.join(sys.argv[2], n) for n in names])
    else:
        reference(sys.argv[2], sys.argv[3:])
)PY";

// Drops standard output too. The redirection binds to the last simple command of the string, so
// pass one command, and quote paths in it, because a shell splits the string.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

using peer_files::have_pillow;

// "command -v" is built into the shell, so its exit status answers without starting the tool.
bool have_tool(const char* name) { return run(std::string("command -v ") + name); }

// The folder of this run's files, removed at exit.
const fs::path& work_dir() {
    // Both statics are initialised on the first call, in this order: the lambda below needs the
    // folder to write the script into it.
    static const fs::path& dir = testkit::process_dir("png-test");
    // Runs once per process. The temporary stream is destroyed at the end of its statement, which
    // flushes and closes peer.py before a caller can start Python on it.
    static const bool ready = [] {
        std::ofstream(dir / "peer.py") << kPeerScript;
        return true;
    }();
    (void)ready;
    return dir;
}

using peer_files::read_file;
using peer_files::write_file;

// Pillow's references for files (written next to them in the work folder).
bool pillow_reference(const std::vector<fs::path>& files) {
    // The script names each reference after the file's base name, so two inputs with the same name
    // in different folders would overwrite each other's reference.
    std::string cmd = std::string(kPython) + " " + (work_dir() / "peer.py").string() + " ref " +
                      work_dir().string();
    for (const auto& f : files) cmd += " '" + f.string() + "'";
    // True also when Pillow could not decode one of the files: the script catches that and writes
    // "error" as its reference, which load_reference() then rejects.
    return run(cmd);
}

// What Pillow made of a file: four bytes per pixel in the order red, green, blue, alpha, rows from
// the top without padding.
struct Reference {
    int width = 0, height = 0;
    Bytes rgba;
};

// Parses "W H\n" followed by the pixels. For a 19 by 11 picture that is "19 11\n" and 836 bytes.
// On false, r may be partly filled.
bool load_reference(const fs::path& file, Reference& r) {
    const Bytes b = read_file(work_dir() / (file.filename().string() + ".rgba"));
    // The first newline ends the header, which holds just digits and a space; later bytes of value
    // 10 are pixel data.
    const auto nl = std::find(b.begin(), b.end(), '\n');
    if (nl == b.end()) return false;
    std::istringstream head(std::string(b.begin(), nl));
    // The script's "error\n" stops here, as it has a newline but no numbers.
    if (!(head >> r.width >> r.height)) return false;
    r.rgba.assign(nl + 1, b.end());
    // The width is widened before the multiplication, so the product is computed in size_t. A
    // short or overlong reference counts as unreadable.
    return r.rgba.size() == static_cast<std::size_t>(r.width) * r.height * 4;
}

// The text is a "mode" line followed by one "text key=value" line per text chunk, in UTF-8.
std::string reference_info(const fs::path& file) {
    const Bytes b = read_file(work_dir() / (file.filename().string() + ".info"));
    return std::string(b.begin(), b.end());
}

// Everything one read produces. The progress callback and the abort flag point into this object,
// so it has to outlive the read.
struct Decoded {
    bool aborted = false;
    TPxBitmap bitmap;
    // Stays null when the reader hands over no mask; our_rgba() then takes the picture as opaque.
    std::unique_ptr<TPxMask> mask;
    TIOParamsVals params;
    // -1 tells "no report came" from a report of 0 percent.
    int last_progress = -1;
    int reports = 0;
};

// Callers use designated initialisers, which must follow the order of these fields.
struct ReadOptions {
    bool native = false;
    bool params_only = false;
    bool flatten = false;
};

// Fills d in place, so a test can set fields of d.params before the call, as the flatten test does
// with the background. NativePixelFormat is the exception: it is overwritten from the options. The
// progress object is local, so tests that look at its Refusal text call ReadPNGStream themselves.
void decode(const Bytes& file, Decoded& d, ReadOptions o = {}) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    d.params.NativePixelFormat = o.native;
    TPxIOProgress progress;
    progress.AbortFlag = &d.aborted;
    progress.OnProgress = [&d](platform::TObject*, int per) {
        d.last_progress = per;
        ++d.reports;
    };
    ReadPNGStream(s, d.bitmap, d.params, progress, o.params_only, d.mask, o.flatten);
}

// Our picture and mask as RGBA bytes, for comparing with Pillow.
Bytes our_rgba(const TPxBitmap& b, const TPxMask* mask) {
    Bytes out;
    const int w = b.Width(), h = b.Height();
    // Widened first so that the size is not computed in int.
    out.reserve(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            TRGB c{0, 0, 0};
            switch (b.PixelFormat()) {
            case pxBW1: {
                // The leftmost pixel is the high bit, and a set bit is white. Pixel 10 is in byte
                // 1 under the mask 0x80 >> 2 = 0x20.
                const std::uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                c = TRGB{v, v, v};
                break;
            }
            // Resolves the index through the bitmap's own palette, so a native read compares with
            // the same reference as an expanded one.
            case pxPalette8: b.GetPaletteEntry(row[x], c); break;
            case pxGray8: c = TRGB{row[x], row[x], row[x]}; break;
            // Samples are stored low byte first, so the odd byte is the high one: 0x1234 lies as
            // 34 12 and gives 0x12. The script cuts 16-bit grey the same way with v >> 8.
            case pxGray16: c = TRGB{row[2 * x + 1], row[2 * x + 1], row[2 * x + 1]}; break;
            // Row bytes go into TRGB in its member order, which starts with blue; the insert below
            // then picks the channels by name, red first.
            case pxRGB24: c = TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]}; break;
            // A format not listed leaves the pixel black, which shows up as a difference against a
            // picture that is not black there.
            default: break;
            }
            const std::uint8_t a = mask != nullptr ? mask->ScanLine(y)[x] : 255;
            out.insert(out.end(), {c.r, c.g, c.b, a});
        }
    }
    return out;
}

// The first pixel that differs, as text; empty when equal.
std::string first_difference(const Bytes& ours, const Bytes& theirs, int width) {
    // Comes first because the loop indexes both buffers by the size of ours.
    if (ours.size() != theirs.size())
        return "sizes " + std::to_string(ours.size()) + " vs " + std::to_string(theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] != theirs[i]) {
            // With a width of 19, byte 86 belongs to pixel 21, reported as (2, 1), and to channel
            // 2, which is blue.
            const std::size_t p = i / 4;
            return "pixel (" + std::to_string(p % width) + ", " + std::to_string(p / width) +
                   ") channel " + std::to_string(i % 4) + ": " + std::to_string(ours[i]) + " vs " +
                   std::to_string(theirs[i]);
        }
    }
    return {};
}

// Writes the picture to memory and returns the file's bytes. An abort goes unnoticed unless the
// caller passes a flag to receive it, and the bytes returned then are whatever was written up to
// that point.
Bytes encode(TPxBitmap& b, TIOParamsVals& p, const TPxMask* mask = nullptr,
             bool* aborted = nullptr) {
    platform::TMemoryStream s;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WritePNGStream(s, b, p, progress, mask);
    if (aborted != nullptr) *aborted = abort;
    const auto* m = static_cast<const std::uint8_t*>(s.Memory());
    // Copied out because the memory belongs to the stream, which ends with this function.
    return Bytes(m, m + s.Size());
}

// One chunk without its length and checksum fields.
struct Chunk {
    std::string type;
    Bytes data;
};

// Walks the chunks after the 8-byte signature. A chunk takes 12 bytes plus its data: length, type
// and checksum are 4 bytes each. IHDR at 8 with 13 data bytes therefore puts the next chunk at 33.
// Checksums are not compared.
std::vector<Chunk> chunks_of(const Bytes& png) {
    std::vector<Chunk> out;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = be32(png.data() + pos);
        // A chunk that claims more than the file holds ends the walk; the chunks before it are
        // still returned.
        if (pos + 12 + len > png.size()) break;
        out.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                       Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + len)});
        pos += 12 + len;
    }
    return out;
}

// Returns the first chunk of the type, or null. The pointer goes into the caller's vector, so keep
// that vector in a variable while the data is in use; a call on a temporary is good just for a
// null test.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const auto& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// A PNG built chunk by chunk, for header details no encoder here writes.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
    // The register starts with all bits set and is inverted at the end, as PNG's CRC-32 demands.
    // Zero bytes of input give 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Shifts out one bit, low bit first, and applies the reversed polynomial when that bit was
        // set.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Type and data are joined first because the checksum covers both. The type has to be four
// characters, or the reader would take the data from the wrong offset.
void append_chunk(Bytes& out, const std::string& type, const Bytes& data) {
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    // The length field counts the data alone, not the four type bytes in body.
    testkit::append_be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), body.begin(), body.end());
    testkit::append_be32(out, crc32_of(body.data(), body.size()));
}

// IHDR ends at byte 33: 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of
// checksum. The new chunk so comes before PLTE and IDAT, which suits pHYs and suits bKGD in files
// without a palette.
Bytes with_chunk(const Bytes& png, const std::string& type, const Bytes& data) {
    // Inserted right after IHDR.
    Bytes out(png.begin(), png.begin() + 33);
    append_chunk(out, type, data);
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// The same, inserted before IEND: after the image data.
Bytes with_chunk_at_end(const Bytes& png, const std::string& type, const Bytes& data) {
    // An IEND chunk is 12 bytes, since it has no data. The input has to end with it exactly, or
    // the new chunk would land inside another one.
    Bytes out(png.begin(), png.end() - 12);
    append_chunk(out, type, data);
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

// A header and the start of the image data: what the size checks see before the pixels.
Bytes header_only(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    testkit::append_be32(ihdr, w);
    testkit::append_be32(ihdr, h);
    // The three zeros are the compression method, the filter method and "not interlaced".
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
    append_chunk(out, "IHDR", ihdr);
    // Two bytes of zlib header with no compressed data behind them, so no row can come out of this
    // file.
    append_chunk(out, "IDAT", {0x78, 0x01});
    append_chunk(out, "IEND", {});
    return out;
}

// Allocates b anew as 24-bit and calls colour once per pixel, row by row from the top. What b held
// before is lost.
void fill_rgb(TPxBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colour) {
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y) {
        // The cast relies on TRGB being three bytes laid out like a pixel of the row.
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < w; ++x) row[x] = colour(x, y);
    }
}

// Products wrap at 256: x = 20 gives 260, stored as 4. As 13 and 29 are odd, the first two
// channels alone tell apart all pixels of a 256 by 256 square, so a shifted pixel shows, and a 16
// by 16 picture has 256 different colours.
TRGB gradient(int x, int y) {
    return TRGB{static_cast<std::uint8_t>(x * 13), static_cast<std::uint8_t>(y * 29),
                static_cast<std::uint8_t>((x ^ y) * 7)};
}

}  // namespace

// ---- Reading, checked against Pillow ----

namespace {

// The generated files with Pillow's references, made once per run.
const std::vector<fs::path>& generated_files() {
    // The lambda runs on the first call and later tests share its list. Tests that need just the
    // files in "gen" call this and ignore the result. The first caller has to know that Pillow is
    // there, as a failed run is kept as an empty list.
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> out;
        const fs::path dir = work_dir() / "gen";
        fs::create_directories(dir);
        if (!run(std::string(kPython) + " " + (work_dir() / "peer.py").string() + " gen " +
                 dir.string()))
            return out;
        std::ifstream manifest(dir / "manifest.txt");
        // The script writes the manifest after the last picture, so the names in it belong to
        // files that exist.
        for (std::string name; std::getline(manifest, name);)
            if (!name.empty()) out.push_back(dir / name);
        // The references of the generated files sit beside them; copy them where load_reference
        // looks.
        for (const auto& f : out)
            for (const char* ext : {".rgba", ".info", ".g16"}) {
                // Not every reference exists: .g16 is written for 16-bit grey alone, and a file
                // Pillow rejects has neither .info nor .g16.
                const fs::path from = dir / (f.filename().string() + ext);
                if (fs::exists(from))
                    fs::copy_file(from, work_dir() / from.filename(),
                                  fs::copy_options::overwrite_existing);
            }
        return out;
    }();
    return files;
}

// Returns void because the ASSERT macros need it. A fatal failure leaves this function but not the
// caller's loop, so the remaining files are still compared.
void expect_reads_like_pillow(const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    Reference ref;
    ASSERT_TRUE(load_reference(file, ref));
    const Bytes bytes = read_file(file);
    // Native and expanded reads differ in pixel format but must show the same colours, so one
    // reference serves both.
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "expanded");
        Decoded d;
        decode(bytes, d, {.native = native});
        ASSERT_FALSE(d.aborted);
        ASSERT_EQ(d.bitmap.Width(), ref.width);
        ASSERT_EQ(d.bitmap.Height(), ref.height);
        // An opaque file comes without a mask; one that hides pixels must bring it.
        bool hides = false;
        // Looks at the alpha byte of each pixel, starting at offset 3.
        for (std::size_t i = 3; i < ref.rgba.size(); i += 4) hides = hides || ref.rgba[i] != 255;
        if (hides) {
            ASSERT_TRUE(d.mask);
        }
        // Comparing with an empty string makes a failure print the first pixel that differs.
        EXPECT_EQ(first_difference(our_rgba(d.bitmap, d.mask.get()), ref.rgba, ref.width), "");
    }
}

}  // namespace

TEST(PngPeer, GeneratedFilesReadLikePillow) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    const auto& files = generated_files();
    // The script makes 122 files: 90 for the three sizes, 18 with tRNS, 3 with one-bit palettes
    // and 11 from Pillow's encoder. This also catches a script that failed, since the list is then
    // empty.
    ASSERT_GT(files.size(), 100u);
    for (const auto& f : files) expect_reads_like_pillow(f);
}

TEST(PngPeer, PngSuiteReadsLikePillow) {
    const fs::path suite = "/usr/share/go-1.19/src/image/png/testdata/pngsuite";
    if (!fs::is_directory(suite))
        GTEST_SKIP() << "the PNG suite (golang-1.19-src) is not installed";
    // ImageMagick is needed because the script takes the alpha of 16-bit RGB files with tRNS from
    // it.
    if (!have_pillow() || access("/usr/bin/convert", X_OK) != 0)
        GTEST_SKIP() << "Pillow or ImageMagick is not installed";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(suite))
        if (e.path().extension() == ".png") files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the run order the same.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    ASSERT_TRUE(pillow_reference(files));
    for (const auto& f : files) expect_reads_like_pillow(f);
}

TEST(PngRead, PixelFormatsFollowTheFile) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    const fs::path dir = work_dir() / "gen";
    // Called for the files it leaves in dir.
    generated_files();
    // Each file with the format expected without and with NativePixelFormat. Native mode keeps
    // 8-bit palette and grey pictures as they are, while a 4-bit palette becomes 24-bit in both
    // modes. One-bit grey with a tRNS key is 24-bit too, although the plain one is pxBW1.
    const struct {
        const char* file;
        TPxPixelFormat expanded, native;
    } kCases[] = {
        {"py-19x11-ct3-d8-i0.png", pxRGB24, pxPalette8},
        {"py-19x11-ct0-d8-i0.png", pxRGB24, pxGray8},
        {"py-19x11-ct3-d4-i0.png", pxRGB24, pxRGB24},
        // One bit stays pxBW1 only where a set bit means white.
        {"py-19x11-ct0-d1-i1.png", pxBW1, pxBW1},
        {"py-1bit-bw.png", pxBW1, pxBW1},
        {"py-1bit-wb.png", pxRGB24, pxRGB24},
        {"py-1bit-colours.png", pxRGB24, pxRGB24},
        {"py-trns-ct0-d1-i0.png", pxRGB24, pxRGB24},
        {"py-trns-ct3-d8-i0.png", pxRGB24, pxPalette8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = read_file(dir / c.file);
        for (const bool native : {false, true}) {
            Decoded d;
            decode(bytes, d, {.native = native});
            ASSERT_FALSE(d.aborted);
            EXPECT_EQ(d.bitmap.PixelFormat(), native ? c.native : c.expanded);
        }
    }
    // The parameters describe the file, not the bitmap: this picture is expanded to 24 bits, yet
    // its two palette entries, one bit and one sample are still reported.
    Decoded d;
    decode(read_file(dir / "py-1bit-wb.png"), d);
    ASSERT_EQ(d.params.PaletteCount, 2);
    EXPECT_EQ(d.params.Palette[0], (TRGB{255, 255, 255}));
    EXPECT_EQ(d.params.BitsPerSample, 1);
    EXPECT_EQ(d.params.SamplesPerPixel, 1);
}

TEST(PngRead, InterlacedRgbaReportsEveryPass) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    generated_files();
    Decoded d;
    decode(read_file(work_dir() / "gen" / "py-19x11-ct6-d8-i1.png"), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_TRUE(d.params.PngInterlaced);
    // Eleven rows in each of the seven Adam7 passes give 77 reports. The count does not follow the
    // rows a pass stores: the first pass holds rows 0 and 8 alone.
    EXPECT_EQ(d.reports, 11 * 7);
    EXPECT_EQ(d.last_progress, 100);
    // The file's alpha samples are random, so the mask has to show pixels that are not opaque.
    EXPECT_FALSE(d.mask->Full());
    EXPECT_EQ(d.params.SamplesPerPixel, 4);
}

TEST(PngRead, ResolutionAndBackground) {
    TPxBitmap b;
    fill_rgb(b, 4, 3, gradient);
    TIOParamsVals p;
    p.XDpi = p.YDpi = 0;  // no pHYs chunk
    const Bytes plain = encode(b, p);
    ASSERT_EQ(find_chunk(chunks_of(plain), "pHYs"), nullptr);
    Bytes phys;
    // 3780 pixels per metre times 0.0254 is 96.01, which reads back as 96 dpi. The trailing 1
    // pushed below is the unit, metre.
    testkit::append_be32(phys, 3780);
    testkit::append_be32(phys, 3780);
    phys.push_back(1);
    // Builds bKGD data: two bytes per sample, high byte first, even for 8-bit pictures. 10 becomes
    // 00 0A.
    const auto bkgd = [](std::vector<std::uint16_t> v) {
        Bytes out;
        for (auto s : v)
            out.insert(out.end(),
                       {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)});
        return out;
    };
    {
        // Without pHYs the reader fills in the default resolution, not the zeros the file was
        // written with.
        Decoded d;
        decode(plain, d);
        EXPECT_EQ(d.params.XDpi, DefaultDpiX);
        EXPECT_EQ(d.params.YDpi, DefaultDpiY);
    }
    {
        Decoded d;
        decode(with_chunk(plain, "pHYs", phys), d);
        EXPECT_EQ(d.params.XDpi, 96);
        EXPECT_EQ(d.params.YDpi, 96);
    }
    {
        Decoded d;
        decode(with_chunk(plain, "bKGD", bkgd({10, 20, 30})), d);
        // The chunk lists red first and the TRGB initialiser blue first, hence the reversed
        // numbers.
        EXPECT_EQ(d.params.PngBackgroundColor, (TRGB{30, 20, 10}));
    }
    // 16-bit samples give their high bytes.
    TIOParamsVals p16;
    TPxBitmap g16;
    // The pixels are left as allocated; this part looks at the header and the background alone.
    g16.Allocate(2, 2, pxGray16);
    p16.BitsPerSample = 16;
    p16.SamplesPerPixel = 1;
    const Bytes grey16 = encode(g16, p16);
    // Byte 24 is the bit depth: 8 bytes of signature, 8 of chunk length and type, 8 of width and
    // height. It confirms that the next read meets a 16-bit file.
    ASSERT_EQ(grey16[24], 16);
    {
        Decoded d;
        // 2560 is 0x0A00, so its high byte is 10, and one grey sample fills all three channels.
        decode(with_chunk(grey16, "bKGD", bkgd({2560})), d);
        EXPECT_EQ(d.params.PngBackgroundColor, (TRGB{10, 10, 10}));
    }
}

TEST(PngRead, FlattenCompositesOntoTheBackground) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    generated_files();
    const fs::path dir = work_dir() / "gen";
    // The same colour for both depths: 8-bit files keep the value in the low byte of each pair,
    // 16-bit files have it in the high byte.
    const Bytes rgb_bkgd8 = {0, 10, 0, 20, 0, 30};
    const Bytes rgb_bkgd16 = {10, 0, 20, 0, 30, 0};
    const struct {
        const char* file;
        Bytes bkgd;  // inserted when not empty
        TRGB bg;     // what the rows are composited onto
    } kCases[] = {
        {"py-19x11-ct6-d8-i0.png", {}, TRGB{50, 100, 200}},
        {"py-19x11-ct6-d8-i0.png", rgb_bkgd8, TRGB{30, 20, 10}},
        {"py-19x11-ct6-d16-i1.png", {}, TRGB{50, 100, 200}},
        {"py-19x11-ct6-d16-i0.png", rgb_bkgd16, TRGB{30, 20, 10}},
        {"py-19x11-ct4-d8-i0.png", {}, TRGB{50, 100, 200}},
        {"py-trns-ct3-d8-i1.png", {}, TRGB{50, 100, 200}},
        {"py-trns-ct0-d8-i0.png", {}, TRGB{50, 100, 200}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + (c.bkgd.empty() ? "" : " with bKGD"));
        Reference ref;
        ASSERT_TRUE(load_reference(dir / c.file, ref));
        const Bytes plain = read_file(dir / c.file);
        Decoded d;
        // The caller's colour serves files without bKGD; a bKGD chunk replaces it, which the check
        // on PngBackgroundColor below confirms.
        d.params.PngBackgroundColor = TRGB{50, 100, 200};
        decode(c.bkgd.empty() ? plain : with_chunk(plain, "bKGD", c.bkgd), d, {.flatten = true});
        ASSERT_FALSE(d.aborted);
        // With the alpha worked into the colours there is no mask to return.
        EXPECT_FALSE(d.mask);
        EXPECT_EQ(d.params.PngBackgroundColor, c.bg);
        ASSERT_EQ(d.bitmap.PixelFormat(), pxRGB24);
        const Bytes ours = our_rgba(d.bitmap, nullptr);
        ASSERT_EQ(ours.size(), ref.rgba.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); i += 4) {
            const int a = ref.rgba[i + 3];
            // Put in red, green, blue order to match the reference bytes.
            const int bg[3] = {c.bg.r, c.bg.g, c.bg.b};
            for (int k = 0; k < 3; ++k) {
                // Adding 127 rounds to the nearest value. Colour 200 at alpha 128 on background 50
                // gives (25600 + 6350 + 127) / 255 = 125.
                const int want = (ref.rgba[i + k] * a + bg[k] * (255 - a) + 127) / 255;
                worst = std::max(worst, std::abs(ours[i + k] - want));
            }
        }
        // One step is allowed because the reference is already cut to 8 bits, while a 16-bit file
        // holds finer samples.
        EXPECT_LE(worst, 1);
    }
}

// The full read of this same file is refused in HostileFiles, so reading the parameters must work
// where the pixels may not be loaded. Flatten is set as well, to show that it brings no allocation
// of its own.
TEST(PngRead, ParamsOnlyAllocatesNothing) {
    const Bytes huge = read_file(fs::path(TROVANE_TEST_DATA) / "png" / "huge-ihdr.png");
    Decoded d;
    decode(huge, d, {.params_only = true, .flatten = true});
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.params.Width, 1000000);
    EXPECT_TRUE(d.bitmap.IsEmpty());
}

// Each file and the check that refuses it (null: the picture is read).
TEST(PngRead, HostileFiles) {
    // Returns a function, so a file is read when its case runs and under that case's trace. The
    // captured pointer is to a string literal, which lives as long as the program.
    const auto file = [](const char* name) {
        return [name] { return read_file(fs::path(TROVANE_TEST_DATA) / "png" / name); };
    };
    const struct {
        const char* name;
        std::function<Bytes()> make;
        const char* refusal;
    } kCases[] = {
        {"side one past the library's limit", [] { return header_only(1000001, 1, 8, 0); },
         "kPngMaxSide"},
        {"width 2^31 - 1", file("width-past-limit.png"), "kPngMaxSide"},
        {"a million squared from 83 bytes", file("huge-ihdr.png"), "SidesAllowed"},
        // 400 MB of filtered rows, past what memory takes whatever the stream, from 57 bytes.
        {"RGBA rows past what the bytes can hold", [] { return header_only(1000000, 100, 8, 6); },
         "kPngDeflateMaxRatio"},
        {"text chunk claiming 1.5 GB", file("text-chunk-length-1.5gb.png"), "kPngMaxLibraryBlock"},
        {"zero width", file("zero-width.png"), "library error"},
        {"ends in the header", file("truncated-header.png"), "read past the end"},
        {"bad IHDR checksum", file("bad-ihdr-crc.png"), "library error"},
        {"bad zlib data", file("bad-zlib.png"), "library error"},
        {"bad filter type", file("bad-filter-type.png"), "library error"},
        {"no IDAT", file("no-idat.png"), "library error"},
        {"palette missing", file("palette-missing.png"), "library error"},
        {"interlaced, cut before any whole row", file("interlaced-rgba-truncated.png"),
         "read past the end"},
        {"cut inside the rows: the rows read stay", file("truncated-rows.png"), nullptr},
        {"index past the palette", file("index-past-palette.png"), nullptr},
        {"tRNS longer than the palette", file("trns-longer-than-palette.png"), nullptr},
        {"bKGD index past the palette", file("bkgd-index-past-palette.png"), nullptr},
        {"IDAT with data to spare", file("idat-too-much-data.png"), nullptr},
        {"zTXt bomb: the text is dropped", file("ztxt-bomb.png"), nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        // An empty input would be refused too, but for a reason the case is not about.
        ASSERT_FALSE(bytes.empty());
        for (const bool native : {false, true}) {
            Decoded d;
            // Calls the reader directly, not through decode(), because Refusal lives in the
            // progress object.
            TPxIOProgress progress;
            progress.AbortFlag = &d.aborted;
            TPxMemStream s(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            d.params.NativePixelFormat = native;
            ReadPNGStream(s, d.bitmap, d.params, progress, false, d.mask, false);
            EXPECT_EQ(d.aborted, c.refusal != nullptr);
            // Two null pointers compare equal here, so a file that is read must leave Refusal
            // null.
            EXPECT_STREQ(progress.Refusal, c.refusal);
        }
    }
    // The inflated text is past the chunk cap: it never reaches the parameters.
    Decoded bomb;
    decode(file("ztxt-bomb.png")(), bomb);
    EXPECT_TRUE(bomb.params.PngTextKeys.empty());
    Decoded d;
    decode(read_file(fs::path(TROVANE_TEST_DATA) / "png" / "truncated-rows.png"), d);
    ASSERT_EQ(d.bitmap.Width(), 16);
    const auto* top = reinterpret_cast<const TRGB*>(d.bitmap.ScanLine(0));
    EXPECT_EQ(top[3], (TRGB{0, 0, 48}));  // red x * 16, green y * 16, blue x * y
    const auto* row1 = reinterpret_cast<const TRGB*>(d.bitmap.ScanLine(1));
    // At x = 5, y = 1 blue is 5 * 1, green 1 * 16 and red 5 * 16, given in TRGB's order of blue,
    // green, red.
    EXPECT_EQ(row1[5], (TRGB{5, 16, 80}));
}

namespace {
// A stream whose reads fail the way a broken device does.
class ThrowingStream : public platform::TStream {
public:
    explicit ThrowingStream(Bytes data) : m_data(std::move(data)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        // The first 40 bytes hold the signature and IHDR (33 bytes) and less than one more chunk,
        // so the throw comes before the image data is complete. It happens before the copy,
        // leaving buffer and position as they were.
        if (m_pos + count > 40) throw platform::EReadError("device gone");
        std::memcpy(buffer, m_data.data() + m_pos, static_cast<std::size_t>(count));
        m_pos += count;
        return count;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Moves the position without a range check; an offset past the end is accepted.
    std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
        if (origin == platform::soBeginning) m_pos = offset;
        if (origin == platform::soCurrent) m_pos += offset;
        if (origin == platform::soEnd) m_pos = static_cast<std::int64_t>(m_data.size()) + offset;
        return m_pos;
    }

private:
    Bytes m_data;
    std::int64_t m_pos = 0;
};

// Takes the first Capacity bytes and refuses the rest.
class ShortStream : public platform::TMemoryStream {
public:
    explicit ShortStream(std::int64_t capacity) : m_capacity(capacity) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        // Takes what still fits: with a capacity of 100 and 96 bytes held, a write of 10 stores 4
        // and returns 4. Once full it returns 0. The short count is the sign of failure, as
        // nothing is thrown.
        const std::int64_t n = std::clamp<std::int64_t>(m_capacity - Size(), 0, count);
        return TMemoryStream::Write(buffer, n);
    }

private:
    std::int64_t m_capacity;
};
}  // namespace

TEST(PngRead, StreamExceptionsPassToTheCaller) {
    TPxBitmap b;
    fill_rgb(b, 8, 8, gradient);
    TIOParamsVals p;
    // The bytes are a valid PNG, so the device is the one thing that can fail.
    ThrowingStream s(encode(b, p));
    TPxBitmap out;
    TIOParamsVals params;
    std::unique_ptr<TPxMask> mask;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // The exception has to arrive with its own type; bad data, by contrast, is reported through
    // the abort flag.
    EXPECT_THROW(ReadPNGStream(s, out, params, progress, false, mask, false), platform::EReadError);
}

// ---- Writing, checked with pngcheck and Pillow ----

namespace {

// One picture, the settings it is written with and the header it must produce. The cases are
// filled in by position, so a field added in the middle shifts their values.
struct WriteCase {
    const char* name;
    std::function<void(TPxBitmap&)> picture;
    int bits = 8, samples = 3;
    bool interlaced = false;
    TPxPngFilter filter = pxpfNone;
    bool with_mask = false;
    // PNG's colour type numbers: 0 is grey, 2 is RGB, 3 is palette and 6 is RGB with alpha. These
    // two have no default, so a case has to state both.
    int color_type, depth;  // expected in the header
};

void make_mask(TPxMask& m, int w, int h) {
    // One byte per pixel: every third diagonal is transparent and the rest is mostly partial. In
    // the 21 by 9 pictures pixel (19, 7) alone is opaque, with 767 % 256 = 255.
    m.AllocateBits(w, h, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.ScanLine(y)[x] = static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : (x * 40 + y) % 256);
}

// What a file written from the picture must decode to: the picture's colours, the mask as
// alpha (a palette file keeps only opaque or transparent, the latter in PngBackgroundColor).
Bytes expected_rgba(const TPxBitmap& b, const TPxMask* mask, bool palette_alpha, const TRGB& bg) {
    Bytes e = our_rgba(b, mask);
    // Alpha 254 becomes 0 just as alpha 1 does. With the background TRGB{1, 2, 3} such a pixel
    // turns into the bytes 3, 2, 1, 0.
    if (palette_alpha)
        for (std::size_t i = 0; i < e.size(); i += 4)
            if (e[i + 3] < 255) e[i] = bg.r, e[i + 1] = bg.g, e[i + 2] = bg.b, e[i + 3] = 0;
    return e;
}

}  // namespace

TEST(PngWrite, FilesPassPngcheckAndReadBackInPillow) {
    if (!have_pillow() || !have_tool("pngcheck"))
        GTEST_SKIP() << "Pillow or pngcheck is not installed";
    // Four colours just fill a 2-bit palette. A width of 21 leaves the last byte of a row
    // part-filled at small depths: 42 bits here, 84 at 4 bits and 21 at one bit.
    const auto four_colours = [](TPxBitmap& b) {
        fill_rgb(b, 21, 9, [](int x, int y) {
            const TRGB c[4] = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 30}};
            return c[(x + 2 * y) % 4];
        });
    };
    // The first channel is i * 16, so the sixteen colours differ and fill a 4-bit palette.
    const auto sixteen = [](TPxBitmap& b) {
        fill_rgb(b, 21, 9, [](int x, int y) {
            const int i = (x * 3 + y) % 16;
            return TRGB{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9),
                        static_cast<std::uint8_t>(i)};
        });
    };
    const auto grey8 = [](TPxBitmap& b) {
        b.Allocate(21, 9, pxGray8);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x) b.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 12 + y);
    };
    const auto grey_levels = [](TPxBitmap& b) {  // a 24-bit grey picture with four levels
        // 0, 85, 170 and 255 are exactly the levels of 2-bit grey, so the reduced file loses
        // nothing.
        fill_rgb(b, 21, 9, [](int x, int y) {
            const auto v = static_cast<std::uint8_t>(((x + y) % 4) * 85);
            return TRGB{v, v, v};
        });
    };
    // The first channel is the index itself, so no two entries are equal and a mixed-up index
    // changes the colour.
    const auto palette8 = [](TPxBitmap& b) {
        b.Allocate(21, 9, pxPalette8);
        for (int i = 0; i < 256; ++i)
            b.SetPaletteEntry(i,
                              TRGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                                   static_cast<std::uint8_t>(255 - i)});
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x)
                b.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 11 + y * 3);
    };
    const auto bw1 = [](TPxBitmap& b) {
        b.Allocate(21, 9, pxBW1);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x)
                if ((x * y + x) % 3 == 0)
                    b.ScanLine(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    const auto rgb = [](TPxBitmap& b) { fill_rgb(b, 21, 9, gradient); };
    // Fields in order: name, picture, bits, samples, interlaced, filter, mask, then the expected
    // colour type and depth. A mask turns an RGB file into colour type 6, while a one-sample file
    // stays a palette with tRNS.
    const WriteCase kCases[] = {
        {"rgb", rgb, 8, 3, false, pxpfNone, false, 2, 8},
        {"rgb interlaced paeth", rgb, 8, 3, true, pxpfPaeth, false, 2, 8},
        {"rgb sub", rgb, 8, 3, false, pxpfSub, false, 2, 8},
        {"rgb with alpha", rgb, 8, 3, false, pxpfNone, true, 6, 8},
        {"rgb with alpha interlaced", rgb, 8, 3, true, pxpfSub, true, 6, 8},
        {"grey picture, 8 bits", grey8, 8, 1, false, pxpfNone, false, 0, 8},
        {"24-bit grey, 2 bits", grey_levels, 2, 1, true, pxpfNone, false, 0, 2},
        {"four colours, 2 bits", four_colours, 2, 1, false, pxpfNone, false, 3, 2},
        {"sixteen colours, 4 bits", sixteen, 4, 1, true, pxpfPaeth, false, 3, 4},
        {"palette picture, 8 bits", palette8, 8, 1, false, pxpfNone, false, 3, 8},
        {"palette picture as rgb", palette8, 8, 3, false, pxpfNone, false, 2, 8},
        {"four colours with alpha", four_colours, 8, 1, false, pxpfNone, true, 3, 8},
        {"palette picture with alpha", palette8, 8, 1, true, pxpfNone, true, 3, 8},
        {"one-bit picture", bw1, 1, 1, false, pxpfNone, false, 0, 1},
        {"one-bit picture as rgb", bw1, 8, 3, true, pxpfNone, false, 2, 8},
        {"grey picture as 16-bit grey", grey8, 16, 1, false, pxpfNone, false, 0, 16},
    };
    // Both lists grow by one per case and share the index of kCases, which the loop after the
    // Pillow run depends on.
    std::vector<fs::path> files;
    std::vector<Bytes> expected;
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        c.picture(b);
        TPxMask mask;
        if (c.with_mask) make_mask(mask, b.Width(), b.Height());
        TIOParamsVals p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.PngInterlaced = c.interlaced;
        p.PngFilter = c.filter;
        p.PngBackgroundColor = TRGB{1, 2, 3};
        // Starts as true, so the check below passes only if encode() has stored a result.
        bool aborted = true;
        const Bytes png = encode(b, p, c.with_mask ? &mask : nullptr, &aborted);
        ASSERT_FALSE(aborted);
        // Offsets into IHDR's data, which starts at 16: depth at 24, colour type at 25, interlace
        // method at 28.
        EXPECT_EQ(png[24], c.depth);
        EXPECT_EQ(png[25], c.color_type);
        EXPECT_EQ(png[28], c.interlaced ? 1 : 0);
        const fs::path f = work_dir() / ("written-" + std::to_string(n++) + ".png");
        write_file(f, png);
        EXPECT_TRUE(run("pngcheck -q '" + f.string() + "'"));
        files.push_back(f);
        expected.push_back(expected_rgba(b, c.with_mask ? &mask : nullptr,
                                         c.with_mask && c.color_type == 3, p.PngBackgroundColor));
        // And our reader agrees.
        Decoded d;
        decode(png, d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(first_difference(our_rgba(d.bitmap, d.mask.get()), expected.back(), b.Width()),
                  "");
    }
    // One Python start serves the whole batch, after the files have been written.
    ASSERT_TRUE(pillow_reference(files));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(kCases[i].name);
        Reference ref;
        ASSERT_TRUE(load_reference(files[i], ref));
        // Pillow's pixels are the first argument, so a message reads "Pillow vs expected".
        EXPECT_EQ(first_difference(ref.rgba, expected[i], ref.width), "");
    }
}

TEST(PngWrite, SixteenBitGreyKeepsBothBytes) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    TPxBitmap b;
    b.Allocate(5, 3, pxGray16);
    // The largest value is 4 * 13107 + 2 * 257 + 1 = 52943, so nothing wraps. A lost or swapped
    // byte shows: pixel (0, 0) is 0x0001 and pixel (1, 0) is 0x3334.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            b.SetPixelWord(x, y, static_cast<std::uint16_t>(x * 13107 + y * 257 + 1));
    TIOParamsVals p;
    p.BitsPerSample = 16;
    p.SamplesPerPixel = 1;
    const Bytes png = encode(b, p);
    const fs::path f = work_dir() / "gray16.png";
    write_file(f, png);
    ASSERT_TRUE(pillow_reference({f}));
    const Bytes g16 = read_file(work_dir() / "gray16.png.g16");
    // Five by three samples of two bytes.
    ASSERT_EQ(g16.size(), 30u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::size_t i = 2 * static_cast<std::size_t>(y * 5 + x);
            // The script stores the samples high byte first: 33 34 is read as 13108.
            EXPECT_EQ((g16[i] << 8) | g16[i + 1], b.GetPixelWord(x, y));
        }
}

TEST(PngWrite, PaletteWithAlphaReservesEntryZero) {
    TPxBitmap b;
    fill_rgb(b, 16, 16, gradient);  // 256 colours
    TPxMask mask;
    mask.AllocateBits(16, 16, 8);
    mask.Fill(255);
    mask.ScanLine(2)[3] = 0;
    // Nearly opaque, yet a palette file has no partial alpha here: this pixel must end up as
    // transparent as the one set to 0.
    mask.ScanLine(5)[7] = 254;
    TIOParamsVals p;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.PngBackgroundColor = TRGB{9, 8, 7};
    const Bytes png = encode(b, p, &mask);
    const auto chunks = chunks_of(png);
    const Chunk* plte = find_chunk(chunks, "PLTE");
    const Chunk* trns = find_chunk(chunks, "tRNS");
    ASSERT_NE(plte, nullptr);
    ASSERT_NE(trns, nullptr);
    EXPECT_EQ(plte->data.size(), 256u * 3);
    // The background TRGB{9, 8, 7} has red 7 and blue 9, and PLTE lists red, green, blue.
    EXPECT_EQ(plte->data[0], 7);  // red first
    EXPECT_EQ(plte->data[2], 9);
    // A single byte of value 0: entry 0 is transparent, and PNG treats the palette entries that
    // tRNS leaves out as opaque.
    EXPECT_EQ(trns->data, Bytes{0});
    Decoded d;
    // Read in native mode so that the palette indices themselves can be checked.
    decode(png, d, {.native = true});
    ASSERT_EQ(d.bitmap.PixelFormat(), pxPalette8);
    EXPECT_EQ(d.bitmap.GetPixelByte(3, 2), 0);
    EXPECT_EQ(d.bitmap.GetPixelByte(7, 5), 0);
    // Entry 0 is kept for hidden pixels, so an opaque one must not land on it.
    EXPECT_NE(d.bitmap.GetPixelByte(0, 0), 0);
    EXPECT_EQ(d.mask->ScanLine(5)[7], 0);
}

// The settings are those that give a palette file for coloured pictures. Here red, green and blue
// agree in each pixel, so colour type 0 is expected instead.
TEST(PngWrite, GreyPictureHasNoPalette) {
    TPxBitmap b;
    fill_rgb(b, 8, 4, [](int x, int y) {
        const auto v = static_cast<std::uint8_t>(x * 30 + y);
        return TRGB{v, v, v};
    });
    TIOParamsVals p;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    const Bytes png = encode(b, p);
    EXPECT_EQ(png[25], 0);
    EXPECT_EQ(find_chunk(chunks_of(png), "PLTE"), nullptr);
}

// Huge defined resolutions: converted in 64 bits and held at the largest pHYs value.
TEST(PngWrite, HugeResolutionIsClampedToWhatPhysHolds) {
    TPxBitmap b;
    fill_rgb(b, 2, 2, gradient);
    // Dots per inch divided by 0.0254 gives pixels per metre: 21474837 becomes 845466024. That is
    // also the smallest value whose hundredfold no longer fits in 32 signed bits. The second case
    // would be about 8.5e10, past the 2^31 - 1 that PNG allows.
    const struct {
        std::int32_t dpi;
        std::uint32_t per_metre;
    } kCases[] = {
        {21474837, 845466024u},
        {2147483647, 2147483647u},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dpi);
        TIOParamsVals p;
        p.SetXDpi(c.dpi);
        p.SetYDpi(c.dpi);
        const Bytes png = encode(b, p);
        const auto chunks = chunks_of(png);
        const Chunk* phys = find_chunk(chunks, "pHYs");
        ASSERT_NE(phys, nullptr);
        EXPECT_EQ(be32(phys->data.data()), c.per_metre);
        EXPECT_EQ(be32(phys->data.data() + 4), c.per_metre);
    }
}

TEST(PngWrite, ResolutionAndTextChunks) {
    TPxBitmap b;
    fill_rgb(b, 4, 4, gradient);
    TIOParamsVals p;
    p.SetXDpi(300);
    p.SetYDpi(72);
    // Four keys against three values: "Orphan" has no value and the empty key is refused, so two
    // chunks remain.
    p.PngTextKeys = {"Title", "", "Author", "Orphan"};
    p.PngTextValues = {"A picture", "dropped: libpng refuses an empty key", "Nobody"};
    const Bytes png = encode(b, p);
    const auto chunks = chunks_of(png);
    const Chunk* phys = find_chunk(chunks, "pHYs");
    ASSERT_NE(phys, nullptr);
    // 300 / 0.0254 is 11811.02 and 72 / 0.0254 is 2834.6, so the conversion rounds to nearest.
    // Reading back rounds as well: 11811 * 0.0254 is 299.9994, which truncation would make 299.
    EXPECT_EQ(be32(phys->data.data()), 11811u);
    EXPECT_EQ(be32(phys->data.data() + 4), 2835u);
    EXPECT_EQ(phys->data[8], 1);
    const auto texts = std::count_if(chunks.begin(), chunks.end(),
                                     [](const Chunk& c) { return c.type == "tEXt"; });
    EXPECT_EQ(texts, 2);

    Decoded d;
    decode(png, d);
    EXPECT_EQ(d.params.XDpi, 300);
    EXPECT_EQ(d.params.YDpi, 72);
    EXPECT_EQ(d.params.PngTextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(d.params.PngTextValues, (std::vector<std::string>{"A picture", "Nobody"}));

    // Placed after the checks that need no tool, so those run even without Pillow.
    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    const fs::path f = work_dir() / "text.png";
    write_file(f, png);
    ASSERT_TRUE(pillow_reference({f}));
    const std::string info = reference_info(f);
    EXPECT_NE(info.find("text Title=A picture\n"), std::string::npos);
    EXPECT_NE(info.find("text Author=Nobody\n"), std::string::npos);
}

// Writers put comments and dates after the image data; a tEXt chunk there holds Latin-1.
TEST(PngRead, TextAfterTheImageData) {
    TPxBitmap b;
    fill_rgb(b, 4, 4, gradient);
    TIOParamsVals p;
    p.PngTextKeys = {"Title"};
    p.PngTextValues = {"before"};
    // The length is given because the text holds a zero byte, where a plain literal would end: 8
    // bytes for the key and its zero, 9 for the text.
    const std::string text("Comment\0caf\xE9 late", 17);
    const Bytes png = with_chunk_at_end(encode(b, p), "tEXt", Bytes(text.begin(), text.end()));
    Decoded d;
    decode(png, d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.PngTextKeys, (std::vector<std::string>{"Title", "Comment"}));
    // The Latin-1 byte E9 arrives as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(d.params.PngTextValues, (std::vector<std::string>{"before", "caf\xC3\xA9 late"}));
}

// Texts are UTF-8 inside: Latin-1 text is written as tEXt, anything else as iTXt, and both
// read back as they were.
TEST(PngWrite, TextLatin1CannotHoldGoesAsInternationalText) {
    TPxBitmap b;
    fill_rgb(b, 4, 4, gradient);
    TIOParamsVals p;
    p.PngTextKeys = {"Latin", "Wide"};
    // The literals are split because a hex escape takes in every hex digit that follows, and the
    // "c" of "code" and the "e" are such digits.
    p.PngTextValues = {
        "\xC3\xBCn\xC3\xAF"
        "code",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC"};
    const Bytes png = encode(b, p);
    const auto chunks = chunks_of(png);
    const Chunk* latin = find_chunk(chunks, "tEXt");
    ASSERT_NE(latin, nullptr);
    // Thirteen bytes: the key, its zero and seven Latin-1 characters, one byte each. The euro sign
    // in the other text has no Latin-1 code, so that text needs iTXt.
    EXPECT_EQ(std::string(latin->data.begin(), latin->data.end()), std::string("Latin\0\xFCn\xEF"
                                                                               "code",
                                                                               13));
    ASSERT_NE(find_chunk(chunks, "iTXt"), nullptr);
    Decoded d;
    decode(png, d);
    EXPECT_EQ(d.params.PngTextValues, p.PngTextValues);

    if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    const fs::path f = work_dir() / "utf8-text.png";
    write_file(f, png);
    ASSERT_TRUE(pillow_reference({f}));
    const std::string info = reference_info(f);
    EXPECT_NE(info.find("text Latin=\xC3\xBCn\xC3\xAF"
                        "code\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("text Wide=Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x82\xAC\n"),
              std::string::npos)
        << info;
}

// A file cut before its first whole row has no picture to keep; one cut later keeps its rows.
TEST(PngRead, CutBeforeTheFirstRowAborts) {
    TPxBitmap b;
    fill_rgb(b, 256, 256, gradient);
    TIOParamsVals p;
    p.PngCompressionLevel = 0;  // stored blocks: the bytes of each row are where they seem
    const Bytes png = encode(b, p);
    const auto idat =
        std::search(png.begin(), png.end(), std::begin("IDAT"), std::begin("IDAT") + 4);
    ASSERT_NE(idat, png.end());
    // The first byte of the image data, right after the four type letters.
    const std::size_t data_at = static_cast<std::size_t>(idat - png.begin()) + 4;
    Decoded early;
    // A row takes 1 + 256 * 3 = 769 bytes, so 20 bytes cannot hold a whole one.
    decode(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(data_at + 20)), early);
    EXPECT_TRUE(early.aborted);
    Decoded late;
    // Half the file holds about 128 rows, so row 3, checked below, is whole.
    decode(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), late);
    EXPECT_FALSE(late.aborted);
    EXPECT_EQ(late.bitmap.GetPixelRGB(5, 3), gradient(5, 3));
}

// A picture that memory takes is read however few of its bytes are left: the bytes-a-pixel
// rule guards only pictures past the memory threshold.
TEST(PngRead, CutPictureInMemoryIsRead) {
    TPxBitmap b;
    fill_rgb(b, 3000, 3000, [](int, int) { return TRGB{40, 80, 120}; });
    TIOParamsVals p;
    const Bytes png = encode(b, p);
    // 27 MB of rows from 10 KB: past the first 8 KB chunk of data, so that rows are read.
    const Bytes cut(png.begin(), png.begin() + 10000);
    Decoded kept;
    decode(cut, kept);
    ASSERT_FALSE(kept.aborted);
    // The last column of row 5 shows that the row was read to its end.
    EXPECT_EQ(kept.bitmap.GetPixelRGB(2999, 5), (TRGB{40, 80, 120}));
    // The threshold is a global shared with the other tests of the process, so it is put back
    // before the checks.
    const std::int64_t saved = MemoryThresholdOverride;
    // With the threshold at 0 the same bytes fall under the ratio rule. The rows need 3000 * 9001
    // bytes, about 2700 times the 10000 at hand, while deflate expands at most about 1032 times.
    MemoryThresholdOverride = 0;
    Decoded refused;
    bool aborted = false;
    TPxIOProgress progress;
    progress.AbortFlag = &aborted;
    TPxMemStream s(cut.data(), static_cast<std::int64_t>(cut.size()));
    ReadPNGStream(s, refused.bitmap, refused.params, progress, false, refused.mask, false);
    MemoryThresholdOverride = saved;
    EXPECT_TRUE(aborted);
    EXPECT_STREQ(progress.Refusal, "kPngDeflateMaxRatio");
}

TEST(PngWrite, Failures) {
    // A colour picture cannot be one 16-bit sample per pixel.
    TPxBitmap b;
    fill_rgb(b, 16, 16, gradient);
    TIOParamsVals p;
    p.BitsPerSample = 16;
    p.SamplesPerPixel = 1;
    // Caught by hand because the message is checked as well as the type.
    try {
        encode(b, p);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Error on creating PNG");
    }

    // A stream that takes fewer bytes sets the abort flag; the end of the file is not written.
    TIOParamsVals q;
    // Room for the signature and header but not for the whole file.
    ShortStream s(100);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    EXPECT_NO_THROW(WritePNGStream(s, b, q, progress, nullptr));
    EXPECT_TRUE(abort);
    // The stream was filled to its limit, and nothing written later got in.
    EXPECT_EQ(s.Size(), 100);
}

// ---- Through the front end ----

TEST(PngFrontEnd, AlphaChannelAndBackgroundRoundTrip) {
    // Has to come before the first use of fidPng, which finds the codec through its registration.
    RegisterPNGCodec();
    TImagingIO io;
    fill_rgb(*io.WorkBitmap(), 6, 5, gradient);
    TPxBitmap* alpha = io.WorkBitmap()->AlphaChannel();
    ASSERT_NE(alpha, nullptr);
    // Two pixels are changed; the others are expected to read back as 255, as the check of (0, 0)
    // does.
    alpha->SetPixelByte(2, 3, 0);
    alpha->SetPixelByte(4, 1, 128);
    io.Params().PngBackgroundColor = TRGB{30, 20, 10};
    platform::TMemoryStream s;
    io.SaveToStreamAs(s, fidPng);
    ASSERT_FALSE(io.AbortFlag());

    const Bytes png(static_cast<const std::uint8_t*>(s.Memory()),
                    static_cast<const std::uint8_t*>(s.Memory()) + s.Size());
    TImagingIO back;
    TPxMemStream in(png.data(), static_cast<std::int64_t>(png.size()));
    back.LoadFromStreamAs(in, fidPng);
    ASSERT_FALSE(back.AbortFlag());
    TPxBitmap& r = *back.WorkBitmap();
    ASSERT_TRUE(r.HasAlphaChannel());
    EXPECT_EQ(r.GetAlpha(2, 3), 0);
    // A partial alpha survives because the file is RGB with alpha, as the 4 samples checked at the
    // end show; a palette file would have made it 0.
    EXPECT_EQ(r.GetAlpha(4, 1), 128);
    EXPECT_EQ(r.GetAlpha(0, 0), 255);
    EXPECT_EQ(r.GetPixelRGB(5, 4), gradient(5, 4));
    EXPECT_EQ(back.Background(),
              TColor{0x1E140A});  // the bKGD colour (red 10, blue 30), 0x00BBGGRR

    // Reads the parameters alone from a second stream over the same bytes, as the first has
    // already been read.
    TImagingIO params;
    TPxMemStream again(png.data(), static_cast<std::int64_t>(png.size()));
    params.ReadStreamParamsAs(again, fidPng);
    EXPECT_FALSE(params.AbortFlag());
    EXPECT_EQ(params.Params().Width, 6);
    EXPECT_EQ(params.Params().SamplesPerPixel, 4);
}
