#pragma once
// Pictures downloaded from http addresses, and the caps of a download.

#include <cstdint>
#include <string>

namespace trovane {

class TImagingIO;

// Caps of one download: its body is held in memory, and a server that stalls must not hold
// the caller for ever.
struct TPxDownloadLimits {
    std::int64_t MaxBytes = 0;
    long TimeoutSeconds = 0;
    long ConnectTimeoutSeconds = 0;
};
TPxDownloadLimits DownloadLimits();
// Tests lower the caps; values of 0 or less put back the defaults.
void SetDownloadLimits(const TPxDownloadLimits& Limits);

// Downloads an "http://host[:port]/path" address and reads the body by its content into the
// component's picture. Only http is spoken, redirects are followed only to http addresses,
// a status other than 2xx, a body past the cap, a timeout or a body that is no picture (or a
// metafile, which is drawn from files only) set the abort flag. Every call ends with the
// component's finish events.
void DownloadAndLoad(TImagingIO& IO, const std::string& Address);

}  // namespace trovane
