// What a private-key file holds, found out before libssh2 reads it, so a login can say what is wrong with it.
#pragma once

#include <string>

// True when the private-key file holds an RSA key (PEM, PKCS#8 or OpenSSH format, or an "ssh-rsa" .pub
// file beside it).
bool KeyFileIsRsa(const std::string& APath);
// Why APath cannot serve as a private key, found before libssh2 reads it: a folder, a file that is not a PEM or
// OpenSSH private key, an encrypted key while no passphrase is given. Empty when none of these holds.
std::string KeyFileProblem(const std::string& APath, bool AHavePassphrase);
// OpenSSH's warning for a private-key file of this user that group or others may access (it names the mode);
// empty when the file is private, belongs to another user or cannot be looked at.
std::string KeyFileModeWarning(const std::string& APath);
// True when the private-key file is protected by a passphrase (OpenSSH format with a cipher, encrypted PEM or
// PKCS#8).
bool KeyFileIsEncrypted(const std::string& APath);
