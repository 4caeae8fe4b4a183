#pragma once
// The conversion run without windows: every page of every file read, passed through the actions
// and saved, talking to its window through TConversionHost.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/save_options.h"

namespace trovane {

class TMainSettings;
class TPxBitmap;
class TImagingIO_new;

// The log window's messages: the captions of its hidden labels, English until a language
// file replaces them (by label name, through Find).
struct TLogMessages {
    std::string Label2 = "The conversion was interrupted by user!";
    std::string Label3 = "The conversion is complete!";
    std::string Label4 = "Starting...";
    std::string Label7 = "File:";
    std::string Label8 = "Could not read the file:";
    std::string Label9 = "already exists. Overwrite?";
    std::string Label11 = "was saved";
    std::string Label12 = "Could not save the file:";
    std::string Label15 = "was updated (new page added)";
    std::string Label16 = "Reading file:";
    std::string Label17 = "Action:";
    std::string Label21 = "OK";
    std::string Label22 = "Fail";
    std::string Label23 = "There are no files to be converted.";
    std::string Label35 = "Close";
    std::string Label36 = "Stop";
    std::string Label37 = "Details >>";
    std::string Label38 = "<< Details";
    std::string Label39 = "Log";
    std::string Label40 = "Yes";
    std::string Label41 = "Yes for all";
    std::string Label42 = "No";
    std::string Label43 = "No for all";
    // An action, a read or a save cut short by Stop.
    std::string Label46 = "Stopped";
    // Why a save failed, when the picture's sides are more than the format stores.
    std::string Label47 = "the picture is too large for the format";
    // Follows Label12 and the name when the target is a file of the run not converted yet.
    std::string NotReadYet = "(a source of this run that has not been converted yet)";

    // The caption of the label of that name (case-insensitive), or nullptr.
    std::string* Find(const std::string& LabelName);
};

// What the run needs of its window.
class TConversionHost {
public:
    virtual ~TConversionHost() = default;
    virtual void PrintLog(const std::string& Line) = 0;
    // Percent 0..100 of the whole run.
    virtual void SetProgress(int Percent) = 0;
    // A file written (or kept at the user's wish); the host lists each path once in a row.
    virtual void AddResultFile(const std::string& Path) = 0;
    // The overwrite question, shown modally; closing the prompt answers oaNo.
    virtual TOverwriteAnswer AskOverwrite(const std::string& Question) = 0;
    // Lets the window handle its pending events (the Stop button among them).
    virtual void ProcessMessages() = 0;
    // The prompt's four button captions, set at the start of every run.
    virtual void SetPromptCaptions(const std::string& /*Yes*/, const std::string& /*YesForAll*/,
                                   const std::string& /*No*/, const std::string& /*NoForAll*/) {}
    // The Stop button's caption: Label36 during a run, Label35 once it is over.
    virtual void SetStopCaption(const std::string& /*Caption*/) {}
};

// Applies one action command to the picture: true when it ran (or is no action), false when
// it failed. Name is the action's display name.
using TActionApplier =
    std::function<bool(TPxBitmap& Picture, const std::string& Name, const std::string& Command)>;

// One queued action: the command text and its display name.
struct command {
    std::string Com;
    std::string Name;
};

// A batch conversion: every page of every listed file is read, passed through the actions,
// brought to the output format's options and written, with a log line for every step.
// One run object keeps its picture and reader/writer for all its runs.
class TConversionRun {
public:
    TConversionRun(TConversionHost& Host, const TMainSettings& Settings);
    ~TConversionRun();
    TConversionRun(const TConversionRun&) = delete;
    TConversionRun& operator=(const TConversionRun&) = delete;

    TLogMessages Messages;
    // The action commands; tests put their own here.
    TActionApplier ApplyAction;

    // The whole run. True when it reached its summary line; false for an empty list. An
    // exception from the colour reduction ends the run and is passed on (files in progress
    // are finished first).
    bool Run_Conversion(const std::vector<std::string>& FileList,
                        const std::vector<command>& Actions);
    // Ends the run after the current file, and the current file where it is: its long
    // operations end at their next row band (they let the host handle its events at least
    // every 100 ms, so a Stop button is heard there too), and it is not written.
    void RequestStop();
    bool StopRequested() const { return m_stop_requested; }
    // Files finished without failure in the last run.
    std::int64_t ProcessedCount() const { return m_processed_count; }

    TPxBitmap& Bitmap() { return *m_bitmap; }
    TImagingIO_new& IO() { return *m_io; }
    TOverwritePrompt& Prompt() { return m_prompt; }

private:
    // Pages meant for Final (a multi-page target, or a source being converted onto itself),
    // held back by the writer until its last page is in: the end of the source (one to one) or
    // of the run (all into one). Temp is the name the saves go to.
    struct PendingTemp {
        std::string Final;
        std::string Temp;
        bool Written = false;
        bool Failed = false;
        // A failed page keeps the old file (else the target goes in without that page: all into
        // one, where a page that cannot be saved is left out as a source that cannot be read is).
        bool WholeOnly = true;
    };
    using TempList = std::vector<PendingTemp>;
    struct FileState {
        TempList Temps;
        std::string Target;  // one to one: the file every page of the source goes to
        std::string Final;
    };

    int convert_file(std::int64_t FileIndex, const std::string& Source);
    int save_page(FileState& F, const std::string& Source, const std::string& OutName, int Page,
                  int Count);
    void set_writer_params();
    std::string write_name_for(TempList& Temps, const std::string& Final, const std::string& Source,
                               bool Hold, bool WholeOnly);
    void add_result(const TempList& Temps, const std::string& Final);
    int save(TempList& Temps, const std::string& FileName, const std::string& DisplayName,
             int PageIndex, int PageCount);
    bool finish_temps(TempList& Temps, bool Keep);
    bool end_pdf();
    void finish_run(bool Keep);
    void progress_draw(double Percent);

    TConversionHost& m_host;
    const TMainSettings& m_settings;
    std::unique_ptr<TPxBitmap> m_bitmap;
    // The page's own colours beside its alpha channel, for outputs that may keep the alpha;
    // empty for a page without one. m_bitmap holds the page flattened onto white, without alpha.
    std::unique_ptr<TPxBitmap> m_source_colours;
    std::unique_ptr<TImagingIO_new> m_io;
    TOverwritePrompt m_prompt;
    std::unique_ptr<TSaveContext> m_save;

    std::vector<command> m_actions;
    // The last list position of every source, by device and inode and by its resolved path
    // (a source converted onto itself is a new file afterwards): a target that is another
    // source of the run would lose that source's picture, read or not.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> m_last_position;
    std::map<std::string, std::int64_t> m_last_position_by_path;
    std::int64_t m_current_position = 0;
    std::string m_current_source;
    std::int64_t source_position(const std::string& Target) const;

    bool m_stop_requested = false;
    bool m_in_run = false;
    std::int64_t m_processed_count = 0;
    std::int64_t m_run_page = -1;
    float m_percent_per_file = 0;

    // All into one: every page goes to the file named after the first page actually read.
    bool m_common_started = false;
    std::string m_common_final;
    std::string m_common_target;
    int m_common_index = 0;
    TempList m_common_temps;
};

}  // namespace trovane
