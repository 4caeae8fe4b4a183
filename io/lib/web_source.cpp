/*
 * Fetches a picture over http into memory and loads it by its content. A call moves to the
 * component's IO thread if needed, rebuilds the address, runs one blocking libcurl transfer and
 * hands the body to the ordinary stream loader. During the transfer libcurl calls back with a
 * Transfer record, through which the body, the byte cap and the abort state are shared. The caps
 * are global, guarded by a mutex and copied once per download. Failures end in the abort flag, not
 * in a return value.
 */
#include "io/lib/web_source.h"

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "io/format_registry.h"
#include "io/imaging_io.h"
#include "io/limits.h"
#include "picture/helpers.h"
#include "picture/streams.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

std::mutex g_limits_lock;
TPxDownloadLimits g_limits{limits::kMaxDownloadBytes, limits::kDownloadTimeoutSeconds,
                           limits::kDownloadConnectSeconds};

// Lives on the stack of DownloadAndLoad; libcurl holds only its address, so it must outlast the
// transfer.
struct Transfer {
    TImagingIO& io;
    std::int64_t max_bytes = 0;
    std::vector<std::uint8_t> body;
    bool too_large = false;
};

// A block is taken whole or refused whole: with a cap of 100 and 90 bytes held, 10 more pass and
// 20 more end the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (static_cast<std::int64_t>(t->body.size() + n) > t->max_bytes) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl calls this about once a second while a server sends nothing, so a stopped run
    // (Ctrl-C, or a window's stop) ends a stalled transfer there instead of at its timeout.
    if (t->io.AbortFlag() || OperationsAborted()) return 1;
    // The total is 0 until the server has announced a length, so no percentage is reported then.
    // 50 of 200 bytes give 25.
    if (total > 0 && t->io.OnProgress)
        t->io.OnProgress(&t->io, static_cast<int>(platform::Trunc(static_cast<double>(now) * 100 /
                                                                  static_cast<double>(total))));
    return 0;
}

// Global set-up must not run twice at once; downloads starting together wait here until the first
// has finished it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "host[:port]/path" into the address libcurl gets; a port that is no number is 80.
bool build_url(const std::string& address, std::string& url) {
    if (platform::LowerCase(address.substr(0, 7)) != "http://") return false;
    const std::string rest = address.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    std::string host = rest.substr(0, slash);
    int port = 80;
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        host.resize(colon);
        // At most five digits keep stoi from overflowing; 99999 still parses and is then put back
        // to 80 by the range test.
        bool number = !digits.empty() && digits.size() <= 5;
        for (char c : digits) number = number && c >= '0' && c <= '9';
        if (number) port = std::stoi(digits);
        if (port < 1 || port > 65535) port = 80;
    }
    if (host.empty()) return false;
    url = "http://" + host + ":" + std::to_string(port) + rest.substr(slash);
    return true;
}

}  // namespace

TPxDownloadLimits DownloadLimits() {
    std::lock_guard lock(g_limits_lock);
    return g_limits;
}

// Each field falls back on its own: 1000, 0 and -1 give 1000 bytes, 120 seconds and 20 seconds.
void SetDownloadLimits(const TPxDownloadLimits& Limits) {
    std::lock_guard lock(g_limits_lock);
    g_limits.MaxBytes = Limits.MaxBytes > 0 ? Limits.MaxBytes : limits::kMaxDownloadBytes;
    g_limits.TimeoutSeconds =
        Limits.TimeoutSeconds > 0 ? Limits.TimeoutSeconds : limits::kDownloadTimeoutSeconds;
    g_limits.ConnectTimeoutSeconds = Limits.ConnectTimeoutSeconds > 0
                                         ? Limits.ConnectTimeoutSeconds
                                         : limits::kDownloadConnectSeconds;
}

void DownloadAndLoad(TImagingIO& IO, const std::string& Address) {
    // This return comes before the abort flag is cleared and FinishWork exists, so only the
    // handed-over run does either. The lambda keeps its own copy of the address.
    if (IO.HandOverToIOThread([&IO, Address] { DownloadAndLoad(IO, Address); })) return;
    IO.SetAbortFlag(false);
    FinishWork finish(IO);
    auto fail = [&IO] { IO.SetAbortFlag(true); };
    std::string url;
    if (!build_url(Address, url)) return fail();
    init_curl_once();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail();

    const TPxDownloadLimits caps = DownloadLimits();
    Transfer t{IO, caps.MaxBytes, {}, false};
    curl_slist* headers = nullptr;
    // The picture as it is now, never a cached copy.
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(limits::kMaxDownloadRedirects));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl's timeouts from using signals, which are unsuitable in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Bounds the whole transfer, connecting included, so a slow but steady download ends here too.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, caps.TimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, caps.ConnectTimeoutSeconds);
    // Refuses a larger announced length early; on_body holds the cap when none is announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(caps.MaxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this on_progress would never run and a stop would
    // go unnoticed until the transfer ended.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!IO.ProxyAddress.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, IO.ProxyAddress.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, IO.ProxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, IO.ProxyPassword.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment either
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // An error page is no picture, and a body cut at the cap is not the whole one.
    if (result != CURLE_OK || status < 200 || status > 299 || t.too_large || IO.AbortFlag())
        return fail();
    TPxMemStream body(t.body.data(), static_cast<std::int64_t>(t.body.size()));
    // Metafiles are drawn from files only; from memory they would come back unread.
    const TPxFormatId id = DetectStreamFormat(body);
    if (id == fidNone || id == fidWmf || id == fidEmf) return fail();
    // The load must start at the first byte, wherever the content test stopped reading.
    body.SetPosition(0);
    finish.Release();  // the load finishes the work
    IO.LoadFromStream(body);
}

namespace {

void load_web(TImagingIO& IO, const std::string& Address) { DownloadAndLoad(IO, Address); }

// Initialising this constant registers the loader at start-up; the value itself carries nothing.
const bool kWebLoader = (SetWebLoader(load_web), true);

}  // namespace

}  // namespace trovane
