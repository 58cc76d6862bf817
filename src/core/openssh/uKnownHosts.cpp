#include "core/openssh/uKnownHosts.h"

#include "core/base/uAsciiText.h"
#include "core/base/uBase64.h"
#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/net/uLibSSH2.h"
#include "core/net/uNet.h"
#include "core/openssh/uSSHConfigFile.h"
#include "core/profile/uProfile.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The key types a known_hosts line may hold for a plain host key; a line with any other type is skipped, as
// OpenSSH skips a key it cannot read.
constexpr const char* PlainKeyTypes[] = {
    "ssh-ed25519",
    "ssh-rsa",
    "ssh-dss",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "ssh-ed448",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// The next blank-separated field of ALine from APos on; empty at the end.
std::string NextField(const std::string& ALine, size_t& APos)
{
    while (APos < ALine.size() && IsSpace(ALine[APos]))
        ++APos;
    size_t start = APos;
    while (APos < ALine.size() && !IsSpace(ALine[APos]))
        ++APos;
    return ALine.substr(start, APos - start);
}

// The key type a public key blob names first (an SSH string: 32-bit big-endian length, then the text).
std::string BlobKeyType(const std::string& ABlob)
{
    if (ABlob.size() < 4)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(ABlob.data());
    size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
    if (len == 0 || len > ABlob.size() - 4)
        return {};
    return ABlob.substr(4, len);
}

// "|1|salt|hash": the name hashed with HMAC-SHA1, the salt as the key.
bool HashedNameMatches(const std::string& AField, const std::string& AName)
{
    size_t bar = AField.find('|', 3);
    if (bar == std::string::npos)
        return false;
    const std::string salt = Base64DecodeLenient(AField.substr(3, bar - 3));
    const std::string hash = Base64DecodeLenient(AField.substr(bar + 1));
    if (salt.size() != 20 || hash.size() != 20)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (!HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
              reinterpret_cast<const unsigned char*>(AName.data()), AName.size(), digest, &digestLen))
        return false;
    return digestLen == hash.size() && std::memcmp(digest, hash.data(), digestLen) == 0;
}

struct TParsedLine
{
    TKnownHostsMarker Marker = kmNone;
    std::string Hosts;
    std::string KeyType;
    std::string KeyBlob;
};

// Reads one line of the file; false for a blank or comment line, an unknown marker or key type.
bool ParseLine(std::string ALine, TParsedLine& AOut)
{
    while (!ALine.empty() && (ALine.back() == '\r' || ALine.back() == '\n'))
        ALine.pop_back();
    size_t pos = 0;
    std::string field = NextField(ALine, pos);
    if (field.empty() || field[0] == '#')
        return false;
    AOut.Marker = kmNone;
    if (field[0] == '@') {
        if (field == "@revoked")
            AOut.Marker = kmRevoked;
        else if (field == "@cert-authority")
            AOut.Marker = kmCertAuthority;
        else
            return false;
        field = NextField(ALine, pos);
    }
    AOut.Hosts = field;
    AOut.KeyType = NextField(ALine, pos);
    const std::string key = NextField(ALine, pos);
    if (AOut.Hosts.empty() || key.empty() ||
        std::none_of(std::begin(PlainKeyTypes), std::end(PlainKeyTypes),
                     [&](const char* AType) { return AOut.KeyType == AType; }))
        return false;
    AOut.KeyBlob = Base64DecodeLenient(key);
    // A key of a known type that cannot be read still names its hosts (ssh-keygen -F lists it) but holds no
    // key: it neither matches nor differs.
    if (BlobKeyType(AOut.KeyBlob) != AOut.KeyType)
        AOut.KeyBlob.clear();
    return true;
}

// Calls AEach(lineNumber, parsed) for every readable line of AText.
template <class TEach> void ForEachLine(const std::string& AText, TEach AEach)
{
    int32_t lineNo = 0;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos)
            end = AText.size();
        ++lineNo;
        TParsedLine parsed;
        if (ParseLine(AText.substr(start, end - start), parsed))
            AEach(lineNo, parsed);
        start = end + 1;
    }
}

// Receives exactly ALen bytes before ADeadline (MonotonicMs); false on a timeout, an error or the end.
bool RecvAll(int ASock, char* ABuf, size_t ALen, int64_t ADeadline)
{
    size_t got = 0;
    while (got < ALen) {
        const int64_t left = ADeadline - MonotonicMs();
        pollfd fd{ASock, POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t n = ::recv(ASock, ABuf + got, ALen - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

uint32_t BigEndian32(const unsigned char* AData)
{
    return (uint32_t{AData[0]} << 24) | (uint32_t{AData[1]} << 16) | (uint32_t{AData[2]} << 8) | uint32_t{AData[3]};
}

} // namespace

std::string ServerHostKeyAlgorithms(const std::string& AHost, int32_t APort, int32_t ATimeoutMs)
{
    std::string error;
    TSocket sock = NetConnect(AHost, APort, ATimeoutMs, error);
    if (!NetSocketValid(sock))
        return {};
    const int fd = static_cast<int>(sock);
    const int64_t deadline = MonotonicMs() + ATimeoutMs;
    std::string result;
    // The server's identification line, after any lines it sends before it.
    std::string line;
    char c = 0;
    bool identified = false;
    while (!identified && line.size() < 8192 && RecvAll(fd, &c, 1, deadline)) {
        line += c;
        if (c == '\n') {
            identified = line.rfind("SSH-", 0) == 0;
            line.clear();
        }
    }
    static const char Banner[] = "SSH-2.0-Orvanel_probe\r\n";
    unsigned char header[5];
    if (identified && ::send(fd, Banner, sizeof Banner - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof Banner - 1) &&
        RecvAll(fd, reinterpret_cast<char*>(header), sizeof header, deadline)) {
        // The first packet is the unencrypted KEXINIT: message 20, a 16-byte cookie, the key exchange methods,
        // then the host key algorithms, each a name-list.
        const uint32_t length = BigEndian32(header);
        std::string packet(length >= 1 && length <= 65536 ? length - 1 : 0, '\0');
        if (!packet.empty() && RecvAll(fd, packet.data(), packet.size(), deadline) && packet[0] == 20) {
            size_t at = 17;
            for (int list = 0; list < 2 && at + 4 <= packet.size(); ++list) {
                const uint32_t len = BigEndian32(reinterpret_cast<const unsigned char*>(packet.data() + at));
                if (at + 4 + len > packet.size())
                    break;
                if (list == 1)
                    result = packet.substr(at + 4, len);
                at += 4 + len;
            }
        }
    }
    NetClose(sock);
    return result;
}

bool OnlySha2RsaHostKeys(const std::string& AAlgorithms)
{
    if (AAlgorithms.empty())
        return false;
    size_t start = 0;
    while (start <= AAlgorithms.size()) {
        size_t end = AAlgorithms.find(',', start);
        if (end == std::string::npos)
            end = AAlgorithms.size();
        const std::string name = AAlgorithms.substr(start, end - start);
        if (name.rfind("rsa-sha2-256", 0) != 0 && name.rfind("rsa-sha2-512", 0) != 0)
            return false;
        start = end + 1;
    }
    return true;
}

std::string DefaultKnownHostsFile()
{
    std::string home = UserHomeDir();
    return home.empty() ? std::string() : PathJoin(PathJoin(home, ".ssh"), "known_hosts");
}

std::string KnownHostsName(const std::string& AHost, int32_t APort)
{
    return APort == DefaultSSHPort ? AHost : "[" + AHost + "]:" + std::to_string(APort);
}

std::string KnownHostsOutLine(TKnownHostsMatch AMatch, const std::string& AFingerprint, const std::string& AFile,
                              int32_t ALine)
{
    const std::string where = ALine > 0 ? AFile + ":" + std::to_string(ALine) : AFile;
    switch (AMatch) {
    case khMatch:
        return StrFormat(SOutKnownHostsMatch, AFingerprint.c_str(), where.c_str());
    case khMismatch:
        return StrFormat(SOutKnownHostsChanged, AFingerprint.c_str(), where.c_str());
    case khRevoked:
        return StrFormat(SOutKnownHostsRevoked, AFingerprint.c_str(), where.c_str());
    default:
        return {};
    }
}

bool KnownHostsNameMatches(const std::string& AField, const std::string& AName)
{
    const std::string name = AsciiLower(AName);
    if (AField.rfind("|1|", 0) == 0)
        return HashedNameMatches(AField, name);
    // A negated pattern that matches rules the whole line out, whatever else it names.
    return SSHPatternListMatches(name, AField, true);
}

std::vector<TKnownHostsEntry> KnownHostsFind(const std::string& AText, const std::string& AName)
{
    std::vector<TKnownHostsEntry> found;
    ForEachLine(AText, [&](int32_t ALine, const TParsedLine& AParsed) {
        if (KnownHostsNameMatches(AParsed.Hosts, AName))
            found.push_back({ALine, AParsed.Marker, AParsed.KeyType, AParsed.KeyBlob});
    });
    return found;
}

TKnownHostsResult KnownHostsCheck(const std::string& AText, const std::string& AHost, int32_t APort,
                                  const std::string& AKeyBlob)
{
    TKnownHostsResult result = KnownHostsCheckName(AText, KnownHostsName(AHost, APort), AKeyBlob);
    // As ssh: a server on another port whose key is listed under the bare host name is known too (a different
    // key there says nothing about this port).
    if (result.Match == khNotFound && APort != DefaultSSHPort) {
        TKnownHostsResult bare = KnownHostsCheckName(AText, AHost, AKeyBlob);
        if (bare.Match == khMatch)
            return bare;
    }
    return result;
}

TKnownHostsResult KnownHostsCheckName(const std::string& AText, const std::string& AName, const std::string& AKeyBlob)
{
    TKnownHostsResult result;
    result.Match = khNotFound;
    if (AKeyBlob.empty())
        return result;
    // A revoked key is refused for every host, not only for those its line names.
    ForEachLine(AText, [&](int32_t ALine, const TParsedLine& AParsed) {
        if (AParsed.Marker == kmRevoked && AParsed.KeyBlob == AKeyBlob && result.Match != khRevoked) {
            result.Match = khRevoked;
            result.Line = ALine;
        }
    });
    if (result.Match == khRevoked)
        return result;
    for (const auto& entry : KnownHostsFind(AText, AName)) {
        if (entry.Marker != kmNone || entry.KeyBlob.empty())
            continue;
        if (entry.KeyBlob == AKeyBlob) {
            result.Match = khMatch;
            result.Line = entry.Line;
            return result;
        }
        if (result.Match != khMismatch) {
            result.Match = khMismatch;
            result.Line = entry.Line;
        }
    }
    return result;
}

TKnownHostsResult KnownHostsLookup(_LIBSSH2_SESSION* ASession, const std::string& AHost, int32_t APort,
                                   const std::string& AFile)
{
    TKnownHostsResult result;
    if (!ASession || AFile.empty())
        return result;
    const auto& api = LibSSH2().Api();
    if (!api.libssh2_session_hostkey) {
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
    if (!key || keyLen == 0)
        return result;
    return KnownHostsCheck(text, AHost, APort, std::string(key, keyLen));
}
