#include "core/ssh/uKeyFile.h"

#include "core/base/uBase64.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The Base64 body of a PEM block, decoded; lines with a colon (PEM headers) are skipped.
std::string PemBody(const std::string& AText)
{
    std::string body;
    size_t pos = AText.find('\n');
    while (pos != std::string::npos && pos + 1 < AText.size()) {
        size_t next = AText.find('\n', pos + 1);
        std::string line = AText.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        pos = next;
        if (line.rfind("-----", 0) == 0)
            break;
        if (line.find(':') == std::string::npos)
            body += line;
    }
    return Base64DecodeLenient(body);
}

} // namespace

bool KeyFileIsRsa(const std::string& APath)
{
    std::string text, error;
    if (ReadFileBytes(APath, text, error)) {
        if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos)
            return true;
        if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
            // "openssh-key-v1\0", cipher, kdf, kdf options, key count, then the public key blob, which is
            // never encrypted and starts with the key type.
            std::string body = PemBody(text);
            auto at = body.find("\x00\x00\x00\x07ssh-rsa", 0, 11);
            if (at != std::string::npos)
                return true;
        }
        if (text.find("-----BEGIN PRIVATE KEY-----") != std::string::npos) {
            static const char RsaOid[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";
            if (PemBody(text).find(std::string(RsaOid, 9)) != std::string::npos)
                return true;
        }
    }
    std::string pub;
    if (ReadFileBytes(APath + ".pub", pub, error) && pub.rfind("ssh-rsa ", 0) == 0)
        return true;
    return false;
}

std::string KeyFileProblem(const std::string& APath, bool AHavePassphrase)
{
    struct stat st
    {
    };
    if (::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return StrFormat(SSshKeyIsFolder, APath.c_str());
    std::string text, error;
    // A missing or unreadable file is left to libssh2, which names that cause itself.
    if (!ReadFileBytes(APath, text, error))
        return {};
    const size_t start = text.find_first_not_of(" \t\r\n");
    const size_t end = start == std::string::npos ? start : text.find_first_of("\r\n", start);
    const std::string first = start == std::string::npos ? std::string() : text.substr(start, end - start);
    constexpr std::string_view Begin = "-----BEGIN ";
    constexpr std::string_view End = "PRIVATE KEY-----";
    if (first.size() < Begin.size() + End.size() || first.compare(0, Begin.size(), Begin) != 0 ||
        first.compare(first.size() - End.size(), End.size(), End) != 0)
        return StrFormat(SSshKeyNotPrivate, APath.c_str());
    if (!AHavePassphrase && KeyFileIsEncrypted(APath))
        return StrFormat(SSshKeyNeedsPassphrase, APath.c_str());
    return {};
}

std::string KeyFileModeWarning(const std::string& APath)
{
    struct stat st
    {
    };
    if (::stat(APath.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) == 0)
        return {};
    return StrFormat(SSshKeyFileTooOpen, static_cast<unsigned>(st.st_mode & 0777), APath.c_str());
}

bool KeyFileIsEncrypted(const std::string& APath)
{
    std::string text, error;
    if (!ReadFileBytes(APath, text, error))
        return false;
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
        text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
        return true;
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
        // "openssh-key-v1\0", then the cipher name as an SSH string: "none" for a key without passphrase.
        const std::string body = PemBody(text);
        const std::string magic("openssh-key-v1\0", 15);
        if (body.compare(0, magic.size(), magic) != 0 || body.size() < magic.size() + 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(body.data() + magic.size());
        const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
        return body.compare(magic.size() + 4, len, "none") != 0;
    }
    return false;
}
