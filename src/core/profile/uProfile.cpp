/*
 * Implements the profile, folder and command values declared in the header. Each item draws a
 * fresh id from NewId when constructed. JSON reading and writing go to the field-table templates,
 * and trust checks use the sorted, case-folded trust list. ConnectParamsOf resolves a profile's
 * folder defaults through Effective when a store is given, then copies the login values, replacing
 * port 0 with the default port.
 */
#include "core/profile/uProfile.h"

#include "core/profile/uFolders.h"
#include "core/profile/uIds.h"
#include "core/profile/uProfileFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Compares byte by byte, folding only ASCII A–Z to lower case; bytes above 127 compare as unsigned
// values. When one string is a prefix of the other, the shorter sorts first, so "ab" against "AbC"
// gives -1. Both the list's sort order and its lookups rely on this one function.
int CompareNoCase(const std::string& A, const std::string& B)
{
    size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(A[i]);
        unsigned char b = static_cast<unsigned char>(B[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

} // namespace

// ---- TTrustList

void TTrustList::Add(const std::string& AFingerprint)
{
    if (AFingerprint.empty())
        return;
    // lower_bound needs FItems already sorted by CompareNoCase, and inserting at pos keeps it
    // sorted. An entry that differs only in letter case counts as a duplicate, so the spelling
    // added first is the one kept.
    auto pos = std::lower_bound(FItems.begin(), FItems.end(), AFingerprint,
                                [](const std::string& A, const std::string& B) { return CompareNoCase(A, B) < 0; });
    if (pos != FItems.end() && CompareNoCase(*pos, AFingerprint) == 0)
        return;
    FItems.insert(pos, AFingerprint);
}

bool TTrustList::Contains(const std::string& AFingerprint) const
{
    auto pos = std::lower_bound(FItems.begin(), FItems.end(), AFingerprint,
                                [](const std::string& A, const std::string& B) { return CompareNoCase(A, B) < 0; });
    return pos != FItems.end() && CompareNoCase(*pos, AFingerprint) == 0;
}

TTrustDecision DecideTrust(const std::string& AFingerprint, const TTrustList& ATrusted, const std::string& ASha1)
{
    if (AFingerprint.empty())
        return tdUnverifiable;
    // A match on either fingerprint is enough. An empty ASha1 is not looked up.
    const bool trusted = ATrusted.Contains(AFingerprint) || (!ASha1.empty() && ATrusted.Contains(ASha1));
    return trusted ? tdTrusted : tdAskUser;
}

// ---- TSSHConnection

TSSHConnection::TSSHConnection() : Id(NewId()) {}

std::string TSSHConnection::Display() const
{
    // A port of 0 or below is shown as DefaultSSHPort, so User "root", Host "h" and Port 0 give
    // "root@h:22".
    std::string target = User + "@" + Host + ":" + std::to_string(Port > 0 ? Port : DefaultSSHPort);
    return Name.empty() ? target : Name + "  (" + target + ")";
}

void TSSHConnection::Assign(const TSSHConnection* Source)
{
    // Copy assignment copies every member, Unknown and Id included, so the target takes the
    // source's Id.
    if (Source && Source != this)
        *this = *Source;
}

std::unique_ptr<TSSHConnection> TSSHConnection::Clone() const
{
    // The new item first draws its own id in the constructor; Assign then overwrites it, so the
    // clone carries the source's Id.
    auto copy = std::make_unique<TSSHConnection>();
    copy->Assign(this);
    return copy;
}

TJson TSSHConnection::ToJson() const
{
    return FieldsToJson(*this);
}

void TSSHConnection::FromJson(const TJson& AJson)
{
    TReadIssues issues;
    // Read issues are gathered and then dropped here. An unreadable secret still survives, because
    // ReadFields keeps its raw member in Unknown and a later save writes it back.
    ReadFields(*this, AJson, issues);
}

// ---- TGroup

TGroup::TGroup() : Id(NewId()) {}

// ---- TCommandItem

TCommandItem::TCommandItem() : Id(NewId()) {}

std::string TCommandItem::Display() const
{
    // With an empty Name only the command text is shown, without a separator.
    return Name.empty() ? Command : Name + "\xEF\xBC\x9A" + Command; // U+FF1A FULLWIDTH COLON
}

std::unique_ptr<TCommandItem> TCommandItem::Clone() const
{
    // The copy constructor copies Id as well, so the clone shares the source's Id.
    return std::make_unique<TCommandItem>(*this);
}

TJson TCommandItem::ToJson() const
{
    return FieldsToJson(*this);
}

void TCommandItem::FromJson(const TJson& AJson)
{
    TReadIssues issues;
    ReadFields(*this, AJson, issues);
}

std::string HopName(const TSSHConnection& AConn)
{
    return AConn.Name.empty() ? AConn.Host : AConn.Name;
}

bool TConnectParams::SameLogin(const TConnectParams& AOther) const
{
    // RunAsTyped is not compared either, so two parameter sets that differ only in it count as the
    // same login.
    return Host == AOther.Host && Port == AOther.Port && User == AOther.User && Auth == AOther.Auth &&
           Password == AOther.Password && PrivateKey == AOther.PrivateKey && Passphrase == AOther.Passphrase;
}

TConnectParams ConnectParamsOf(const TSSHConnection& AOwn, const TProfileStore* AStore)
{
    // The result is a local copy, so folder defaults never write back into AOwn.
    const TSSHConnection AConn = AStore ? Effective(AOwn, *AStore) : AOwn;
    TConnectParams p;
    p.Name = HopName(AConn);
    p.Host = AConn.Host;
    // Port 0 means not set even after folder defaults apply, and becomes 22 here.
    p.Port = AConn.Port > 0 ? AConn.Port : DefaultSSHPort;
    p.User = AConn.User;
    p.Auth = AConn.Auth;
    p.Password = AConn.Password;
    p.PrivateKey = AConn.PrivateKey;
    p.Passphrase = AConn.Passphrase;
    p.Trusted = AConn.Trusts;
    p.RunAsTyped = AConn.RunAsTyped;
    return p;
}
