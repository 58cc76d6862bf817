#include "core/openssh/uKnownHosts.h"

#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/net/uLibSSH2.h"
#include "core/openssh/uSSHConfigFile.h"

#include <memory>
#include <sstream>
#include <vector>

namespace {

const TLibSSH2Api& Api()
{
    return LibSSH2().Api();
}

// The known-hosts key type of a host key type of libssh2; 0 for a type the file format does not name.
int KnownHostKeyBits(int AHostKeyType)
{
    switch (AHostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return 0;
    }
}

std::vector<std::string> Words(const std::string& ALine)
{
    std::istringstream in(ALine);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// The key's Base64 text as known_hosts writes it, without the padding, to compare with a line's key field.
std::string KeyBase64(const char* AKey, size_t ALen)
{
    std::string text = HashFingerprint(AKey, static_cast<int32_t>(ALen), "");
    return text.empty() ? text : text.substr(1);
}

struct THostsCloser
{
    void operator()(LIBSSH2_KNOWNHOSTS* AHosts) const { Api().libssh2_knownhost_free(AHosts); }
};

} // namespace

std::string DefaultKnownHostsFile()
{
    std::string home = UserHomeDir();
    return home.empty() ? std::string() : PathJoin(PathJoin(home, ".ssh"), "known_hosts");
}

std::string KnownHostsName(const std::string& AHost, int32_t APort)
{
    return APort == DefaultSSHPort ? AHost : "[" + AHost + "]:" + std::to_string(APort);
}

std::string KnownHostsOutLine(TKnownHostsMatch AMatch, const std::string& AFingerprint, const std::string& AFile)
{
    switch (AMatch) {
    case khMatch:
        return StrFormat(SOutKnownHostsMatch, AFingerprint.c_str(), AFile.c_str());
    case khMismatch:
        return StrFormat(SOutKnownHostsChanged, AFingerprint.c_str(), AFile.c_str());
    case khRevoked:
        return StrFormat(SOutKnownHostsRevoked, AFingerprint.c_str(), AFile.c_str());
    default:
        return {};
    }
}

TKnownHostsResult KnownHostsLookup(LIBSSH2_SESSION* ASession, const std::string& AHost, int32_t APort,
                                   const std::string& AFile)
{
    TKnownHostsResult result;
    if (!ASession || AFile.empty())
        return result;
    const auto& api = Api();
    if (!api.libssh2_session_hostkey || !api.libssh2_knownhost_init || !api.libssh2_knownhost_readline ||
        !api.libssh2_knownhost_checkp || !api.libssh2_knownhost_free) {
        result.Error = SKnownHostsUnavailable;
        return result;
    }
    result.Match = khNotFound;
    if (!FileExists(AFile))
        return result;
    std::string text, readError;
    if (!ReadFileBytes(AFile, text, readError)) {
        result.Error = StrFormat(SKnownHostsCannotRead, AFile.c_str(), readError.c_str());
        return result;
    }
    size_t keyLen = 0;
    int keyType = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = api.libssh2_session_hostkey(ASession, &keyLen, &keyType);
    int keyBits = KnownHostKeyBits(keyType);
    if (!key || keyLen == 0 || keyBits == 0)
        return result;
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, THostsCloser> hosts(api.libssh2_knownhost_init(ASession));
    if (!hosts)
        return result;

    const std::string serverKey = KeyBase64(key, keyLen);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (line[start] == '@') {
            // "@revoked hosts keytype key": a revoked key is refused whatever host it is listed for.
            auto words = Words(line.substr(start));
            if (words.size() >= 4 && words[0] == "@revoked") {
                std::string listed = words[3];
                while (!listed.empty() && listed.back() == '=')
                    listed.pop_back();
                if (listed == serverKey) {
                    result.Match = khRevoked;
                    return result;
                }
            }
            // Certificate authorities are not supported by libssh2: the line is skipped.
            continue;
        }
        // A line libssh2 cannot read (say, a key type it does not know) is left out on its own.
        (void)api.libssh2_knownhost_readline(hosts.get(), line.c_str() + start, line.size() - start,
                                             LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    std::string name = KnownHostsName(AHost, APort);
    // The port is part of the name already (-1): libssh2 would otherwise also accept the bare host's entry for
    // another port, and a server on another port of the same machine would look like a changed key.
    int rc =
        api.libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key, keyLen,
                                     LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBits, nullptr);
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        result.Match = khMatch;
    else if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        result.Match = khMismatch;
    return result;
}
