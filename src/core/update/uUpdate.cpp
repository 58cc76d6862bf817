#include "core/update/uUpdate.h"

#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uJsonDepth.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/crypto/uSha256Stream.h"
#include "core/net/uLibCurl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

std::string TransferErrorText(int ACode, bool AOpened, const std::string& AReason)
{
    const char* reason = AReason.c_str();
    switch (static_cast<CURLcode>(ACode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return StrFormat(SUpdErrResolve, reason);
    case CURLE_COULDNT_CONNECT:
        return StrFormat(SUpdErrConnect, reason);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return StrFormat(SUpdErrTls, reason);
    case CURLE_OPERATION_TIMEDOUT:
        return AOpened ? StrFormat(SUpdErrReadStalled, reason) : StrFormat(SUpdErrOpenTimeout, reason);
    case CURLE_GOT_NOTHING:
        return StrFormat(SUpdErrNoAnswer, reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return StrFormat(SUpdErrProtocol, reason);
    case CURLE_TOO_MANY_REDIRECTS:
        return StrFormat(SUpdErrRedirects, reason);
    default:
        return AOpened ? StrFormat(SUpdErrRead, reason) : StrFormat(SUpdErrOpenUrl, reason);
    }
}

namespace {

using TJson = nlohmann::json;

// How often the transfer loop looks at the cancel flag, the deadline and the stall timer while no data comes.
constexpr int TransferPollMs = 50;
constexpr long MaxRedirects = 10;
constexpr size_t InstallerVersionMaxChars = 64;

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix)
{
    if (AText.size() < APrefix.size())
        return false;
    for (size_t i = 0; i < APrefix.size(); ++i) {
        char a = AText[i];
        char b = APrefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

std::string LowerAscii(std::string AText)
{
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

bool IsSha256Hex(const std::string& AText)
{
    if (AText.size() != 64)
        return false;
    for (char c : AText)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// ---- JSON answer

std::string JsonStr(const TJson& AJson, const char* AName)
{
    auto it = AJson.find(AName);
    return (it != AJson.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Four hexadecimal digits at APos, or -1.
int Hex4(const std::string& AText, size_t APos)
{
    if (APos + 4 > AText.size())
        return -1;
    int value = 0;
    for (size_t i = APos; i < APos + 4; ++i) {
        char c = AText[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The JSON parser decodes every escape itself but rejects a surrogate escape without its partner. Such an
// escape inside a string is rewritten to the escape of U+FFFD; everything else is left exactly as it was,
// so escaped quotes and backslashes keep their meaning.
std::string ReplaceLoneSurrogates(const std::string& AText)
{
    std::string out;
    out.reserve(AText.size());
    bool inString = false;
    size_t i = 0;
    const size_t n = AText.size();
    while (i < n) {
        char c = AText[i];
        if (!inString || c != '\\') {
            if (c == '"')
                inString = !inString;
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= n || AText[i + 1] != 'u') {
            out.append(AText, i, 2); // a two-character escape such as \" or \\ (or a broken one)
            i += 2;
            continue;
        }
        int unit = Hex4(AText, i + 2);
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 7 < n && AText[i + 6] == '\\' && AText[i + 7] == 'u') {
            int next = Hex4(AText, i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(AText, i, 12);
                i += 12;
                continue;
            }
        }
        if (high || low) {
            out += "\\uFFFD";
            i += 6;
            continue;
        }
        out.append(AText, i, 2); // the parser judges the digits
        i += 2;
    }
    return out;
}

// Nesting beyond which an answer is refused as invalid JSON: the answer is one flat object, and a hostile one of
// a hundred thousand brackets would exhaust the stack when the tree is freed.
constexpr size_t MaxAnswerDepth = 64;

// ---- HTTP over libcurl, loaded at run time

struct TCurlEasyDeleter
{
    const TLibCurlApi* Curl;
    void operator()(CURL* AHandle) const { Curl->curl_easy_cleanup(AHandle); }
};
struct TCurlMultiDeleter
{
    const TLibCurlApi* Curl;
    void operator()(CURLM* AHandle) const { Curl->curl_multi_cleanup(AHandle); }
};
struct TCurlListDeleter
{
    const TLibCurlApi* Curl;
    void operator()(curl_slist* AList) const { Curl->curl_slist_free_all(AList); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiDeleter>;
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

// Detaches a transfer from its multi handle before either is freed, as libcurl requires.
class TMultiMember
{
public:
    TMultiMember(const TLibCurlApi& ACurl, CURLM* AMulti, CURL* AEasy) : FCurl(ACurl), FMulti(AMulti), FEasy(AEasy) {}
    ~TMultiMember() { FCurl.curl_multi_remove_handle(FMulti, FEasy); }
    TMultiMember(const TMultiMember&) = delete;
    TMultiMember& operator=(const TMultiMember&) = delete;

private:
    const TLibCurlApi& FCurl;
    CURLM* FMulti;
    CURL* FEasy;
};

// Receives one piece of a body (at most HTTP_READ_BUFFER_SIZE bytes); false with AError stops the transfer.
using TPieceSink =
    std::function<bool(const TLibCurlApi& ACurl, CURL* AEasy, const char* AData, size_t ASize, std::string& AError)>;

struct TGetRequest
{
    std::string URL;
    const TUpdateOptions* Options = nullptr;
    bool HttpsOnly = false;
    int DeadlineMs = 0;
    const char* DeadlineError = "";
    const TIsCancelled* IsCancelled = nullptr;
    TPieceSink OnPiece;
};

// What the transfer loop and libcurl's callbacks share during one GET.
struct TGetState
{
    const TGetRequest* Request = nullptr;
    const TLibCurlApi* Curl = nullptr;
    CURL* Easy = nullptr;
    int64_t Deadline = 0;
    int64_t LastActivity = 0;  // when the request went out or the last bytes came in
    bool Sent = false;         // the request has gone out: from here on silence counts as a stall
    bool Opened = false;       // the final answer has begun: failures from here on are read failures
    std::string Abort;         // set when this side stops the transfer
    std::exception_ptr Raised; // thrown by a callback of the caller; rethrown once libcurl is out of the way
};

bool IsCancelledNow(const TIsCancelled* AIsCancelled)
{
    return AIsCancelled && *AIsCancelled && (*AIsCancelled)();
}

size_t OnCurlHeader(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* st = static_cast<TGetState*>(AUser);
    size_t n = ASize * ACount;
    st->LastActivity = MonotonicMs();
    st->Sent = true;
    if (n > 0 && n <= 2 && (AData[0] == '\r' || AData[0] == '\n')) {
        // The blank line ends one answer's headers; a redirect that is followed does not open the body yet.
        long code = 0;
        st->Curl->curl_easy_getinfo(st->Easy, CURLINFO_RESPONSE_CODE, &code);
        bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        if (code >= 200 && !redirect)
            st->Opened = true;
    }
    return n;
}

size_t OnCurlBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* st = static_cast<TGetState*>(AUser);
    size_t n = ASize * ACount;
    st->Opened = true;
    st->LastActivity = MonotonicMs();
    if (n == 0)
        return 0;
    // No exception may cross libcurl's C frames.
    try {
        if (IsCancelledNow(st->Request->IsCancelled)) {
            st->Abort = SUpdErrCancelled;
            return CURL_WRITEFUNC_ERROR;
        }
        std::string error;
        if (!st->Request->OnPiece(*st->Curl, st->Easy, AData, n, error)) {
            st->Abort = error;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        st->Raised = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    // Checked after every piece, so an answer that keeps trickling in still ends at the deadline.
    if (MonotonicMs() > st->Deadline) {
        st->Abort = st->Request->DeadlineError;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// What a failed transfer says: the step that failed in words, then libcurl's reason for ACode.
std::string TransferErrorText(const TLibCurlApi& ACurl, CURLcode ACode, bool AOpened)
{
    const char* reason = ACurl.curl_easy_strerror(ACode);
    return ::TransferErrorText(static_cast<int>(ACode), AOpened, reason ? reason : "");
}

// One GET with the program's session settings. The body goes piece by piece to ARequest.OnPiece. Between
// pieces, and every TransferPollMs while none arrive, the cancel flag, the total deadline and the stall
// time-out are checked. AEffectiveURL receives the address that finally answered. Loads libcurl on first use.
bool HttpGet(const TGetRequest& ARequest, std::string& AError, std::string* AEffectiveURL)
{
    AError.clear();
    const TUpdateOptions& opt = *ARequest.Options;
    TLibCurlLoader& loader = opt.Curl ? *opt.Curl : LibCurl();
    if (!loader.Load(AError))
        return false;
    const TLibCurlApi& curl = loader.Api();

    TCurlEasy easy(curl.curl_easy_init(), TCurlEasyDeleter{&curl});
    TCurlMulti multi(curl.curl_multi_init(), TCurlMultiDeleter{&curl});
    if (!easy || !multi) {
        AError = StrFormat(SUpdErrSession, curl.curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    // Neither use a cached copy nor leave one in a cache on the way.
    TCurlList headers(curl.curl_slist_append(nullptr, "Cache-Control: no-cache, no-store"), TCurlListDeleter{&curl});
    if (headers && !curl.curl_slist_append(headers.get(), "Pragma: no-cache"))
        headers.reset();
    if (!headers) {
        AError = StrFormat(SUpdErrSession, curl.curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }

    int64_t start = MonotonicMs();
    TGetState st;
    st.Request = &ARequest;
    st.Curl = &curl;
    st.Easy = easy.get();
    st.Deadline = start + int64_t(ARequest.DeadlineMs);
    st.LastActivity = start;

    // Only web addresses: a "download_url" of another scheme (file://, ...) is never fetched.
    const char* protocols = ARequest.HttpsOnly ? "https" : "http,https";
    CURL* h = easy.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption AOption, auto AValue) {
        if (rc == CURLE_OK)
            rc = curl.curl_easy_setopt(h, AOption, AValue);
    };
    set(CURLOPT_URL, ARequest.URL.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, UPDATE_USER_AGENT);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MaxRedirects);
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.TimeoutMs));
    set(CURLOPT_BUFFERSIZE, static_cast<long>(HTTP_READ_BUFFER_SIZE));
    set(CURLOPT_NOSIGNAL, 1L);                 // we run on worker threads
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's answer to CONNECT is not the service's answer
    set(CURLOPT_HEADERFUNCTION, &OnCurlHeader);
    set(CURLOPT_HEADERDATA, &st);
    set(CURLOPT_WRITEFUNCTION, &OnCurlBody);
    set(CURLOPT_WRITEDATA, &st);
    if (!opt.TrustedCAFile.empty())
        set(CURLOPT_CAINFO, opt.TrustedCAFile.c_str());
    if (rc != CURLE_OK) {
        AError = StrFormat(SUpdErrSession, curl.curl_easy_strerror(rc));
        return false;
    }
    if (curl.curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
        AError = StrFormat(SUpdErrSession, curl.curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    TMultiMember member(curl, multi.get(), h);

    for (;;) {
        if (IsCancelledNow(ARequest.IsCancelled)) {
            st.Abort = SUpdErrCancelled;
            break;
        }
        int running = 0;
        CURLMcode mc = curl.curl_multi_perform(multi.get(), &running);
        if (st.Raised)
            std::rethrow_exception(st.Raised);
        if (!st.Abort.empty())
            break;
        if (mc != CURLM_OK) {
            AError = TransferErrorText(curl, CURLE_RECV_ERROR, st.Opened);
            return false;
        }
        if (running == 0)
            break;
        int64_t now = MonotonicMs();
        if (now > st.Deadline) {
            st.Abort = ARequest.DeadlineError;
            break;
        }
        if (!st.Sent) {
            // Until the request is out, the connect time-out (which covers the TLS handshake) applies.
            curl_off_t sentAt = 0;
            if (curl.curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sentAt) == CURLE_OK && sentAt > 0) {
                st.Sent = true;
                st.LastActivity = std::max(st.LastActivity, now);
            }
        } else if (now - st.LastActivity > int64_t(opt.TimeoutMs)) {
            st.Abort = TransferErrorText(curl, CURLE_OPERATION_TIMEDOUT, st.Opened);
            break;
        }
        curl.curl_multi_poll(multi.get(), nullptr, 0, TransferPollMs, nullptr);
    }
    if (!st.Abort.empty()) {
        AError = st.Abort;
        return false;
    }

    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl.curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
            result = msg->data.result;
    if (result != CURLE_OK) {
        AError = TransferErrorText(curl, result, st.Opened);
        return false;
    }
    // Also after the last piece: an answer that arrives whole but too late still fails.
    if (MonotonicMs() > st.Deadline) {
        AError = ARequest.DeadlineError;
        return false;
    }
    if (AEffectiveURL) {
        char* url = nullptr;
        curl.curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url);
        *AEffectiveURL = url ? url : "";
    }
    return true;
}

// The whole body of a GET, at most UPDATE_ANSWER_MAX_BYTES, within ReadDeadlineMs.
bool HttpGetText(const std::string& AURL, const TUpdateOptions& AOptions, const TIsCancelled& AIsCancelled,
                 std::string& AText, std::string& AEffectiveURL, std::string& AError)
{
    AText.clear();
    TGetRequest req;
    req.URL = AURL;
    req.Options = &AOptions;
    req.DeadlineMs = AOptions.ReadDeadlineMs;
    req.DeadlineError = SUpdErrReadTimeout;
    req.IsCancelled = &AIsCancelled;
    req.OnPiece = [&AText](const TLibCurlApi&, CURL*, const char* AData, size_t ASize, std::string& AErr) {
        if (AText.size() + ASize > UPDATE_ANSWER_MAX_BYTES) {
            AErr = SUpdErrTooLarge;
            return false;
        }
        AText.append(AData, ASize);
        return true;
    };
    if (!HttpGet(req, AError, &AEffectiveURL)) {
        AText.clear();
        return false;
    }
    return true;
}

// ---- Installer file

std::string SystemError(const char* AWhat, const std::string& APath, int AErr)
{
    return std::string(AWhat) + " " + APath + ": " + std::strerror(AErr);
}

// The download's file while it is written: a temporary name beside the destination, removed unless Commit
// renames it over the destination.
class TPartFile
{
public:
    TPartFile() = default;
    ~TPartFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FTemp.empty())
            ::unlink(FTemp.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    bool Create(const std::string& ADest, std::string& AError)
    {
        FDest = ADest;
        std::string tmpl = ADest + ".part-XXXXXX";
        int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            AError = SystemError("Cannot create", ADest, errno);
            return false;
        }
        FFd = fd;
        FTemp = tmpl;
        return true;
    }

    bool Write(const char* AData, size_t ASize, std::string& AError)
    {
        while (ASize > 0) {
            ssize_t n = ::write(FFd, AData, ASize);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                AError = SystemError("Cannot write", FDest, errno);
                return false;
            }
            AData += n;
            ASize -= static_cast<size_t>(n);
        }
        return true;
    }

    bool Commit(std::string& AError)
    {
        if (::fsync(FFd) != 0) {
            AError = SystemError("Cannot write", FDest, errno);
            return false;
        }
        int fd = FFd;
        FFd = -1;
        if (::close(fd) != 0 || ::rename(FTemp.c_str(), FDest.c_str()) != 0) {
            AError = SystemError("Cannot write", FDest, errno);
            return false;
        }
        FTemp.clear();
        return true;
    }

private:
    int FFd = -1;
    std::string FTemp;
    std::string FDest;
};

} // namespace

std::string CurrentLocale()
{
    return "en";
}

int32_t PartValue(std::string_view APart)
{
    int64_t value = 0;
    size_t i = 0;
    while (i < APart.size() && APart[i] >= '0' && APart[i] <= '9') {
        value = value * 10 + (APart[i] - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return 0;
        ++i;
    }
    return static_cast<int32_t>(value);
}

namespace {

std::vector<std::string_view> VersionSegments(std::string_view AVersion)
{
    if (!AVersion.empty() && (AVersion.front() == 'v' || AVersion.front() == 'V'))
        AVersion.remove_prefix(1);
    std::vector<std::string_view> parts;
    if (AVersion.empty())
        return parts;
    size_t from = 0;
    for (;;) {
        size_t dot = AVersion.find('.', from);
        parts.push_back(AVersion.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos)
            break;
        from = dot + 1;
    }
    return parts;
}

} // namespace

int32_t CompareVersions(const std::string& ARemote, const std::string& ALocal)
{
    auto remote = VersionSegments(ARemote);
    auto local = VersionSegments(ALocal);
    // Only three positions take part: a fourth segment (the build number) never makes an update.
    for (size_t k = 0; k < 3; ++k) {
        int32_t a = k < remote.size() ? PartValue(remote[k]) : 0;
        int32_t b = k < local.size() ? PartValue(local[k]) : 0;
        if (a > b)
            return 1;
        if (a < b)
            return -1;
    }
    return 0;
}

std::string ResolveDownloadURL(const std::string& ARel, const std::string& ABase)
{
    if (ARel.empty())
        return {};
    std::string url;
    if (ARel.rfind("//", 0) == 0)
        url = "https:" + ARel;
    else if (ARel.front() == '/')
        url = ABase + ARel;
    else if (ARel.find("://") == std::string::npos)
        url = ABase + "/" + ARel;
    else
        url = ARel;
    url += url.find('?') == std::string::npos ? "?locale=" : "&locale=";
    url += CurrentLocale();
    return url;
}

std::string ToHttpURL(const std::string& AURL)
{
    if (AURL.rfind("https://", 0) == 0)
        return "http://" + AURL.substr(8);
    return AURL;
}

std::string VersionCheckURL(const std::string& ABase)
{
    return ABase + UPDATE_VERSION_PATH + "?locale=" + CurrentLocale();
}

bool ParseUpdateAnswer(const std::string& ABody, TUpdateInfo& AInfo)
{
    bool overHttps = AInfo.OverHttps;
    AInfo = TUpdateInfo{};
    AInfo.OverHttps = overHttps;
    TJson json = JsonNestingDepth(ABody) <= MaxAnswerDepth ? TJson::parse(ReplaceLoneSurrogates(ABody), nullptr, false)
                                                           : TJson(TJson::value_t::discarded);
    if (json.is_discarded()) {
        AInfo.Error = SUpdErrInvalidJson;
        return false;
    }
    if (!json.is_object()) {
        AInfo.Error = SUpdErrUnexpected;
        return false;
    }
    if (auto it = json.find("error"); it != json.end()) {
        AInfo.Error = it->is_string() ? it->get<std::string>() : std::string(SUpdErrCheckFailed);
        return false;
    }
    AInfo.Version = JsonStr(json, "current_version");
    AInfo.ReleaseDate = JsonStr(json, "release_date");
    AInfo.Notes = JsonStr(json, "release_notes");
    AInfo.DownloadURL = JsonStr(json, "download_url");
    AInfo.Sha256 = JsonStr(json, "sha256");
    if (AInfo.Version.empty()) {
        AInfo.DownloadURL.clear();
        AInfo.Sha256.clear();
        return true;
    }
    AInfo.HasUpdate = CompareVersions(AInfo.Version, APP_VERSION) > 0;
    return true;
}

bool CheckForUpdate(TUpdateInfo& AInfo, const TUpdateOptions& AOptions, const TIsCancelled& AIsCancelled)
{
    AInfo = TUpdateInfo{};
    std::string url = VersionCheckURL(AOptions.BaseURL);
    std::string body;
    std::string effective;
    std::string error;
    bool ok = HttpGetText(url, AOptions, AIsCancelled, body, effective, error);
    if (!ok && !IsCancelledNow(&AIsCancelled))
        ok = HttpGetText(ToHttpURL(url), AOptions, AIsCancelled, body, effective, error);
    if (!ok) {
        AInfo.Error = error;
        return false;
    }
    // Redirects may have left HTTPS: what counts is the address that finally answered.
    AInfo.OverHttps = StartsWithNoCase(effective, "https://");
    return ParseUpdateAnswer(body, AInfo);
}

bool DownloadToFile(const std::string& AURL, const std::string& ADest, const std::string& ASha256,
                    const TDownloadProgress& AOnProgress, const TIsCancelled& AIsCancelled, std::string& AError,
                    const TUpdateOptions& AOptions)
{
    AError.clear();
    if (!StartsWithNoCase(AURL, "https://")) {
        AError = SUpdErrNotHttpsURL;
        return false;
    }
    if (!IsSha256Hex(ASha256)) {
        AError = SUpdErrNoChecksum;
        return false;
    }
    TPartFile part;
    if (!part.Create(ADest, AError))
        return false;
    TSha256Stream hash;

    int64_t total = -1; // known at the first piece: the Content-Length of the answer that carries the body
    int64_t got = 0;
    int32_t lastPct = -2; // so that the first piece is always reported, even at 0 %
    TGetRequest req;
    req.URL = AURL;
    req.Options = &AOptions;
    req.HttpsOnly = true; // also for redirects: installer bytes never travel in the clear
    req.DeadlineMs = AOptions.DownloadDeadlineMs;
    req.DeadlineError = SUpdErrDownloadTimeout;
    req.IsCancelled = &AIsCancelled;
    req.OnPiece = [&](const TLibCurlApi& ACurl, CURL* AEasy, const char* AData, size_t ASize, std::string& AErr) {
        if (total < 0) {
            curl_off_t length = -1;
            if (ACurl.curl_easy_getinfo(AEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
                length = -1;
            total = length > 0 ? static_cast<int64_t>(length) : 0;
        }
        if (!part.Write(AData, ASize, AErr))
            return false;
        hash.Update(std::string_view(AData, ASize));
        got += static_cast<int64_t>(ASize);
        if (total >= 1) {
            auto pct = static_cast<int32_t>(got * 100 / total);
            if (pct != lastPct) {
                lastPct = pct;
                if (AOnProgress)
                    AOnProgress(pct);
            }
        }
        return true;
    };
    if (!HttpGet(req, AError, nullptr))
        return false;
    if (total < 1 && AOnProgress)
        AOnProgress(100);
    if (hash.HexDigest() != LowerAscii(ASha256)) {
        AError = SUpdErrChecksum;
        return false;
    }
    return part.Commit(AError);
}

bool InstallerFileName(const std::string& AVersion, std::string& AName, std::string& AError)
{
    AName.clear();
    std::string version;
    for (char c : AVersion) {
        bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '_';
        if (!keep || (c == '.' && !version.empty() && version.back() == '.'))
            continue;
        version += c;
    }
    if (version.size() > InstallerVersionMaxChars)
        version.resize(InstallerVersionMaxChars);
    // A trailing dot would meet the one of ".exe".
    while (!version.empty() && version.back() == '.')
        version.pop_back();
    if (version.empty()) {
        AError = SUpdErrBadVersion;
        return false;
    }
    AName = std::string(APP_TITLE) + "_setup_" + CurrentLocale() + "_" + version + ".exe";
    return true;
}

bool InstallerFilePath(const std::string& AVersion, const std::string& ADir, std::string& APath, std::string& AError)
{
    APath.clear();
    std::string name;
    if (!InstallerFileName(AVersion, name, AError))
        return false;
    // The name is one plain component, so the path cannot leave the folder.
    if (ADir.empty() || ADir.front() != '/' || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos) {
        AError = SUpdErrBadVersion;
        return false;
    }
    APath = PathJoin(ADir, name);
    return true;
}

bool DownloadInstaller(const TUpdateInfo& AInfo, const std::string& ADir, const TDownloadProgress& AOnProgress,
                       const TIsCancelled& AIsCancelled, std::string& APath, std::string& AError,
                       const TUpdateOptions& AOptions)
{
    APath.clear();
    AError.clear();
    if (!AInfo.HasUpdate) {
        AError = SUpdErrNoUpdate;
        return false;
    }
    // An answer that came in the clear may have been forged on the way: it may tell about a version,
    // but its address and checksum are not trusted.
    if (!AInfo.OverHttps) {
        AError = SUpdErrNotHttpsAnswer;
        return false;
    }
    std::string url = ResolveDownloadURL(AInfo.DownloadURL, AOptions.BaseURL);
    if (!StartsWithNoCase(url, "https://")) {
        AError = SUpdErrNotHttpsURL;
        return false;
    }
    if (!IsSha256Hex(AInfo.Sha256)) {
        AError = SUpdErrNoChecksum;
        return false;
    }
    std::string path;
    if (!InstallerFilePath(AInfo.Version, ADir, path, AError))
        return false;
    if (!DownloadToFile(url, path, AInfo.Sha256, AOnProgress, AIsCancelled, AError, AOptions))
        return false;
    APath = path;
    return true;
}
