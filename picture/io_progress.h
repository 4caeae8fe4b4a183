#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "picture/helpers.h"
#include "platform/object.h"
#include "platform/rtl.h"

namespace trovane {

// Progress in percent (0..100) of an operation started by Sender.
using TPxProgressEvent = std::function<void(platform::TObject* Sender, int per)>;
// Fired at the end of every load and save of the front end, also when it failed.
using TPxNotifyEvent = std::function<void(platform::TObject* Sender)>;

// Built on the stack by every front-end operation and passed by reference to the codec.
// A codec reports Trunc(RowCounter * PercentPerRow) and gives up by setting *AbortFlag.
struct TPxIOProgress {
    TPxProgressEvent OnProgress;
    platform::TObject* Sender = nullptr;
    std::int32_t RowCounter = 0;
    double PercentPerRow = 0.0;    // 100 / rows
    double PercentPerStrip = 0.0;  // 100 / strips or tiles; only the TIFF strip decoder uses it
    bool* AbortFlag = nullptr;     // the front end's flag; never null inside a front-end call
    // The check that refused the input: a short fixed text naming the guard, kept beside the
    // abort flag for the tests and shown in no user text. The first refusal of a read stands.
    mutable const char* Refusal = nullptr;

    // Atomic: an I/O worker and its caller may both reach the flag.
    bool Aborted() const {
        return AbortFlag != nullptr && std::atomic_ref<bool>(*AbortFlag).load();
    }
    void Abort() const {
        if (AbortFlag != nullptr) std::atomic_ref<bool>(*AbortFlag).store(true);
    }
    // Abort, recording which check refused.
    void Refuse(const char* Why) const {
        if (Refusal == nullptr) Refusal = Why;
        Abort();
    }
    // The per-row reports of an operation over Rows rows (or other units) start at zero.
    void StartRows(double Rows) {
        RowCounter = 0;
        PercentPerRow = 100.0 / Rows;
    }
    // Every report also hears a stop of the long operations: the codec then gives up as on
    // bad input.
    void Report(int per) const {
        if (OperationsAborted()) Abort();
        if (OnProgress) OnProgress(Sender, per);
    }
    // The per-row report after Row rows (or units): Trunc(Row * PercentPerRow).
    void ReportRow(std::int64_t Row) const {
        if (OperationsAborted()) Abort();
        if (!OnProgress) return;
        const std::int64_t per = platform::Trunc(static_cast<double>(Row) * PercentPerRow);
        OnProgress(Sender, static_cast<int>(std::clamp<std::int64_t>(per, INT32_MIN, INT32_MAX)));
    }
    // The usual per-row report: Trunc(RowCounter * PercentPerRow).
    void ReportRows() const { ReportRow(RowCounter); }
};

}  // namespace trovane
