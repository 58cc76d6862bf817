// libssh2 loaded at run time: the entry points the SSH session uses, bound by name from the shared library,
// plus the error texts and the fingerprint format. libssh2 is never linked: its header only gives the types.
#pragma once

#include "core/base/uDynLib.h"

#include <libssh2.h>

#include <cstdint>
#include <string>
#include <vector>

#if LIBSSH2_VERSION_NUM < 0x010b00
// Added in libssh2 1.11; declared here only to type its entry, which is bound when the loaded library has it.
extern "C" int libssh2_channel_signal_ex(LIBSSH2_CHANNEL* channel, const char* signame, size_t signame_len);
#endif

// Every bound entry in binding order, with whether the library must export it. The order is also the order
// of the names in the missing-exports message. Optional entries stay null when absent and callers check.
#define ORVANEL_LIBSSH2_ENTRIES(X)                                                                                     \
    X(libssh2_init, true)                                                                                              \
    X(libssh2_exit, true)                                                                                              \
    X(libssh2_session_init_ex, true)                                                                                   \
    X(libssh2_session_set_blocking, true)                                                                              \
    X(libssh2_session_handshake, true)                                                                                 \
    X(libssh2_session_disconnect_ex, true)                                                                             \
    X(libssh2_session_free, true)                                                                                      \
    X(libssh2_free, true)                                                                                              \
    X(libssh2_hostkey_hash, true)                                                                                      \
    X(libssh2_session_last_error, true)                                                                                \
    X(libssh2_session_last_errno, true)                                                                                \
    X(libssh2_session_banner_get, true)                                                                                \
    X(libssh2_session_set_timeout, false)                                                                              \
    X(libssh2_userauth_password_ex, true)                                                                              \
    X(libssh2_userauth_publickey_fromfile_ex, true)                                                                    \
    X(libssh2_channel_open_ex, true)                                                                                   \
    X(libssh2_channel_process_startup, true)                                                                           \
    X(libssh2_channel_read_ex, true)                                                                                   \
    X(libssh2_channel_handle_extended_data2, true)                                                                     \
    X(libssh2_channel_send_eof, true)                                                                                  \
    X(libssh2_channel_wait_eof, true)                                                                                  \
    X(libssh2_channel_close, true)                                                                                     \
    X(libssh2_channel_wait_closed, true)                                                                               \
    X(libssh2_channel_free, true)                                                                                      \
    X(libssh2_channel_get_exit_status, true)                                                                           \
    X(libssh2_channel_get_exit_signal, false)                                                                          \
    X(libssh2_channel_signal_ex, false)                                                                                \
    X(libssh2_session_callback_set, false)                                                                             \
    X(libssh2_session_block_directions, false)                                                                         \
    X(libssh2_keepalive_config, false)                                                                                 \
    X(libssh2_keepalive_send, false)                                                                                   \
    X(libssh2_version, false)                                                                                          \
    X(libssh2_userauth_list, false)                                                                                    \
    X(libssh2_userauth_authenticated, false)                                                                           \
    X(libssh2_userauth_keyboard_interactive_ex, false)                                                                 \
    X(libssh2_agent_init, false)                                                                                       \
    X(libssh2_agent_connect, false)                                                                                    \
    X(libssh2_agent_list_identities, false)                                                                            \
    X(libssh2_agent_get_identity, false)                                                                               \
    X(libssh2_agent_userauth, false)                                                                                   \
    X(libssh2_agent_disconnect, false)                                                                                 \
    X(libssh2_agent_free, false)                                                                                       \
    X(libssh2_session_hostkey, false)                                                                                  \
    X(libssh2_knownhost_init, false)                                                                                   \
    X(libssh2_knownhost_readline, false)                                                                               \
    X(libssh2_knownhost_checkp, false)                                                                                 \
    X(libssh2_knownhost_free, false)                                                                                   \
    X(libssh2_channel_direct_tcpip_ex, false)                                                                          \
    X(libssh2_channel_write_ex, false)                                                                                 \
    X(libssh2_channel_eof, false)

// The bound entry points, each typed from its libssh2.h prototype.
struct TLibSSH2Api
{
    ORVANEL_LIBSSH2_ENTRIES(ORVANEL_DL_ENTRY_FIELD)
};

// One library load (see TLoadOnce): tries its candidate files in order, binds the entries and initialises libssh2;
// a libssh2_init that fails is reported like a library that cannot be loaded. The program uses one per process
// (LoadLibSSH2); tests make their own with other candidates.
class TLibSSH2Loader
{
public:
    // ACandidates: full paths or bare names for the system's search, in order. AProgramDir: named in the
    // "not found" message as the place searched.
    TLibSSH2Loader(std::vector<std::string> ACandidates, std::string AProgramDir);
    TLibSSH2Loader(const TLibSSH2Loader&) = delete;
    TLibSSH2Loader& operator=(const TLibSSH2Loader&) = delete;

    // Thread-safe. The first call decides; later calls return the same outcome and text without trying again.
    [[nodiscard]] bool Load(std::string& AError);
    // The bound entries; only meaningful after a successful Load.
    const TLibSSH2Api& Api() const { return FApi; }

private:
    bool Open(std::string& AError);

    TLoadOnce FOnce;
    std::vector<std::string> FCandidates;
    std::string FProgramDir;
    TLibSSH2Api FApi;
};

// File names of the library, in the order they are tried.
inline constexpr const char* LIBSSH2_FILE_NAME = "libssh2.so.1";
inline constexpr const char* LIBSSH2_DEV_FILE_NAME = "libssh2.so";

// The process's candidates: libssh2.so.1 in the program's folder (when the file exists there), then the bare
// names for the system's library search. The working folder is never searched.
std::vector<std::string> LibSSH2CandidateNames();

// The process-wide loader, created on first use with LibSSH2CandidateNames.
TLibSSH2Loader& LibSSH2();
// Loads the process-wide library once; true when it is bound and initialised.
[[nodiscard]] bool LoadLibSSH2(std::string& AError);

// True when the loaded library (libssh2 1.11 or newer) signs with RSA keys as rsa-sha2-256/512 and verifies such
// host keys; older ones know only SHA-1 "ssh-rsa", which OpenSSH 8.8 and later refuse.
bool LibSSH2HasRsaSha2(const TLibSSH2Api& AApi);
// Asks the server to send ASignal ("TERM") to the channel's command; LIBSSH2_ERROR_METHOD_NOT_SUPPORTED when the
// library cannot (before 1.11), else libssh2's result (LIBSSH2_ERROR_EAGAIN in non-blocking mode included).
int LibSSH2SignalChannel(const TLibSSH2Api& AApi, LIBSSH2_CHANNEL* AChannel, const std::string& ASignal);

// English text for a libssh2 error code.
std::string SSH2ErrorText(int32_t ACode);

// "PREFIX:" and the hash in Base64 without padding; empty for a null hash or a length of 0 or less.
std::string HashFingerprint(const void* AHash, int32_t ALen, const std::string& APrefix);
