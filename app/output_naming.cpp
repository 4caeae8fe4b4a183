/*
 * Turns a source path and the settings of TMainSettings into the path of the output file. The
 * builders go through output_name_parts, which takes the source name apart, runs the rename mask
 * through ExpandMask when renaming is on, and settles extension and folder. BuildPageOutputName
 * asks for the names of two neighbouring pages to find out whether the mask tells pages apart. The
 * tag keywords are shared, changeable strings read at each expansion, so a changed keyword counts
 * from the next name on.
 */
#include "app/output_naming.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "app/main_settings.h"
#include "platform/rtl.h"

namespace trovane {

std::string FilenameTag = "<filename>";
std::string ExtTag = "<EXT>";
// PageTag, DateTag and TimeTag are openings that an argument and ">" follow, so ExpandMask looks
// for them inside a tag; FilenameTag and ExtTag are whole tags and must match exactly.
std::string PageTag = "<PAGE:";
std::string DateTag = "<DATE:";
std::string TimeTag = "<TIME:";
std::string PageWord = "page";

namespace {

using platform::ExtractFileExt;
using platform::LowerCase;

std::string zero_padded(std::int64_t value, std::size_t width) {
    std::string digits = platform::IntToStr(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

bool contains(const std::string& text, const std::string& keyword) {
    return !keyword.empty() && text.find(keyword) != std::string::npos;
}

bool equals(const std::string& text, const std::string& keyword) {
    return !keyword.empty() && text == keyword;
}

// T after the keyword's length and before its closing ">".
std::string tag_argument(const std::string& tag, const std::string& keyword) {
    // The 1 is the closing ">". "<date:yyyy>" with the keyword "<date:" gives substr(6, 4),
    // "yyyy"; for a shorter tag the unsigned subtraction would wrap round.
    if (tag.size() < keyword.size() + 1) return std::string();
    return tag.substr(keyword.size(), tag.size() - keyword.size() - 1);
}

// "page_##" gives "page_03" for the third page; only the first run of "#" counts and the text
// after a second run is dropped.
std::string expand_page(const std::string& arg, int PageIndex) {
    const std::size_t run = arg.find('#');
    if (run == std::string::npos) return arg;
    std::size_t run_end = arg.find_first_not_of('#', run);
    if (run_end == std::string::npos) run_end = arg.size();
    std::size_t next = arg.find('#', run_end);
    if (next == std::string::npos) next = arg.size();
    // For "p_##-x#y" and PageIndex 2 the run is 2..3 and the next one starts at 6, which gives
    // "p_" + "03" + "-x".
    return arg.substr(0, run) +
           zero_padded(static_cast<std::int64_t>(PageIndex) + 1, run_end - run) +
           arg.substr(run_end, next - run_end);
}

}  // namespace

std::string TMainSettings::ExpandMask(const std::string& Name, const std::string& Mask, int Counter,
                                      int PageIndex, const std::string& Ext) {
    return ExpandMask(Name, Mask, Counter, PageIndex, Ext, platform::Now());
}

std::string TMainSettings::ExpandMask(const std::string& Name, const std::string& Mask, int Counter,
                                      int PageIndex, const std::string& Ext,
                                      platform::TDateTime now) {
    if (Name.empty()) return std::string();
    // The mask is compared in lower case; the stand-in for an empty mask is lowered too, or a
    // tag with capitals (the German "<Dateiname>") would match nothing.
    std::string m = LowerCase(Mask.empty() ? FilenameTag : Mask);
    // Fixed mask text comes out in lower case while Name keeps its own: "IMG_<filename>" with
    // "Photo" gives "img_Photo".
    const std::string filename_tag = LowerCase(FilenameTag);
    const std::string ext_tag = LowerCase(ExtTag);
    const std::string page_tag = LowerCase(PageTag);
    const std::string date_tag = LowerCase(DateTag);
    const std::string time_tag = LowerCase(TimeTag);

    std::string out;
    std::size_t i = 0;
    while (i < m.size()) {
        const std::size_t p = m.find_first_of("#<", i);
        if (p == std::string::npos) {
            out += m.substr(i);
            break;
        }
        out += m.substr(i, p - i);
        if (m[p] == '<') {
            // The closing ">" is looked for after the "<"; an earlier one would repeat the text
            // between them.
            const std::size_t e = m.find('>', p);
            // An unclosed "<" is plain text, and so is all after it: the "##" in "a<##" is not
            // replaced.
            if (e == std::string::npos) {
                out += m.substr(p);
                break;
            }
            const std::string tag = m.substr(p, e - p + 1);
            // A tag that matches none of these tests adds nothing, so it vanishes from the name.
            if (equals(tag, filename_tag)) out += Name;
            if (contains(tag, time_tag))
                out += platform::FormatDateTime(tag_argument(tag, time_tag), now);
            if (contains(tag, date_tag))
                out += platform::FormatDateTime(tag_argument(tag, date_tag), now);
            if (equals(tag, ext_tag) && !Ext.empty()) out += Ext.substr(1);
            if (contains(tag, page_tag)) out += expand_page(tag_argument(tag, page_tag), PageIndex);
            i = e + 1;
        } else {
            std::size_t run_end = m.find_first_not_of('#', p);
            if (run_end == std::string::npos) run_end = m.size();
            // The run's length is a minimum width: counter 7 gives "007" for "###", and 1234 stays
            // "1234" for "##".
            out += zero_padded(Counter, run_end - p);
            i = run_end;
        }
    }
    return out;
}

std::string TMainSettings::BuildOutputName(const std::string& Source, int Counter, int PageCount,
                                           int PageIndex) const {
    return BuildOutputName(Source, Counter, PageCount, PageIndex, platform::Now());
}

std::string TMainSettings::BuildOutputName(const std::string& Source, int Counter,
                                           int /*PageCount*/, int PageIndex,
                                           platform::TDateTime now) const {
    const TOutputNameParts n = output_name_parts(Source, Counter, PageIndex, now);
    return n.Folder + n.Base + n.Ext;
}

std::string TMainSettings::BuildPageOutputName(const std::string& Source, int Counter,
                                               int PageCount, int PageIndex) const {
    return BuildPageOutputName(Source, Counter, PageCount, PageIndex, platform::Now());
}

std::string TMainSettings::BuildPageOutputName(const std::string& Source, int Counter,
                                               int PageCount, int PageIndex,
                                               platform::TDateTime now) const {
    TOutputNameParts n = output_name_parts(Source, Counter, PageIndex, now);
    if (PageCount > 1) {
        // Both names use the same now, so a time tag cannot make them differ; only the page can.
        // "scan_<PAGE:##>" gives "scan_01" and "scan_02" and stays as it is.
        const TOutputNameParts next = output_name_parts(Source, Counter, PageIndex + 1, now);
        // A name that does not change with the page gets the page tag as the tag menu puts it
        // into a mask: Base + "_" + the page word + "_##".
        if (next.Base + next.Ext == n.Base + n.Ext) {
            n.Base += '_';
            n.Base += expand_page(LowerCase(PageWord) + "_##", PageIndex);
        }
    }
    return n.Folder + n.Base + n.Ext;
}

TMainSettings::TOutputNameParts TMainSettings::output_name_parts(const std::string& Source,
                                                                 int Counter, int PageIndex,
                                                                 platform::TDateTime now) const {
    const std::size_t slash = Source.rfind('/');
    const std::string file_name = slash == std::string::npos ? Source : Source.substr(slash + 1);
    const std::string ext = LowerCase(ExtractFileExt(file_name));
    TOutputNameParts n;
    // The extension is cut off by its length alone, so Base keeps its spelling; this relies on
    // LowerCase leaving the length unchanged.
    n.Base = file_name.substr(0, file_name.size() - ext.size());

    if (ModifyFilename) {
        // Start number and counter add up past 16 bits: 65535 + 5 is 65540.
        const int counter = static_cast<int>(
            std::min<std::int64_t>(static_cast<std::int64_t>(StartNumber) + Counter, INT_MAX));
        const std::size_t first_dot = Mask.find('.');
        // From here on Base is the new name, so a file-name tag in the extension part stands for
        // the expanded name. An empty part before the dot keeps the source name.
        n.Base = ExpandMask(n.Base, Mask.substr(0, first_dot), counter, PageIndex, ext, now);
        std::string out_ext = ".";
        if (first_dot != std::string::npos) {
            const std::string ext_mask = ExtractFileExt(Mask);
            // A mask ending in a dot must not reach ExpandMask with an empty extension part, which
            // would be read as the file-name tag; the extension then is just ".".
            if (ext_mask.size() > 1)
                out_ext += ExpandMask(n.Base, ext_mask.substr(1), counter, PageIndex, ext, now);
        } else {
            out_ext += DestExt;
        }
        n.Ext = LowerCase(out_ext);
    } else {
        n.Ext = LowerCase('.' + DestExt);
    }

    n.Folder = SameAsSource ? platform::ExtractFilePath(Source) : platform::Trim(DestPath);
    if (n.Folder.empty()) n.Folder = platform::HomeFolder();
    // The empty test comes first because back() on an empty string is undefined.
    if (n.Folder.empty() || n.Folder.back() != '/') n.Folder += '/';
    return n;
}

}  // namespace trovane
