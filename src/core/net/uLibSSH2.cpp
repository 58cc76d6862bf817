/*
 * Loads libssh2 at run time from an ordered list of candidate files, keeping the first that opens,
 * binding its entry points and initialising it once per process through TLoadOnce. When none
 * opens, each dlopen message is sorted into not found, missing dependency, wrong build or other,
 * and the most telling one becomes the error text. The remaining functions are helpers over the
 * bound entries: a version check, a channel signal that copes with an unbound entry, texts for
 * libssh2 error codes and the base64 form of a host-key hash.
 */
#include "core/net/uLibSSH2.h"

#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This is what glibc puts after the name of a file it could not open, so the text before it names
// that file.
constexpr const char* NoSuchFileTail = ": cannot open shared object file";

enum TLoadFailureKind
{
    lfNotFound,
    lfDependencyMissing,
    lfWrongArch,
    lfOther,
};

struct TLoadFailure
{
    TLoadFailureKind Kind = lfNotFound;
    std::string Path;
    std::string Message;    // the loader's own text
    std::string Dependency; // the missing library for lfDependencyMissing
};

bool IsRegularFile(const std::string& APath)
{
    struct stat st
    {
    };
    // Only a regular file counts, so a folder with the library's name is not taken for a wrong
    // build.
    return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sorts one dlopen failure from the loader's message. glibc names the file it could not open, which is a
// dependency when it is not the candidate itself ("libcrypto.so.3: cannot open shared object file"), and
// reports a file built for another machine as if it did not exist, so an existing path with that message
// means the wrong build.
TLoadFailure ClassifyFailure(const std::string& APath, const std::string& AMessage)
{
    TLoadFailure failure;
    failure.Path = APath;
    failure.Message = AMessage;
    if (AMessage.find("wrong ELF class") != std::string::npos) {
        failure.Kind = lfWrongArch;
        return failure;
    }
    auto tail = AMessage.find(NoSuchFileTail);
    if (tail == std::string::npos) {
        failure.Kind = lfOther;
        return failure;
    }
    // For candidate "/opt/o/libssh2.so.1" and the message "/opt/o/libssh2.so.1: libcrypto.so.3:
    // cannot open shared object file: ...", dropping the candidate's own prefix leaves
    // "libcrypto.so.3". That is not the candidate, so a dependency is missing.
    std::string head = AMessage.substr(0, tail);
    std::string prefix = APath + ": ";
    if (head.rfind(prefix, 0) == 0)
        head.erase(0, prefix.size());
    if (head != APath) {
        failure.Kind = lfDependencyMissing;
        failure.Dependency = head;
        return failure;
    }
    // A bare name went through the system search, whose result cannot be checked here, so it stays
    // not found. Only an explicit path that exists is judged a wrong build.
    bool isPath = APath.find('/') != std::string::npos;
    failure.Kind = (isPath && IsRegularFile(APath)) ? lfWrongArch : lfNotFound;
    return failure;
}

std::string FailureText(const TLoadFailure& AFailure, const std::string& AProgramDir)
{
    std::string text;
    switch (AFailure.Kind) {
    case lfNotFound:
        text = StrFormat(SLibNotFound, LIBSSH2_FILE_NAME, PathJoin(AProgramDir, "").c_str());
        break;
    case lfDependencyMissing:
        text = StrFormat(SLibDependencyMissing, LIBSSH2_FILE_NAME, AFailure.Dependency.c_str(), AFailure.Path.c_str());
        break;
    case lfWrongArch:
        text = std::string(SLibLoadFailed) + "\n" + StrFormat(SLibWrongArch, LIBSSH2_FILE_NAME);
        break;
    case lfOther:
        text = std::string(SLibLoadFailed) + "\n" + StrFormat(SLibPutBeside, LIBSSH2_FILE_NAME);
        break;
    }
    // The message is empty when Open had no candidate to try.
    if (!AFailure.Message.empty())
        text += "\n" + StrFormat(SLibLoaderMessage, AFailure.Message.c_str());
    return text;
}

} // namespace

TLibSSH2Loader::TLibSSH2Loader(std::vector<std::string> ACandidates, std::string AProgramDir)
    : FCandidates(std::move(ACandidates)), FProgramDir(std::move(AProgramDir))
{
}

// The first call's outcome and error text are kept, and later calls return them without opening
// again.
bool TLibSSH2Loader::Load(std::string& AError)
{
    return FOnce.Load([this](std::string& AOpenError) { return Open(AOpenError); }, AError);
}

bool TLibSSH2Loader::Open(std::string& AError)
{
    std::vector<TLoadFailure> failures;
    TDlHandle handle;
    // Candidates are tried in order and the first that opens wins. The failures before it are kept
    // only to explain a total failure.
    for (const auto& candidate : FCandidates) {
        std::string message;
        handle = OpenSharedLibrary(candidate, message);
        if (handle)
            break;
        failures.push_back(ClassifyFailure(candidate, message));
    }
    if (!handle) {
        // The most telling failure wins: a library that exists but cannot load says more than the bare names
        // the system's search did not find after it.
        TLoadFailure chosen;
        // With no candidates at all, this lfNotFound with an empty message is what gets reported.
        chosen.Path = FProgramDir;
        for (const auto& failure : failures)
            if (failure.Kind != lfNotFound) {
                chosen = failure;
                break;
            }
        // When every candidate was simply not found, the last one tried supplies the loader text.
        if (chosen.Kind == lfNotFound && !failures.empty())
            chosen = failures.back();
        AError = FailureText(chosen, FProgramDir);
        return false;
    }

    std::string missing;
    TLibSSH2Api api;
// Each entry is looked up by name, and missing gathers the names BindEntry reports. The load fails
// if it has gathered any.
#define ORVANEL_LIBSSH2_BIND(AName, ARequired) BindEntry(handle.get(), #AName, ARequired, api.AName, missing);
    ORVANEL_LIBSSH2_ENTRIES(ORVANEL_LIBSSH2_BIND)
#undef ORVANEL_LIBSSH2_BIND
    if (!missing.empty()) {
        AError = SLibMissingExports + missing;
        return false;
    }
    // libssh2_init runs here, before FApi is set, so no caller sees the entries of an
    // uninitialised library.
    if (const int rc = api.libssh2_init(0); rc != 0) {
        AError = std::string(SLibLoadFailed) + "\n" + StrFormat(SLibInitFailed, rc);
        return false;
    }
    // FApi is assigned only after binding and initialisation both succeed, so Api never shows a
    // partial set.
    FApi = api;
    handle.release(); // kept for the rest of the process (TLoadOnce)
    return true;
}

std::vector<std::string> LibSSH2CandidateNames()
{
    std::vector<std::string> names;
    // Never the working folder (nor argv[0], which the caller chooses): a library planted where the program
    // happens to be started must not be loaded.
    const std::string dir = ProgramDir();
    // The program's own folder comes first, and only when the file is there. The system search for
    // the two plain names follows.
    if (!dir.empty() && FileExists(PathJoin(dir, LIBSSH2_FILE_NAME)))
        names.push_back(PathJoin(dir, LIBSSH2_FILE_NAME));
    names.emplace_back(LIBSSH2_FILE_NAME);
    names.emplace_back(LIBSSH2_DEV_FILE_NAME);
    return names;
}

TLibSSH2Loader& LibSSH2()
{
    // Built on the first call, so the candidate list is fixed for the rest of the process.
    static TLibSSH2Loader loader(LibSSH2CandidateNames(), ProgramDir());
    return loader;
}

bool LoadLibSSH2(std::string& AError)
{
    return LibSSH2().Load(AError);
}

bool LibSSH2HasRsaSha2(const TLibSSH2Api& AApi)
{
    // libssh2_version returns null when the loaded library is older than the version asked for. An
    // unbound entry also answers no.
    return AApi.libssh2_version && AApi.libssh2_version(0x010b00) != nullptr;
}

int LibSSH2SignalChannel(const TLibSSH2Api& AApi, LIBSSH2_CHANNEL* AChannel, const std::string& ASignal)
{
    // When this entry is not bound, the library's own not-supported code is returned, so callers
    // handle it like any other refusal.
    if (!AApi.libssh2_channel_signal_ex)
        return LIBSSH2_ERROR_METHOD_NOT_SUPPORTED;
    return AApi.libssh2_channel_signal_ex(AChannel, ASignal.c_str(), ASignal.size());
}

std::string SSH2ErrorText(int32_t ACode)
{
    switch (ACode) {
    case LIBSSH2_ERROR_NONE:
        return SSsh2ErrNone;
    case LIBSSH2_ERROR_SOCKET_NONE:
        return SSsh2ErrSocketNone;
    case LIBSSH2_ERROR_BANNER_RECV:
        return SSsh2ErrBannerRecv;
    case LIBSSH2_ERROR_BANNER_SEND:
        return SSsh2ErrBannerSend;
    case LIBSSH2_ERROR_KEX_FAILURE:
        return SSsh2ErrKexFailure;
    case LIBSSH2_ERROR_ALLOC:
        return SSsh2ErrAlloc;
    case LIBSSH2_ERROR_SOCKET_SEND:
        return SSsh2ErrSocketSend;
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
        return SSsh2ErrKeyExchange;
    case LIBSSH2_ERROR_TIMEOUT:
        return SSsh2ErrTimeout;
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        return SSsh2ErrSocketDisconnect;
    case LIBSSH2_ERROR_PROTO:
        return SSsh2ErrProto;
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
        return SSsh2ErrPasswordExpired;
    case LIBSSH2_ERROR_FILE:
        return SSsh2ErrFile;
    case LIBSSH2_ERROR_METHOD_NONE:
        return SSsh2ErrMethodNone;
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
        return SSsh2ErrAuthFailed;
    case LIBSSH2_ERROR_CHANNEL_OUTOFORDER:
        return SSsh2ErrChannelOutOfOrder;
    case LIBSSH2_ERROR_CHANNEL_FAILURE:
        return SSsh2ErrChannelFailure;
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
        return SSsh2ErrChannelClosed;
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        return SSsh2ErrSocketTimeout;
    case LIBSSH2_ERROR_REQUEST_DENIED:
        return SSsh2ErrRequestDenied;
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
        return SSsh2ErrMethodNotSupported;
    case LIBSSH2_ERROR_INVAL:
        return SSsh2ErrInval;
    case LIBSSH2_ERROR_EAGAIN:
        return SSsh2ErrEagain;
    case LIBSSH2_ERROR_SOCKET_RECV:
        return SSsh2ErrSocketRecv;
    case LIBSSH2_ERROR_BAD_SOCKET:
        return SSsh2ErrBadSocket;
    case LIBSSH2_ERROR_KNOWN_HOSTS:
        return SSsh2ErrKnownHosts;
    case LIBSSH2_ERROR_KEYFILE_AUTH_FAILED:
        return SSsh2ErrKeyfileAuth;
    default:
        // Codes without their own text are shown by number.
        return StrFormat(SSsh2ErrOther, ACode);
    }
}

std::string HashFingerprint(const void* AHash, int32_t ALen, const std::string& APrefix)
{
    // A null hash or a non-positive length gives an empty string, not a bare prefix.
    if (!AHash || ALen <= 0)
        return {};
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(AHash);
    std::string text = APrefix + ":";
    size_t len = static_cast<size_t>(ALen);
    for (size_t i = 0; i < len; i += 3) {
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < len)
            group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < len)
            group |= bytes[i + 2];
        // This is base64 without padding: 3 bytes give 4 characters, a last 2 bytes give 3 and a
        // last single byte gives 2. A 32-byte hash becomes 10 full groups (40 characters) plus 3,
        // so 43 characters after the prefix and colon.
        size_t chars = std::min<size_t>(len - i, 3) + 1;
        for (size_t c = 0; c < chars; ++c)
            text += Alphabet[(group >> (18 - 6 * c)) & 0x3F];
    }
    return text;
}
