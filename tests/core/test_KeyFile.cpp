// Whether a key file needs its passphrase, with OpenSSH's own ssh-keygen as the judge: it reads the public key
// out of a private key file with an empty passphrase only when the file is not encrypted.
#include "core/ssh/uKeyFile.h"

#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

bool SshKeygenNeedsPassphrase(const std::string& AFile)
{
    int status = 0;
    RunCapture("ssh-keygen -y -P '' -f '" + AFile + "' >/dev/null 2>&1", &status);
    return status != 0;
}

TEST(KeyFile, NeedsThePassphraseExactlyWhenSshKeygenDoes)
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        GTEST_SKIP() << error;
    TTempFolder dir;
    const TSshdKeys& keys = server->Keys();
    // A traditional PEM key with a passphrase (Proc-Type: 4,ENCRYPTED) and an encrypted PKCS#8 one.
    int status = 0;
    RunCapture("ssh-keygen -q -t rsa -b 2048 -m PEM -N secret -f '" + dir.File("rsa_pem_pass") + "'", &status);
    ASSERT_EQ(status, 0);
    RunCapture("ssh-keygen -q -t ecdsa -m PKCS8 -N secret -f '" + dir.File("ecdsa_pkcs8_pass") + "'", &status);
    ASSERT_EQ(status, 0);
    dir.Write("not_a_key", "hello\n");

    const std::vector<std::string> files = {keys.Ed25519, keys.Ed25519Pass,         keys.EcdsaPem,
                                            keys.Rsa,     dir.File("rsa_pem_pass"), dir.File("ecdsa_pkcs8_pass")};
    int encrypted = 0;
    for (const std::string& file : files) {
        const bool expected = SshKeygenNeedsPassphrase(file);
        encrypted += expected;
        EXPECT_EQ(KeyFileIsEncrypted(file), expected) << file;
    }
    EXPECT_EQ(encrypted, 3) << "the table holds plain and encrypted keys alike";
    // What no key is: the login reports it, no passphrase is asked for.
    EXPECT_FALSE(KeyFileIsEncrypted(dir.File("not_a_key")));
    EXPECT_FALSE(KeyFileIsEncrypted(dir.File("missing")));
    EXPECT_FALSE(KeyFileIsEncrypted(dir.Path()));
}

TEST(KeyFile, KeyTypesAreRecognised)
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        GTEST_SKIP() << error;
    const auto& keys = server->Keys();
    EXPECT_TRUE(KeyFileIsRsa(keys.Rsa));
    EXPECT_FALSE(KeyFileIsRsa(keys.Ed25519));
    EXPECT_FALSE(KeyFileIsRsa(keys.Ed25519Pass));
    EXPECT_FALSE(KeyFileIsRsa(keys.EcdsaPem));
    EXPECT_FALSE(KeyFileIsRsa(keys.Dir + "/no-such-key"));

    // The OpenSSH format keeps the key type readable even when the key is encrypted.
    TTempFolder dir;
    std::string path = dir.File("id_rsa_openssh");
    int status = -1;
    RunCapture("ssh-keygen -q -t rsa -b 1024 -N secret -f '" + path + "' </dev/null >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    ::unlink((path + ".pub").c_str());
    EXPECT_TRUE(KeyFileIsRsa(path));

    // Keys protected by a passphrase, in each format.
    EXPECT_TRUE(KeyFileIsEncrypted(path));
    EXPECT_TRUE(KeyFileIsEncrypted(keys.Ed25519Pass));
    EXPECT_FALSE(KeyFileIsEncrypted(keys.Ed25519));
    EXPECT_FALSE(KeyFileIsEncrypted(keys.EcdsaPem));
    EXPECT_FALSE(KeyFileIsEncrypted(keys.Rsa));
    EXPECT_FALSE(KeyFileIsEncrypted(keys.Dir + "/no-such-key"));
    const std::string pem = dir.File("id_ecdsa_pem");
    RunCapture("ssh-keygen -q -t ecdsa -m PEM -N secret -f '" + pem + "' </dev/null >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(KeyFileIsEncrypted(pem));
    const std::string pkcs8 = dir.File("id_ecdsa_pkcs8");
    RunCapture("ssh-keygen -q -t ecdsa -m PKCS8 -N secret -f '" + pkcs8 + "' </dev/null >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(KeyFileIsEncrypted(pkcs8));
}

} // namespace
