#include "app/conversion_run.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/actions.h"
#include "app/imaging_io_new.h"
#include "app/main_settings.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/resample.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Compares the files themselves, not the spelling of their paths, so two different paths to one
// file match. An error, such as an output that does not exist yet, counts as different.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string resolved_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

bool is_multi_page_format(const std::string& ext) {
    return ext == "TIF" || ext == "GIF" || ext == "PDF";
}

// Negative values become 0 and values beyond the int range its maximum, so a 64-bit counter can be
// passed on as an int.
int clamp_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

std::string* TLogMessages::Find(const std::string& LabelName) {
    struct Entry {
        const char* name;
        std::string TLogMessages::*field;
    };
    static const Entry kEntries[] = {
        {"Label2", &TLogMessages::Label2},   {"Label3", &TLogMessages::Label3},
        {"Label4", &TLogMessages::Label4},   {"Label7", &TLogMessages::Label7},
        {"Label8", &TLogMessages::Label8},   {"Label9", &TLogMessages::Label9},
        {"Label11", &TLogMessages::Label11}, {"Label12", &TLogMessages::Label12},
        {"Label15", &TLogMessages::Label15}, {"Label16", &TLogMessages::Label16},
        {"Label17", &TLogMessages::Label17}, {"Label21", &TLogMessages::Label21},
        {"Label22", &TLogMessages::Label22}, {"Label23", &TLogMessages::Label23},
        {"Label35", &TLogMessages::Label35}, {"Label36", &TLogMessages::Label36},
        {"Label37", &TLogMessages::Label37}, {"Label38", &TLogMessages::Label38},
        {"Label39", &TLogMessages::Label39}, {"Label40", &TLogMessages::Label40},
        {"Label41", &TLogMessages::Label41}, {"Label42", &TLogMessages::Label42},
        {"Label43", &TLogMessages::Label43}, {"Label46", &TLogMessages::Label46},
        {"Label47", &TLogMessages::Label47},
    };
    for (const Entry& e : kEntries)
        if (platform::SameText(LabelName, e.name)) return &(this->*e.field);
    return nullptr;
}

TConversionRun::TConversionRun(TConversionHost& Host, const TMainSettings& Settings)
    : m_host(Host),
      m_settings(Settings),
      m_bitmap(std::make_unique<TPxBitmap>()),
      m_source_colours(std::make_unique<TPxBitmap>()),
      m_io(std::make_unique<TImagingIO_new>()) {
    ApplyAction = &::trovane::ApplyAction;
    for (TPxBitmap* b : {m_bitmap.get(), m_source_colours.get()}) {
        b->SetLocation(pxTempFile);
        // Page after page of the same size: the rows' memory is taken again, not cleared anew
        // by the system.
        b->SetKeepStorage(true);
    }
    m_io->SetAttachedPxBitmap(m_bitmap.get());
    m_save = std::make_unique<TSaveContext>(
        TSaveContext{*m_bitmap, *m_io, m_settings, m_prompt, Messages, {}, {}});
    m_save->SourceColours = m_source_colours.get();
    m_save->Ask = [this](const std::string& q) { return m_host.AskOverwrite(q); };
    m_save->Log = [this](const std::string& line) { m_host.PrintLog(line); };
}

TConversionRun::~TConversionRun() {
    // A destructor cannot report; what went wrong in the run was logged as it happened.
    platform::IgnoreFailure([this] { finish_run(false); });
}

void TConversionRun::RequestStop() {
    m_stop_requested = true;
    if (m_in_run) AbortOperations = true;
}

void TConversionRun::progress_draw(double Percent) {
    m_host.SetProgress(clamp_int(platform::Round(Percent)));
    m_host.ProcessMessages();
}

bool TConversionRun::Run_Conversion(const std::vector<std::string>& FileList,
                                    const std::vector<command>& Actions) {
    const TLogMessages& m = Messages;
    // The prompt keeps its own captions when the host cannot take these.
    platform::IgnoreFailure(
        [&] { m_host.SetPromptCaptions(m.Label40, m.Label41, m.Label42, m.Label43); });
    m_host.PrintLog(m.Label4);
    m_host.ProcessMessages();
    if (FileList.empty()) {
        m_host.PrintLog(m.Label23);
        m_host.SetStopCaption(m.Label35);
        return false;
    }
    m_actions = Actions;
    m_stop_requested = false;
    // The run's own stop: whoever set the flag before has had it heard.
    AbortOperations = false;
    // Inside a long operation the window's events are handled too, so that Stop is heard there.
    struct PollScope {
        TConversionRun& run;
        explicit PollScope(TConversionRun& r) : run(r) {
            run.m_in_run = true;
            SetOperationsPollHook([&host = run.m_host] { host.ProcessMessages(); });
        }
        ~PollScope() {
            SetOperationsPollHook({});
            run.m_in_run = false;
            AbortOperations = false;
        }
    } poll(*this);
    m_processed_count = 0;
    m_run_page = -1;
    m_host.PrintLog(" ");
    m_prompt.YesForAll = false;
    m_prompt.NoForAll = false;
    m_common_started = false;
    m_common_final.clear();
    m_common_target.clear();
    m_common_index = 0;
    m_common_temps.clear();
    const auto file_count = static_cast<std::int64_t>(FileList.size());
    m_last_position.clear();
    m_last_position_by_path.clear();
    for (std::int64_t i = 0; i < file_count; ++i) {
        const std::string& f = FileList[static_cast<std::size_t>(i)];
        if (const auto id = platform::FileIdOf(f)) m_last_position[*id] = i;
        m_last_position_by_path[resolved_path(f)] = i;
    }
    m_percent_per_file = static_cast<float>(100.0 / static_cast<double>(file_count));

    // The common target of all into one goes in place only when the run got through its list.
    bool complete = true;
    try {
        for (std::int64_t i = 0; i < file_count; ++i) {
            m_current_position = i;
            m_current_source = FileList[static_cast<std::size_t>(i)];
            const int r = convert_file(i + 1, FileList[static_cast<std::size_t>(i)]);
            if (r == 0) ++m_processed_count;
            // Also after a failed file: Stop must not wait for a file that reads.
            if (m_stop_requested) {
                complete = i + 1 == file_count;
                break;
            }
        }
    } catch (...) {
        finish_run(false);
        m_actions.clear();
        throw;
    }
    // The stop has been heard; the common target of a stopped run stays as it was, and what
    // is complete (a document, the pages held for a source) is finished without the stop.
    AbortOperations = false;
    finish_run(complete);
    m_host.ProcessMessages();
    m_host.SetStopCaption(m.Label35);
    m_host.PrintLog(" ");
    m_host.PrintLog(m_stop_requested ? m.Label2 : m.Label3);
    m_actions.clear();
    return true;
}

void TConversionRun::set_writer_params() {
    const TMainSettings& s = m_settings;
    TIOParamsVals& p = m_io->Params();
    if (s.DPIDefined) {
        p.SetXDpi(s.XDpi);
        p.SetYDpi(s.YDpi);
    }
    if (!s.CopyIPTC) p.IptcRecords.Clear();
    if (!s.CopyEXIF) {
        p.ClearExif();
        p.JpegMarkers.Clear();
    }
    // The source's colours keep what the reader found; the settings' values are those of
    // the defined option, whichever was last chosen there.
    const bool original = s.ColorsOriginal && !s.ColorsOptimum && !s.ColorsDefined;
    p.BitsPerSample = std::min(original ? p.BitsPerSample : s.BitsPerSample, 8);
    p.SamplesPerPixel = std::min(original ? p.SamplesPerPixel : s.SamplesPerPixel, 3);
    // Grey with alpha (two samples) is read as colour with alpha; no writer keeps a two-sample
    // layout, and below three samples the PNG step would cut the soft alpha to 0 or 255.
    if (original && p.SamplesPerPixel == 2) p.SamplesPerPixel = 3;
    // One bit of one sample means a black-and-white threshold when saving; a two-colour
    // picture of other colours (a red and blue palette, say) keeps them in 8-bit indexes.
    if (original && p.BitsPerSample * p.SamplesPerPixel == 1 && !IsBlackAndWhite(*m_bitmap))
        p.BitsPerSample = 8;
}

std::string TConversionRun::write_name_for(TempList& Temps, const std::string& Final,
                                           const std::string& Source, bool Hold, bool WholeOnly) {
    const bool onto_source = same_file(Final, Source);
    if (!Hold && !onto_source) return Final;
    for (const PendingTemp& t : Temps)
        if (t.Final == Final) return t.Temp;
    // The pages wait in the writer until the target's last page is in (and a source converted
    // onto itself has been read to its end).
    m_io->HoldWrites(Final, onto_source);
    Temps.push_back(PendingTemp{Final, Final, false, false, WholeOnly || onto_source});
    return Final;
}

void TConversionRun::add_result(const TempList& Temps, const std::string& Final) {
    // A held target is listed once it is in place; a declined one at once, as it stays.
    for (const PendingTemp& t : Temps)
        if (t.Final == Final && t.Written) return;
    m_host.AddResultFile(Final);
}

std::int64_t TConversionRun::source_position(const std::string& Target) const {
    std::int64_t at = -1;
    if (const auto id = platform::FileIdOf(Target)) {
        const auto it = m_last_position.find(*id);
        if (it != m_last_position.end()) at = it->second;
    }
    const auto it = m_last_position_by_path.find(resolved_path(Target));
    if (it != m_last_position_by_path.end()) at = std::max(at, it->second);
    return at;
}

int TConversionRun::save(TempList& Temps, const std::string& FileName,
                         const std::string& DisplayName, int PageIndex, int PageCount) {
    // Refused before any question: no answer may give away the picture of another source of
    // the run, read or not. A source onto itself is written (its pages wait in a hold).
    const std::int64_t at = source_position(DisplayName);
    bool own = same_file(DisplayName, m_current_source);
    for (const PendingTemp& t : Temps) own = own || t.Final == DisplayName;
    if (at > m_current_position || (at >= 0 && !own)) {
        m_save->Written = false;
        m_host.PrintLog(" " + Messages.Label12 + " " + DisplayName + " " + Messages.NotReadYet);
        for (PendingTemp& t : Temps)
            if (t.Temp == FileName) t.Failed = true;
        return 1;
    }
    const int r = Save_file(*m_save, FileName, DisplayName, PageIndex, PageCount);
    for (PendingTemp& t : Temps) {
        if (t.Temp != FileName) continue;
        if (m_save->Written) t.Written = true;
        if (r != 0 && t.WholeOnly) t.Failed = true;
    }
    return r;
}

bool TConversionRun::finish_temps(TempList& Temps, bool Keep) {
    bool ok = true;
    for (PendingTemp& t : Temps) {
        if (Keep && t.Written && !t.Failed) {
            if (m_io->CommitHeld(t.Final)) {
                m_host.AddResultFile(t.Final);
            } else {
                m_host.PrintLog(SaveFailedLine(Messages, t.Final, *m_io, false));
                ok = false;
            }
            continue;
        }
        if (Keep && t.Failed) ok = false;  // its failed page was logged; the source stays
        // Declined, failed or not complete: the source stays as it was.
        m_io->DropHeld(t.Final);
    }
    Temps.clear();
    return ok;
}


bool TConversionRun::end_pdf() {
    if (!m_io->PDFDocumentOpen()) return true;
    const std::string name = m_io->PDFDocumentName();
    if (m_io->EndPDFDocument()) return true;
    m_host.PrintLog(SaveFailedLine(Messages, name, *m_io, false));
    return false;
}

void TConversionRun::finish_run(bool Keep) {
    // The document is ended before the held files are settled, the same order convert_file uses.
    // Its result can be ignored here, as end_pdf logs its own failure.
    end_pdf();
    finish_temps(m_common_temps, Keep);
    m_common_started = false;
}

int TConversionRun::save_page(FileState& F, const std::string& Source, const std::string& OutName,
                              int Page, int Count) {
    const TMainSettings& s = m_settings;
    const std::string ext = platform::UpperCase(s.DestExt);
    const bool multi = is_multi_page_format(ext);
    const bool pdf = ext == "PDF";
    int r = -1;  // no save made

    if (s.MultipageAllToOne && multi) {
        if (!m_common_started) {
            m_common_started = true;
            m_common_final = OutName;
            m_common_index = 0;
        }
        // Until its first page is in, the common file may turn out to be the source at hand.
        if (m_common_index == 0)
            m_common_target = write_name_for(m_common_temps, m_common_final, Source, true, false);
        r = save(m_common_temps, m_common_target, m_common_final, m_common_index, Count);
        if (r == 0) {
            if (m_common_index == 0) add_result(m_common_temps, m_common_final);
            ++m_common_index;
        }
    } else if (s.MultipageAllToOne || s.MultipageSeparately) {
        const std::string target = write_name_for(F.Temps, OutName, Source, false, true);
        r = save(F.Temps, target, OutName, 0, Count);
        if (r == 0) add_result(F.Temps, OutName);
        if (s.MultipageSeparately && pdf && !end_pdf()) r = 1;
    } else {
        if (Page == 0) {
            F.Final = OutName;
            F.Target = write_name_for(F.Temps, OutName, Source, multi, true);
        }
        if (Page == 0 || multi) {
            r = save(F.Temps, F.Target, OutName, Page, Count);
            if (r == 0 && Page == 0) add_result(F.Temps, OutName);
            if (pdf && Page == Count - 1 && !end_pdf()) r = 1;
        }
    }
    return r;
}

int TConversionRun::convert_file(std::int64_t FileIndex, const std::string& Source) {
    const TLogMessages& m = Messages;
    const TMainSettings& s = m_settings;
    const double ppf = m_percent_per_file;
    const auto action_count = static_cast<std::int64_t>(m_actions.size());
    progress_draw(static_cast<double>(FileIndex - 1) * ppf);
    m_io->PageCount = 0;
    int page = -1;
    int count = 1;
    int result = 0;
    bool read_failed = false;
    bool interrupted = false;
    FileState file;

    try {
        while (page + 1 < count) {
            ++page;
            ++m_run_page;
            bool read_ok = false;
            try {
                m_io->Params().SetDefaults();
                if (page == 0) m_host.PrintLog(m.Label16 + " " + Source);
                m_host.ProcessMessages();
                count = 1;
                m_io->PageIndex = page;
                // Only an output that may keep the alpha needs the colours under it.
                m_io->SourceColours =
                    s.CopyAlpha && FormatMayKeepAlpha(platform::UpperCase(s.DestExt))
                        ? m_source_colours.get()
                        : nullptr;
                m_io->LoadFromFile_new(Source);
                read_ok = !m_io->ReadFailed;
                // Its alpha is in the page's own colours when an output keeps it; the
                // flattened page is what every other output shows.
                if (read_ok) m_bitmap->RemoveAlphaChannel();
                count = m_io->PageCount > 0 ? m_io->PageCount : 1;
            } catch (...) {
                read_ok = false;
            }
            if (!read_ok && AbortOperations.load()) {
                // Stopped, not unreadable: the run ends with its own line.
                m_stop_requested = true;
                interrupted = true;
                result = 1;
                break;
            }
            if (!read_ok) {
                m_host.PrintLog("  " + m.Label8 + " " + Source);
                progress_draw(static_cast<double>(FileIndex) * ppf);
                read_failed = true;
                result = 1;
                break;
            }
            if (action_count == 0)
                progress_draw(((page + 0.5) / count + static_cast<double>(FileIndex - 1)) * ppf);
            else
                progress_draw(((0.5 / static_cast<double>(action_count) + page) / count +
                               static_cast<double>(FileIndex - 1)) *
                              ppf);

            // Pages that go to files of their own are told apart by their names.
            const bool own_files =
                s.MultipageSeparately ||
                (s.MultipageAllToOne && !is_multi_page_format(platform::UpperCase(s.DestExt)));
            const std::string out_name =
                own_files ? s.BuildPageOutputName(Source, clamp_int(m_processed_count), count, page)
                          : s.BuildOutputName(Source, clamp_int(m_processed_count), count, page);
            // A folder that cannot be made shows as the save's own failure, which is logged.
            platform::IgnoreFailure(
                [&] { platform::ForceDirectories(platform::ExtractFileDir(out_name)); });

            // Actions mix neighbouring pixels: the colours hidden under transparent ones must
            // not come to show.
            if (action_count > 0 && !m_source_colours->IsEmpty())
                FillTransparentFromVisible(*m_source_colours);
            for (std::int64_t i = 1; i <= action_count; ++i) {
                const command& a = m_actions[static_cast<std::size_t>(i - 1)];
                bool ok = false;
                try {
                    ok = ApplyAction && ApplyAction(*m_bitmap, a.Name, a.Com);
                    if (ok && !m_source_colours->IsEmpty())
                        ok = ApplyAction(*m_source_colours, a.Name, a.Com);
                } catch (...) {
                    ok = false;
                }
                const bool stopped = AbortOperations.load();
                m_host.PrintLog("  " + m.Label17 + " " + a.Name + "....." +
                                (stopped ? m.Label46
                                 : ok    ? m.Label21
                                         : m.Label22));
                if (stopped) break;
                progress_draw(
                    ((static_cast<double>(i) * 0.5 / static_cast<double>(action_count) + page) /
                         count +
                     static_cast<double>(FileIndex - 1)) *
                    ppf);
            }

            // An operation cut short leaves an unfinished picture: it is not written, and the
            // pages of this file written so far do not replace anything either.
            if (AbortOperations.load()) {
                m_stop_requested = true;
                interrupted = true;
                result = 1;
                break;
            }
            set_writer_params();
            const int r = save_page(file, Source, out_name, page, count);
            if (r >= 0) result = r;
            progress_draw(
                (static_cast<double>(page + 1) / count + static_cast<double>(FileIndex - 1)) * ppf);
        }
    } catch (...) {
        end_pdf();
        finish_temps(file.Temps, false);
        throw;
    }

    // A document or a same-name file in progress is finished on every way out of the file.
    if (!s.MultipageAllToOne && !end_pdf()) result = 1;
    // Pages of a source that could not be read in full never replace it.
    if (!finish_temps(file.Temps, !read_failed && !interrupted)) result = 1;
    if (interrupted) {
        for (PendingTemp& t : m_common_temps) t.Failed = true;
        return 1;
    }
    if (read_failed) {
        for (PendingTemp& t : m_common_temps)
            if (same_file(t.Final, Source)) t.Failed = true;
        return 1;
    }
    progress_draw(static_cast<double>(FileIndex) * ppf);
    return result;
}

}  // namespace trovane
