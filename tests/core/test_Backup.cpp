// The backup file: its layout checked with the crypto primitives directly, every refusal of BackupOpen with its
// kind and text, the payload's members and key-file entries, and how the file is stored.
#include "core/backup/uBackup.h"

#include "BackupRaw.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A case prints as its name, so test listings stay readable.
template <typename T>
requires requires(const T& ACase)
{
    ACase.Name;
}
void PrintTo(const T& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

// Cheapest count the format accepts, so the many seals and opens below stay quick.
constexpr uint32_t TestIterations = MIN_ITERATIONS;
const std::string TestPassphrase = "TEST-PASS-PHRA-SE00-0000-0000-00";

TBytes Bytes(const std::string& AText)
{
    return TBytes(AText.begin(), AText.end());
}

std::string Decode64(const std::string& AText)
{
    std::string out(AText.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(AText.data()), static_cast<int>(AText.size()));
    if (n < 0)
        return "<bad base64>";
    size_t pad = AText.size() - AText.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

TBytes Slice(const TBytes& A, size_t AFrom, size_t ALen)
{
    return TBytes(A.begin() + static_cast<std::ptrdiff_t>(AFrom),
                  A.begin() + static_cast<std::ptrdiff_t>(AFrom + ALen));
}

TBytes SealRaw(const std::string& APlain, const std::string& APassphrase = TestPassphrase,
               uint32_t AIterations = TestIterations)
{
    return SealBackupRaw(APlain, APassphrase, AIterations);
}

// The plaintext of a backup file, decrypted with the primitives alone ("" when it does not verify).
std::string OpenRaw(const TBytes& AFile, const std::string& APassphrase)
{
    uint32_t iterations =
        (uint32_t{AFile[10]} << 24) | (uint32_t{AFile[11]} << 16) | (uint32_t{AFile[12]} << 8) | uint32_t{AFile[13]};
    TBytes key = PBKDF2_HMAC_SHA256(Bytes(APassphrase), Slice(AFile, 14, 16), static_cast<int32_t>(iterations), 32);
    TBytes plain;
    if (!GCMDecrypt(key, Slice(AFile, 30, 12), Slice(AFile, 0, 42), Slice(AFile, 42, AFile.size() - 42), plain))
        return {};
    return std::string(plain.begin(), plain.end());
}

struct TOpenResult
{
    bool Threw = false;
    TBackupErrorKind Kind = beNotBackup;
    TBackupCorruptKind Corrupt = bcDamaged;
    std::string Message;
    TBackupCounts Counts;
    TJson Payload;
};

TOpenResult Open(const TBytes& AFile, const std::string& APassphrase = TestPassphrase)
{
    TOpenResult r;
    r.Counts = {7, 7, 7}; // must be zeroed whatever happens
    try {
        r.Payload = BackupOpenWith(AFile, r.Counts, APassphrase);
    } catch (const TBackupError& e) {
        r.Threw = true;
        r.Kind = e.Kind;
        r.Corrupt = e.Corrupt;
        r.Message = e.what();
    }
    return r;
}

void AddKeyConn(TAppConfig& AConfig, const std::string& AName, const std::string& AKeyPath, TAuthKind AAuth = akKey)
{
    auto* c = AConfig.AddConnection();
    c->Name = AName;
    c->Host = AName + ".example.org";
    c->User = "ops";
    c->Auth = AAuth;
    c->PrivateKey = AKeyPath;
}

TJson PayloadOf(const TBytes& AFile, const std::string& APassphrase = TestPassphrase)
{
    return TJson::parse(OpenRaw(AFile, APassphrase));
}

// ---- layout and round trip

TEST(BackupSeal, UserPassphraseAndCountFollowTheFileLayout)
{
    TTempFolder dir;
    dir.Write("id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n");
    TAppConfig config;
    AddKeyConn(config, "web", dir.File("id_ed25519"));
    auto* pw = config.AddConnection();
    pw->Name = "db";
    pw->Password = "hunter2";
    pw->SavePassword = true;
    config.AddCommand()->Command = "uptime";
    config.WordWrap = true;

    config.BackupPassphrase = "user words";
    TBytes file = BackupSeal(config, "user words");
    ASSERT_GE(file.size(), 58u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "OVLBKUP1");
    EXPECT_EQ(file[8], 1);
    EXPECT_EQ(file[9], 1);
    EXPECT_EQ(Slice(file, 10, 4), (TBytes{0x00, 0x01, 0xD4, 0xC0}));

    EXPECT_TRUE(OpenRaw(file, PASSPHRASE).empty()) << "the built-in passphrase never seals";
    std::string text = OpenRaw(file, "user words");
    ASSERT_FALSE(text.empty()) << "the file must open with the user's passphrase and the header as AAD";
    EXPECT_EQ(file.size(), 58 + text.size());
    EXPECT_EQ(text.rfind("{\n  \"payloadVersion\": 1,\n  \"savedAt\": ", 0), 0u) << text.substr(0, 80);

    TJson payload = TJson::parse(text);
    std::vector<std::string> members;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"payloadVersion", "savedAt", "config", "keyFiles"}));
    EXPECT_EQ(payload["config"], config.ToJson());

    TBackupCounts counts{9, 9, 9};
    TJson opened = BackupOpen(file, counts, config);
    EXPECT_EQ(opened, payload);
    EXPECT_EQ(counts.Connections, 2);
    EXPECT_EQ(counts.Commands, 1);
    EXPECT_EQ(counts.KeyFiles, 1);
}

TEST(BackupSeal, SavedAtIsLocalWallClockCountedAsUtc)
{
    TAppConfig config;
    time_t now = std::time(nullptr);
    struct tm local
    {
    };
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    int64_t expected = static_cast<int64_t>(now) + local.tm_gmtoff;
    int64_t savedAt = PayloadOf(BackupSealWith(config, TestPassphrase, TestIterations))["savedAt"].get<int64_t>();
    EXPECT_LE(std::llabs(savedAt - expected), 5);
}

TEST(BackupSeal, TwoBackupsShareNoSaltIvCiphertextOrTag)
{
    TAppConfig config;
    config.AddCommand()->Command = "df -h";
    TBytes a = BackupSealWith(config, TestPassphrase, TestIterations);
    TBytes b = BackupSealWith(config, TestPassphrase, TestIterations);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(Slice(a, 14, 16), Slice(b, 14, 16)) << "salt";
    EXPECT_NE(Slice(a, 30, 12), Slice(b, 30, 12)) << "IV";
    EXPECT_NE(Slice(a, 42, a.size() - 58), Slice(b, 42, b.size() - 58)) << "ciphertext";
    EXPECT_NE(Slice(a, a.size() - 16, 16), Slice(b, b.size() - 16, 16)) << "tag";
}

TEST(BackupSeal, IterationCountOutsideTheAcceptedRangeIsRefused)
{
    TAppConfig config;
    EXPECT_THROW(BackupSealWith(config, TestPassphrase, MIN_ITERATIONS - 1), std::invalid_argument);
    EXPECT_THROW(BackupSealWith(config, TestPassphrase, MAX_ITERATIONS + 1), std::invalid_argument);
}

// ---- the passphrase setting

TEST(BackupPassphrase, SealingNeedsAPassphraseOfTheUsersOwn)
{
    TAppConfig config;
    EXPECT_TRUE(std::regex_match(PASSPHRASE, std::regex("([A-Z0-9]{4}-){6}[A-Z0-9]{2}")));
    EXPECT_THROW(BackupSeal(config, ""), std::invalid_argument);
    EXPECT_THROW(BackupSeal(config, PASSPHRASE), std::invalid_argument);
    config.BackupPassphrase = PASSPHRASE; // a setting holding the built-in one does not make it seal either
    EXPECT_THROW(BackupSeal(config, config.BackupPassphrase), std::invalid_argument);
}

// Opening tries the setting, then the built-in passphrase older versions sealed with when the user set none.
TEST(BackupPassphrase, OpeningTriesTheSettingThenTheBuiltInOne)
{
    const std::string plain = R"({"config":{"connections":[{}],"commands":[]},"keyFiles":[]})";
    const TBytes older = SealRaw(plain, PASSPHRASE);
    const TBytes own = SealRaw(plain, "correct horse battery staple");
    TAppConfig withSetting;
    withSetting.BackupPassphrase = "correct horse battery staple";
    TAppConfig withoutSetting;
    TBackupCounts counts;
    EXPECT_EQ(BackupOpen(own, counts, withSetting), TJson::parse(plain));
    EXPECT_EQ(BackupOpen(older, counts, withSetting), TJson::parse(plain));
    EXPECT_EQ(BackupOpen(older, counts, withoutSetting), TJson::parse(plain));
    EXPECT_EQ(counts.Connections, 1);
    try {
        (void)BackupOpen(own, counts, withoutSetting);
        ADD_FAILURE() << "a backup under the user's passphrase opened without it";
    } catch (const TBackupError& e) {
        EXPECT_EQ(e.Kind, beCorrupt);
        EXPECT_EQ(e.Corrupt, bcNotAuthentic);
        EXPECT_STREQ(e.what(), "tag mismatch");
    }
    // Damage behind an intact tag is reported as it is, not retried with the built-in passphrase.
    const TBytes notObject = SealRaw("[1]", "correct horse battery staple");
    try {
        (void)BackupOpen(notObject, counts, withSetting);
        ADD_FAILURE() << "a payload that is no object opened";
    } catch (const TBackupError& e) {
        EXPECT_EQ(e.Corrupt, bcDamaged);
        EXPECT_STREQ(e.what(), "payload is not an object");
    }
}

// ---- refusals, in the order the checks run

struct TRefusalCase
{
    const char* Name;
    std::function<TBytes(TBytes)> Damage; // applied to an intact file sealed at the minimum count
    TBackupErrorKind Kind;
    const char* Message;
};

TBytes WithByte(TBytes AFile, size_t AIndex, uint8_t AValue)
{
    AFile[AIndex] = AValue;
    return AFile;
}

TBytes Flip(TBytes AFile, size_t AIndex)
{
    AFile[AIndex] ^= 0x01;
    return AFile;
}

TBytes WithIterations(TBytes AFile, uint32_t ACount)
{
    for (int i = 0; i < 4; ++i)
        AFile[10 + i] = static_cast<uint8_t>(ACount >> (24 - 8 * i));
    return AFile;
}

const TBytes& IntactFile()
{
    static const TBytes file = SealRaw(R"({"config":{"connections":[],"commands":[]},"keyFiles":[]})");
    return file;
}

class BackupOpenRefusals : public ::testing::TestWithParam<TRefusalCase>
{
};

TEST_P(BackupOpenRefusals, KindAndMessage)
{
    TOpenResult r = Open(GetParam().Damage(IntactFile()));
    ASSERT_TRUE(r.Threw);
    EXPECT_EQ(r.Kind, GetParam().Kind);
    EXPECT_EQ(r.Message, GetParam().Message);
    // Callers tell "another passphrase" from other damage by this kind, not by the message.
    EXPECT_EQ(r.Corrupt, GetParam().Message == std::string("tag mismatch") ? bcNotAuthentic : bcDamaged);
    EXPECT_EQ(r.Counts.Connections + r.Counts.Commands + r.Counts.KeyFiles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, BackupOpenRefusals,
    ::testing::Values(
        TRefusalCase{"Empty", [](TBytes) { return TBytes{}; }, beNotBackup, "too short"},
        TRefusalCase{"FiftySevenBytes", [](TBytes f) { return Slice(f, 0, 57); }, beNotBackup, "too short"},
        TRefusalCase{"FiftyEightBytesReachTheTag", [](TBytes f) { return Slice(f, 0, 58); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"FiftyEightBytesReachTheMagic", [](TBytes f) { return WithByte(Slice(f, 0, 58), 0, 'X'); },
                     beNotBackup, "bad magic"},
        TRefusalCase{"NotABackupAtAll", [](TBytes) { return Bytes(std::string(100, 'A')); }, beNotBackup, "bad magic"},
        TRefusalCase{"MagicLastByte", [](TBytes f) { return WithByte(f, 7, '2'); }, beNotBackup, "bad magic"},
        TRefusalCase{"FormatVersion2", [](TBytes f) { return WithByte(f, 8, 2); }, beUnsupported, "format version"},
        TRefusalCase{"FormatVersion0", [](TBytes f) { return WithByte(f, 8, 0); }, beUnsupported, "format version"},
        TRefusalCase{"Cipher2", [](TBytes f) { return WithByte(f, 9, 2); }, beUnsupported, "cipher"},
        TRefusalCase{"FormatCheckedBeforeCipher", [](TBytes f) { return WithByte(WithByte(f, 9, 7), 8, 7); },
                     beUnsupported, "format version"},
        TRefusalCase{"Iterations9999", [](TBytes f) { return WithIterations(f, 9999); }, beCorrupt,
                     "iterations out of range"},
        TRefusalCase{"Iterations10000001", [](TBytes f) { return WithIterations(f, 10000001); }, beCorrupt,
                     "iterations out of range"},
        TRefusalCase{"IterationsZero", [](TBytes f) { return WithIterations(f, 0); }, beCorrupt,
                     "iterations out of range"},
        TRefusalCase{"IterationsHighBit", [](TBytes f) { return WithIterations(f, 0x80002710u); }, beCorrupt,
                     "iterations out of range"},
        TRefusalCase{"CipherCheckedBeforeIterations", [](TBytes f) { return WithByte(WithIterations(f, 0), 9, 0); },
                     beUnsupported, "cipher"},
        TRefusalCase{"IterationsChangedInRange", [](TBytes f) { return WithIterations(f, 10001); }, beCorrupt,
                     "tag mismatch"},
        TRefusalCase{"SaltFirstByte", [](TBytes f) { return Flip(f, 14); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"SaltLastByte", [](TBytes f) { return Flip(f, 29); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"IVFirstByte", [](TBytes f) { return Flip(f, 30); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"IVLastByte", [](TBytes f) { return Flip(f, 41); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"CiphertextByte", [](TBytes f) { return Flip(f, 50); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"TagFirstByte", [](TBytes f) { return Flip(f, f.size() - 16); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"TagLastByte", [](TBytes f) { return Flip(f, f.size() - 1); }, beCorrupt, "tag mismatch"},
        TRefusalCase{"ByteAppended",
                     [](TBytes f) {
                         f.push_back(0);
                         return f;
                     },
                     beCorrupt, "tag mismatch"},
        TRefusalCase{"LastByteCut", [](TBytes f) { return Slice(f, 0, f.size() - 1); }, beCorrupt, "tag mismatch"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(BackupOpen, AnotherPassphraseIsATagMismatch)
{
    TOpenResult r = Open(IntactFile(), "TEST-PASS-PHRA-SE00-0000-0000-01");
    ASSERT_TRUE(r.Threw);
    EXPECT_EQ(r.Kind, beCorrupt);
    EXPECT_EQ(r.Corrupt, bcNotAuthentic);
    EXPECT_EQ(r.Message, "tag mismatch");
}

// Both ends of the accepted range pass the header checks (deriving at ten million would take a minute).
TEST(BackupOpen, IterationBoundsAreAccepted)
{
    EXPECT_EQ(BackupCheckHeader(WithIterations(IntactFile(), 10000)), 10000u);
    EXPECT_EQ(BackupCheckHeader(WithIterations(IntactFile(), 10000000)), 10000000u);
    TOpenResult r = Open(SealRaw(R"({"config":{}})", TestPassphrase, 10000));
    EXPECT_FALSE(r.Threw) << r.Message;
}

// ---- the payload behind a verified tag

struct TPayloadCase
{
    const char* Name;
    std::string Plain;
    const char* Error; // nullptr: opens
    TBackupCounts Counts;
};

class BackupOpenPayloads : public ::testing::TestWithParam<TPayloadCase>
{
};

TEST_P(BackupOpenPayloads, ErrorOrCounts)
{
    const auto& c = GetParam();
    TOpenResult r = Open(SealRaw(c.Plain));
    if (c.Error) {
        ASSERT_TRUE(r.Threw) << "opened: " << c.Plain.substr(0, 60);
        EXPECT_EQ(r.Kind, beCorrupt);
        EXPECT_EQ(r.Corrupt, bcDamaged);
        EXPECT_EQ(r.Message, c.Error);
        EXPECT_EQ(r.Counts.Connections + r.Counts.Commands + r.Counts.KeyFiles, 0);
        return;
    }
    ASSERT_FALSE(r.Threw) << r.Message;
    EXPECT_TRUE(r.Payload.is_object());
    EXPECT_EQ(r.Counts.Connections, c.Counts.Connections);
    EXPECT_EQ(r.Counts.Commands, c.Counts.Commands);
    EXPECT_EQ(r.Counts.KeyFiles, c.Counts.KeyFiles);
}

std::string ManyMembers(int ACount)
{
    std::string text = "{";
    for (int i = 0; i < ACount; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, BackupOpenPayloads,
    ::testing::Values(
        TPayloadCase{"Truncated", "{\"config\":", "payload is not JSON", {}},
        TPayloadCase{"TrailingGarbage", "{} x", "payload is not JSON", {}},
        TPayloadCase{"InvalidUtf8", "{\"a\":\"\xC3\x28\"}", "payload is not JSON", {}},
        TPayloadCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", "payload is not JSON", {}},
        TPayloadCase{"Empty", "", "payload is not an object", {}},
        TPayloadCase{"Whitespace", " \r\n\t", "payload is not an object", {}},
        TPayloadCase{"Array", "[{\"config\":{}}]", "payload is not an object", {}},
        TPayloadCase{"Number", "42", "payload is not an object", {}},
        TPayloadCase{"Null", "null", "payload is not an object", {}},
        TPayloadCase{"HugeObject", ManyMembers(5000), "payload object too large", {}},
        TPayloadCase{"LargeButUsualObject", ManyMembers(4000), nullptr, {0, 0, 0}},
        TPayloadCase{"EmptyObject", "{}", nullptr, {0, 0, 0}},
        TPayloadCase{
            "Counts", R"({"config":{"connections":[{},{},{}],"commands":[1,2]},"keyFiles":[{}]})", nullptr, {3, 2, 1}},
        TPayloadCase{"ConfigWithoutCommands", R"({"config":{"connections":[{}]},"keyFiles":[]})", nullptr, {1, 0, 0}},
        TPayloadCase{"MembersOfOtherTypes",
                     R"({"config":{"connections":{},"commands":"x"},"keyFiles":{"a":1}})",
                     nullptr,
                     {0, 0, 0}},
        TPayloadCase{"ConfigNotAnObject", R"({"config":[[1],[2]],"keyFiles":[1,2]})", nullptr, {0, 0, 2}},
        // Nesting is limited (64 levels, a backup itself uses five): a deep document would exhaust the stack.
        TPayloadCase{
            "NestingAtTheLimit", "{\"x\":" + std::string(63, '[') + std::string(63, ']') + "}", nullptr, {0, 0, 0}},
        TPayloadCase{"NestingBeyondTheLimit",
                     "{\"x\":" + std::string(64, '[') + std::string(64, ']') + "}",
                     "payload nested too deeply",
                     {}},
        TPayloadCase{"HundredThousandBracketsInTheProfileList",
                     "{\"config\":{\"connections\":[" + std::string(100000, '[') + std::string(100000, ']') +
                         "]},\"keyFiles\":[]}",
                     "payload nested too deeply",
                     {}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- key files in the payload

class BackupKeyFiles : public ::testing::Test
{
protected:
    TJson KeyFilesOf(const TAppConfig& AConfig)
    {
        return PayloadOf(BackupSealWith(AConfig, TestPassphrase, TestIterations))["keyFiles"];
    }

    TTempFolder FDir;
};

TEST_F(BackupKeyFiles, NoKeyConnectionsGiveAnEmptyArray)
{
    TAppConfig config;
    FDir.Write("id_rsa", "key");
    AddKeyConn(config, "pw", FDir.File("id_rsa"), akPassword); // a stored key path alone does not count
    TJson keyFiles = KeyFilesOf(config);
    ASSERT_TRUE(keyFiles.is_array());
    EXPECT_TRUE(keyFiles.empty());
}

TEST_F(BackupKeyFiles, EachFileOnceWithItsWholeContent)
{
    std::string binary;
    for (int i = 0; i < 256 * 40; ++i)
        binary += static_cast<char>(i * 31 + 7);
    FDir.Write("a", binary);
    FDir.Write("b", "second key");
    TAppConfig config;
    AddKeyConn(config, "one", FDir.File("a"));
    AddKeyConn(config, "two", FDir.File("b"));
    AddKeyConn(config, "three", FDir.File("a"));     // same file again: one entry
    AddKeyConn(config, "gone", FDir.File("absent")); // deleted after it was configured: left out quietly
    AddKeyConn(config, "folder", FDir.Path());       // a folder is not a key file
    AddKeyConn(config, "empty", "");

    TJson keyFiles = KeyFilesOf(config);
    ASSERT_EQ(keyFiles.size(), 2u) << keyFiles.dump();
    EXPECT_EQ(keyFiles[0]["path"], FDir.File("a"));
    EXPECT_EQ(keyFiles[1]["path"], FDir.File("b"));
    std::string content = keyFiles[0]["content"];
    EXPECT_EQ(content.find_first_of("\r\n"), std::string::npos) << "one line without breaks";
    EXPECT_EQ(content.size() % 4, 0u);
    EXPECT_EQ(Decode64(content), binary);
    EXPECT_EQ(Decode64(keyFiles[1]["content"]), "second key");
    std::vector<std::string> members;
    for (auto it = keyFiles[0].begin(); it != keyFiles[0].end(); ++it)
        members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"path", "content"}));
}

// File names differing only in letter case are two files here, and both keys must be kept.
TEST_F(BackupKeyFiles, PathsDifferingInCaseAreTwoFiles)
{
    FDir.Write("id_key", "lower");
    FDir.Write("ID_KEY", "upper");
    TAppConfig config;
    AddKeyConn(config, "a", FDir.File("id_key"));
    AddKeyConn(config, "b", FDir.File("ID_KEY"));
    TJson keyFiles = KeyFilesOf(config);
    ASSERT_EQ(keyFiles.size(), 2u);
    EXPECT_EQ(Decode64(keyFiles[0]["content"]), "lower");
    EXPECT_EQ(Decode64(keyFiles[1]["content"]), "upper");
}

// A key file that exists but cannot be read fails the whole seal with the file system's message.
TEST_F(BackupKeyFiles, UnreadableKeyFileFailsTheSeal)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        // Reading /proc/self/mem at offset 0 fails even for root.
        {"/proc/self/mem", "Cannot read /proc/self/mem: Input/output error"},
    };
    if (::geteuid() != 0) {
        FDir.Write("locked", "secret");
        ASSERT_EQ(::chmod(FDir.File("locked").c_str(), 0), 0);
        cases.push_back({FDir.File("locked"), "Cannot open " + FDir.File("locked") + ": Permission denied"});
    }
    FDir.Write("fine", "fine");
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        TAppConfig config;
        AddKeyConn(config, "ok", FDir.File("fine"));
        AddKeyConn(config, "bad", path);
        try {
            (void)BackupSealWith(config, TestPassphrase, TestIterations);
            ADD_FAILURE() << "sealed despite an unreadable key file";
        } catch (const TBackupError&) {
            ADD_FAILURE() << "a file-system error is not a format error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// ---- storing the file

TEST(BackupWrite, FileIsOwnerOnlyAndReplacesAnOlderOne)
{
    TTempFolder dir;
    std::string path = dir.File("orvanel-2026-01-01.ovl");
    dir.Write("orvanel-2026-01-01.ovl", "older and longer content");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    TBytes data = {0, 1, 2, 0xFF};
    std::string error;
    ASSERT_TRUE(WriteAllBytes(path, data, error)) << error;
    EXPECT_EQ(dir.Read("orvanel-2026-01-01.ovl"), std::string("\x00\x01\x02\xFF", 4));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(WriteAllBytes(dir.File("missing/x.ovl"), data, error));
    EXPECT_EQ(error, "Cannot write " + dir.File("missing/x.ovl") + ": No such file or directory");
}

} // namespace
