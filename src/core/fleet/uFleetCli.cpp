/*
 * Runs one shell command or a set of file transfers on many saved profiles at once, lists
 * profiles, and reads back the run history. FleetCliMain hands shell-style arguments to
 * ShellCliMain; otherwise ParseFleetArgs fills TFleetCliArgs, help, version and the history
 * options are answered directly, and TRun does the run. TRun loads the settings, picks hosts with
 * SelectFleetProfiles and starts the runner. It then polls every 5 ms, printing lines, answering
 * unknown host keys and feeding the history until the snapshot is finished, and ends with a
 * summary. Output is host-prefixed text, one JSON object per line, or tab-separated lines for a
 * listing.
 */
#include "core/fleet/uFleetCli.h"

#include "core/base/uAnsiText.h"
#include "core/base/uAppInfo.h"
#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/config/uAppConfig.h"
#include "core/fleet/uFleetHistory.h"
#include "core/fleet/uShellCli.h"
#include "core/history/uHistory.h"
#include "core/profile/uFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fnmatch.h>
#include <iomanip>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts only a whole decimal number inside [AMin, AMax]. The 12-character cap keeps strtoll well
// below its own overflow, so "", "12abc" and a 13-digit number fail, while "-5" passes when AMin
// allows it.
bool ParseInt(const std::string& AText, int64_t AMin, int64_t AMax, int64_t& AValue)
{
    if (AText.empty() || AText.size() > 12)
        return false;
    char* end = nullptr;
    long long v = std::strtoll(AText.c_str(), &end, 10);
    if (*end != '\0' || v < AMin || v > AMax)
        return false;
    AValue = v;
    return true;
}

// Seconds with up to three decimals, more than 0 and at most a day.
bool ParseSeconds(const std::string& AText, int32_t& AMs)
{
    // Only digits and dots get through, which rules out the signs, exponents, "inf" and "nan" that
    // strtod would otherwise accept.
    if (AText.empty() || AText.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    double s = std::strtod(AText.c_str(), &end);
    if (*end != '\0' || !(s > 0) || s > 86400)
        return false;
    // Rounds to whole milliseconds: "1.5" gives 1500, while "0.0004" rounds to 0 and is refused by
    // the check below.
    AMs = static_cast<int32_t>(std::lround(s * 1000));
    return AMs > 0;
}

// Splits on commas and drops empty pieces, so "web*,,db1," gives web* and db1; a value of only
// commas gives nothing, which the caller reports as a bad value.
std::vector<std::string> SplitPatterns(const std::string& AText)
{
    std::vector<std::string> out;
    std::stringstream in(AText);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            out.push_back(part);
    return out;
}

// Any state other than done, failed or stopped is reported with the failed word.
const char* ResultWord(const TFleetHostStatus& AHost)
{
    switch (AHost.State) {
    case fsDone:
        return AHost.ExitCode == 0 ? SRunResultOk : SRunResultNonZero;
    case fsFailed:
        return AHost.KeyChanged ? SRunResultKeyChanged : SRunResultFailed;
    case fsStopped:
        return AHost.MayStillRun ? SRunResultMayRun : SRunResultStopped;
    default:
        return SRunResultFailed;
    }
}

const char* FileResultWord(const TTransferResult& AResult)
{
    // A transfer whose check found the remote file already the same gets its own word, apart from
    // one that copied data.
    if (AResult.Ok)
        return AResult.Check == tcSame ? SRunFileSame : SRunFileOk;
    return AResult.Failure == tfStopped ? SRunResultStopped : SRunResultFailed;
}

// 1234 ms prints as "1.23 s".
std::string Seconds(int64_t AMs)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << static_cast<double>(AMs) / 1000.0 << " s";
    return out.str();
}

// One JSON object on one line; text that is not valid UTF-8 has its bad bytes replaced, never dropped.
std::string JsonLine(const nlohmann::ordered_json& AJson)
{
    // An indent of -1 gives the compact single-line form that the one-object-per-line output
    // needs.
    return AJson.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A field of a --tsv line: tab, newline, carriage return and backslash written as \t, \n, \r and \\ so that
// every item stays on one line and its columns apart.
std::string TsvField(const std::string& AText)
{
    std::string out;
    out.reserve(AText.size());
    for (char ch : AText) {
        switch (ch) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// The state of one command or transfer run: the loaded settings, the selected hosts, the runner,
// and what has been printed for each host. Main appends to FHosts, so one object serves one run.
class TRun
{
public:
    TRun(const TFleetCliArgs& AArgs, std::ostream& AOut, std::ostream& AErr, bool AColor)
        : FArgs(AArgs), FOut(AOut), FErr(AErr), FColor(AColor)
    {
    }

    // Returns a usage exit for problems found before the runner starts. Once started, the exit
    // code reports an interrupt, closed output, or whether every host succeeded.
    int Main(const std::atomic<bool>& AInterrupted)
    {
        // A run needs settings that already exist: with no path or no file it stops with a usage
        // exit before loading anything, and a missing path is shown as "?".
        std::string settings = ConfigFilePath();
        if (settings.empty() || !FileExists(settings)) {
            FErr << StrFormat(SRunNoSettings, settings.empty() ? "?" : settings.c_str()) << "\n";
            return RUN_EXIT_USAGE;
        }
        FConfig.Load();
        // Hosts are selected before --list is handled, so the listing shows the same hosts a run
        // would use.
        if (!SelectHosts())
            return RUN_EXIT_USAGE;
        if (FArgs.List) {
            List();
            return RUN_EXIT_ALL_OK;
        }
        // ExecText is used as given unless --command names a saved command, which then replaces
        // it; the parser lets only one of the two through.
        std::string command = FArgs.ExecText;
        if (!FArgs.CommandName.empty() && !FindCommand(command))
            return RUN_EXIT_USAGE;

        TFleetOptions options;
        options.Parallel = FArgs.Parallel;
        options.HostTimeLimitMs = FArgs.TimeoutMs;
        options.StopOnFirstFailure = FArgs.FailFast;
        options.Profiles = &FConfig;
        // --jump names a profile; the first profile with exactly that name supplies its id, and an
        // unknown name is a usage error before anything starts.
        if (!FArgs.JumpName.empty()) {
            for (int i = 0; i < FConfig.GetConnectionCount() && options.JumpHostId.empty(); ++i)
                if (FConfig.GetConnection(i)->Name == FArgs.JumpName)
                    options.JumpHostId = FConfig.GetConnection(i)->Id;
            if (options.JumpHostId.empty()) {
                FErr << StrFormat(SJumpNoSuchProfile, FArgs.JumpName.c_str()) << "\n";
                return RUN_EXIT_USAGE;
            }
        }
        std::string error;
        // Every local file to upload is checked up front to exist and be a regular file, so one
        // bad path fails the whole run before any host is contacted.
        for (const TFleetTransfer& t : FArgs.Transfers) {
            struct stat st
            {
            };
            if (t.Kind != ftPut)
                continue;
            if (::stat(t.Local.c_str(), &st) != 0) {
                FErr << StrFormat(SXferLocalCannotRead, t.Local.c_str(), std::strerror(errno)) << "\n";
                return RUN_EXIT_USAGE;
            }
            if (!S_ISREG(st.st_mode)) {
                FErr << StrFormat(SXferLocalNotRegular, t.Local.c_str()) << "\n";
                return RUN_EXIT_USAGE;
            }
        }
        // With transfers, the command text handed to the history describes the transfers instead
        // of a shell command.
        if (!FArgs.Transfers.empty())
            command = FleetTransfersText(FArgs.Transfers);
        auto start = std::chrono::steady_clock::now();
        // Transfers take the runner's transfer start; otherwise the shell command runs. A refusal
        // by either is printed as a usage error.
        const bool started = FArgs.Transfers.empty() ? FRunner.Start(FHosts, command, options, error)
                                                     : FRunner.StartTransfers(FHosts, FArgs.Transfers, options, error);
        if (!started) {
            FErr << error << "\n";
            return RUN_EXIT_USAGE;
        }
        // The widest host name sets the padding of the name prefix on every output line.
        for (const auto* h : FHosts)
            FNameWidth = std::max(FNameWidth, h->Name.size());
        std::unique_ptr<TFleetHistory> history;
        // History is kept only when the settings turn it on and --no-history was not given.
        if (!FArgs.NoHistory && FConfig.HistoryOn())
            history =
                std::make_unique<TFleetHistory>(FHosts, command, HistoryNowMs(), DefaultHistoryOutputCap, &FConfig);

        // One THostShown per selected host, indexed like FHosts and like the snapshot's hosts.
        FShown.assign(FHosts.size(), THostShown());
        bool interrupted = false;
        bool outputClosed = false;
        std::vector<TFleetLine> lines;
        // answered and warned make sure each host's trust question is answered, and each warning
        // printed, once however many polls still report them.
        std::vector<bool> answered(FHosts.size(), false);
        std::vector<bool> warned(FHosts.size(), false);
        TFleetSnapshot snap;
        for (;;) {
            // The first interrupt asks the runner to stop, and the loop keeps polling until the
            // snapshot is finished, so late output and the summary are still printed.
            if (AInterrupted.load() && !interrupted) {
                interrupted = true;
                FRunner.Stop();
            }
            lines.clear();
            snap = FRunner.Poll(&lines);
            PrintLines(lines);
            PrintPartials(snap);
            if (history) {
                history->AddLines(lines);
                history->Observe(snap, HistoryNowMs());
            }
            for (size_t i = 0; i < snap.Hosts.size(); ++i)
                if (!snap.Hosts[i].Warning.empty() && !warned[i]) {
                    warned[i] = true;
                    Warn(FHosts[i]->Name, snap.Hosts[i].Warning);
                }
            for (size_t i = 0; i < snap.Hosts.size(); ++i)
                if (snap.Hosts[i].State == fsNeedsTrust && !answered[i]) {
                    answered[i] = true;
                    AnswerTrust(static_cast<int32_t>(i), snap.Hosts[i]);
                }
            // Flushing each round shows output promptly, and it also sets the stream's failure
            // state when the reader has gone, which the next check sees.
            FOut.flush();
            // Nobody reads any more: going on would only run commands whose output is thrown away.
            if (!FOut && !outputClosed) {
                outputClosed = true;
                FRunner.Stop();
            }
            if (snap.Finished)
                break;
            // Polls every 5 ms; the runner works on without this loop, which only collects and
            // prints.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        int64_t totalMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The summary is printed and flushed before the history is written, so a slow or failing
        // history does not delay the report.
        bool allOk = Summary(snap, totalMs);
        FOut.flush();
        if (history)
            Record(*history, snap);
        // Exit precedence: an interrupt beats closed output, which beats the per-host outcome.
        if (interrupted)
            return RUN_EXIT_INTERRUPTED;
        if (outputClosed || !FOut)
            return RUN_EXIT_OUTPUT_CLOSED;
        return allOk ? RUN_EXIT_ALL_OK : RUN_EXIT_SOME_FAILED;
    }

private:
    // An empty settings file is reported with its file name. Otherwise the indices chosen by
    // SelectFleetProfiles become pointers kept in FHosts, in settings order.
    bool SelectHosts()
    {
        if (FConfig.GetConnectionCount() == 0) {
            FErr << StrFormat(SRunNoProfiles, FConfig.FileName.c_str()) << "\n";
            return false;
        }
        std::vector<int> picked;
        std::string error;
        if (!SelectFleetProfiles(FConfig, FArgs, picked, error)) {
            FErr << error << "\n";
            return false;
        }
        for (int i : picked)
            FHosts.push_back(FConfig.GetConnection(i));
        return true;
    }

    // An exact name match anywhere wins; only when there is none does a case-insensitive match
    // count, and then the first one in settings order. With "Deploy" and "deploy" both saved,
    // --command deploy takes "deploy".
    bool FindCommand(std::string& ACommand)
    {
        const TCommandItem* found = nullptr;
        for (int i = 0; i < FConfig.GetCommandCount() && !found; ++i)
            if (FConfig.GetCommand(i)->Name == FArgs.CommandName)
                found = FConfig.GetCommand(i);
        for (int i = 0; i < FConfig.GetCommandCount() && !found; ++i)
            if (::strcasecmp(FConfig.GetCommand(i)->Name.c_str(), FArgs.CommandName.c_str()) == 0)
                found = FConfig.GetCommand(i);
        if (!found) {
            FErr << StrFormat(SRunNoCommand, FArgs.CommandName.c_str()) << "\n";
            return false;
        }
        ACommand = found->Command;
        return true;
    }

    // Kind and name come first; columns are only ever added at the end of a kind's line, and new kinds may appear,
    // so a reader takes the columns it knows and skips lines of kinds it does not.
    template <typename TTagsText> void ListTsv(const TFolderIndex& AFolders, const TTagsText& ATagsOf)
    {
        // Profile lines cover only the selected hosts; their address and tags come from
        // Effective(*c, FConfig) rather than from the stored profile, with the tags joined by
        // commas.
        for (const auto* c : FHosts) {
            const TSSHConnection e = Effective(*c, FConfig);
            FOut << "profile\t" << TsvField(c->Name) << "\t"
                 << TsvField(e.User + "@" + e.Host + ":" + std::to_string(e.Port)) << "\t"
                 << TsvField(AFolders.PathOf(c->GroupId)) << "\t" << TsvField(ATagsOf(e)) << "\n";
        }
        // Command lines list every saved command, not only those used by this run.
        for (int i = 0; i < FConfig.GetCommandCount(); ++i)
            FOut << "command\t" << TsvField(FConfig.GetCommand(i)->Name) << "\t"
                 << TsvField(FConfig.GetCommand(i)->Command) << "\n";
        // Folders and tags are gathered from all of the settings, not just the selected hosts; the
        // set and the lower-case-keyed map sort them and drop duplicates.
        std::set<std::string> paths;
        std::map<std::string, std::string> tags; // letter case ignored, kept as first typed
        for (int i = 0; i < FConfig.GetGroupCount(); ++i) {
            const TGroup* g = FConfig.GetGroup(i);
            paths.insert(AFolders.PathOf(g->Id));
            for (const auto& t : g->Tags)
                tags.emplace(LowerAscii(t), t);
        }
        for (int i = 0; i < FConfig.GetConnectionCount(); ++i)
            for (const auto& t : FConfig.GetConnection(i)->Tags)
                tags.emplace(LowerAscii(t), t);
        for (const auto& path : paths)
            if (!path.empty())
                FOut << "folder\t" << TsvField(path) << "\n";
        // Tags come out in the order of their lower-case form, each printed as the map kept it.
        for (const auto& [lower, tag] : tags)
            FOut << "tag\t" << TsvField(tag) << "\n";
    }

    // The same listing in three forms: --tsv, one JSON object per profile and per command, or
    // indented text. Each form lists the selected profiles and every saved command.
    void List()
    {
        const TFolderIndex folders(FConfig);
        // Joins tags with commas and no spaces: web and prod give "web,prod".
        auto tagsOf = [&](const TSSHConnection& AConn) {
            std::string text;
            for (const auto& t : AConn.Tags)
                text += (text.empty() ? "" : ",") + t;
            return text;
        };
        if (FArgs.Tsv) {
            ListTsv(folders, tagsOf);
            return;
        }
        if (FArgs.Json) {
            for (const auto* c : FHosts) {
                const TSSHConnection e = Effective(*c, FConfig);
                // In JSON the tags stay an array, not the comma-joined text the other forms use.
                FOut << JsonLine({{"type", "profile"},
                                  {"name", c->Name},
                                  {"address", e.User + "@" + e.Host + ":" + std::to_string(e.Port)},
                                  {"folder", folders.PathOf(c->GroupId)},
                                  {"tags", e.Tags}})
                     << "\n";
            }
            for (int i = 0; i < FConfig.GetCommandCount(); ++i)
                FOut << JsonLine({{"type", "command"},
                                  {"name", FConfig.GetCommand(i)->Name},
                                  {"command", FConfig.GetCommand(i)->Command}})
                     << "\n";
            return;
        }
        FOut << SRunListProfiles << "\n";
        for (const auto* c : FHosts) {
            const TSSHConnection e = Effective(*c, FConfig);
            FOut << "  " << c->Name << "  " << e.User << "@" << e.Host << ":" << e.Port;
            // The folder and the tags are added only when present, so a profile with neither
            // prints just its name and address.
            if (const std::string& path = folders.PathOf(c->GroupId); !path.empty())
                FOut << "  " << StrFormat(SRunListFolder, path.c_str());
            if (!e.Tags.empty())
                FOut << "  " << StrFormat(SRunListTags, tagsOf(e).c_str());
            FOut << "\n";
        }
        FOut << SRunListCommands << "\n";
        for (int i = 0; i < FConfig.GetCommandCount(); ++i)
            FOut << "  " << FConfig.GetCommand(i)->Name << ": " << FConfig.GetCommand(i)->Command << "\n";
    }

    // What was printed of each host: the partial line shown last and the colour its lines left on.
    struct THostShown
    {
        std::string Partial;      // as received, to see when it changes
        int64_t PartialSince = 0; // when it last changed
        std::string Printed;      // the partial line printed while it waited for its end
        TSgrStyle Style;
    };

    // JSON output writes each complete line as received; partial lines and colour handling belong
    // only to the text form.
    void PrintLines(const std::vector<TFleetLine>& ALines)
    {
        for (const auto& line : ALines) {
            if (FArgs.Json) {
                FOut << JsonLine({{"type", "line"}, {"host", FHosts[line.Host]->Name}, {"text", line.Text}}) << "\n";
                continue;
            }
            THostShown& shown = FShown[static_cast<size_t>(line.Host)];
            const std::string text(TerminalLine(line.Text));
            // The line's start is already on the screen as it ended: it is not printed twice.
            const bool printed = !shown.Printed.empty() && shown.Printed == text;
            // Whether or not it is printed, the host's partial state is cleared, because that line
            // has now ended.
            shown.Printed.clear();
            shown.Partial.clear();
            if (!printed)
                PrintHostLine(line.Host, text, shown.Style);
        }
    }

    // A line without its end yet is printed as it stands once the host has sent nothing for a short while, so a
    // prompt or a progress bar shows up; its whole line follows when it comes, unless it reads the same.
    void PrintPartials(const TFleetSnapshot& ASnap)
    {
        // Partial lines exist for a watching terminal; JSON gets only complete lines.
        if (FArgs.Json)
            return;
        const int64_t now = MonotonicMs();
        for (size_t i = 0; i < ASnap.Hosts.size() && i < FShown.size(); ++i) {
            THostShown& shown = FShown[i];
            // A changed partial restarts the quiet timer, so only a partial that stays unchanged
            // for FleetPartialQuietMs is printed, such as a prompt waiting for input.
            if (ASnap.Hosts[i].Partial != shown.Partial) {
                shown.Partial = ASnap.Hosts[i].Partial;
                shown.PartialSince = now;
            }
            if (shown.Partial.empty() || now - shown.PartialSince < FleetPartialQuietMs)
                continue;
            const std::string text(TerminalLine(shown.Partial));
            // An empty text, or one already printed, is skipped, so a stalled partial appears once
            // and not on every poll.
            if (text.empty() || text == shown.Printed)
                continue;
            shown.Printed = text;
            // A partial line's colours are not carried on: its whole line sets them when it comes.
            TSgrStyle style = shown.Style;
            PrintHostLine(static_cast<int32_t>(i), text, style);
        }
    }

    // One line with its host's name in front; its colours pass only to a terminal, and end with the line.
    void PrintHostLine(int32_t AHost, const std::string& AText, TSgrStyle& AStyle)
    {
        // Names are left-aligned and padded to FNameWidth so the "|" separators line up: with
        // hosts "a" and "web01", "a" gets four spaces.
        FOut << std::left << std::setw(static_cast<int>(FNameWidth)) << FHosts[AHost]->Name << " | ";
        // With no escape in the text and no colour carried over, the line is written as it came.
        if (!HasEscape(AText) && AStyle.Plain()) {
            FOut << AText << "\n";
            return;
        }
        // Without colour the escapes are stripped, and the host's carried style is left unchanged.
        if (!FColor) {
            FOut << StripAnsi(AText) << "\n";
            return;
        }
        // The colour a host's earlier line left on goes on in its next line, as on a terminal, but never into
        // another host's line.
        FOut << SgrSequence(AStyle) << KeepSgrOnly(AText);
        (void)ParseAnsi(AText, AStyle);
        // A reset ends every coloured line so nothing bleeds into the next host's line; ParseAnsi
        // has already stored the style this host's next line starts with.
        FOut << "\x1b[0m\n";
    }

    void Warn(const std::string& AHost, const std::string& AText)
    {
        // With --json, warnings become JSON objects on the error stream, so standard output holds
        // only run data.
        if (FArgs.Json)
            FErr << JsonLine({{"type", "warning"}, {"host", AHost}, {"text", AText}}) << "\n";
        else
            FErr << AHost << ": " << AText << "\n";
    }

    // --trust-new keeps the key in the profile, in a fresh copy of the settings whose save merges, under the
    // settings file's lock, with what other programs write meanwhile.
    void AnswerTrust(int32_t AHost, const TFleetHostStatus& AStatus)
    {
        const TSSHConnection* c = FHosts[AHost];
        bool trusted = false;
        std::string error;
        // Without --trust-new nothing is saved, and the host is skipped with a message naming the
        // fingerprint.
        if (FArgs.TrustNew) {
            // Loading or saving may throw; the message becomes the reported error instead of
            // ending the whole run.
            try {
                TAppConfig fresh;
                fresh.Load();
                // The profile is found by id in the fresh copy; if it has gone in the meantime the
                // key is not kept.
                if (TSSHConnection* target = fresh.FindConnection(c->Id)) {
                    target->AddTrust(AStatus.Fingerprint);
                    trusted = fresh.Save(error);
                } else
                    error = SRunProfileGone;
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (FArgs.Json)
            FErr << JsonLine({{"type", "trust"},
                              {"host", c->Name},
                              {"fingerprint", AStatus.Fingerprint},
                              {"trusted", trusted},
                              {"error", error}})
                 << "\n";
        else if (trusted)
            FErr << StrFormat(SRunTrusted, c->Name.c_str(), AStatus.Fingerprint.c_str()) << "\n";
        else if (!error.empty())
            FErr << StrFormat(SRunTrustNotSaved, c->Name.c_str(), error.c_str()) << "\n";
        else
            FErr << StrFormat(SRunUnknownKey, c->Name.c_str(), AStatus.Fingerprint.c_str()) << "\n";
        // Every host that asked is answered: resumed when the key was saved, skipped otherwise.
        trusted ? (void)FRunner.ResumeTrust(AHost) : (void)FRunner.SkipTrust(AHost);
    }

    // Keeps the run in the history once it has been reported; a history that cannot take it costs one line.
    void Record(TFleetHistory& AHistory, const TFleetSnapshot& ASnap)
    {
        THistoryFleet fleet;
        std::vector<THistoryRun> runs;
        // Finish turns the observed run into a fleet record and its per-host runs, which the
        // database then stores.
        AHistory.Finish(ASnap, HistoryNowMs(), fleet, runs);
        THistoryDb db(HistoryFilePath(FConfig.FileName));
        std::string error;
        // Adds the run, then prunes to the configured days and size. HistoryMB is widened to 64
        // bits before multiplying, so 4096 MB gives 4294967296 bytes without int overflow.
        if (db.AddFleet(fleet, runs, error) &&
            db.Prune(FConfig.HistoryDays, int64_t(FConfig.HistoryMB) * 1024 * 1024, HistoryNowMs(), error))
            return;
        // A history failure is only a warning; the run's exit code stays as the hosts decided.
        if (FArgs.Json)
            FErr << JsonLine(
                        {{"type", "warning"}, {"host", ""}, {"text", StrFormat(SRunHistorySkipped, error.c_str())}})
                 << "\n";
        else
            FErr << StrFormat(SRunHistorySkipped, error.c_str()) << "\n";
    }

    // Done with exit 0 counts as ok, done with another exit as non-zero, stopped as stopped, and
    // every other state as failed. The result is true only when ok equals the number of hosts.
    bool Summary(const TFleetSnapshot& ASnap, int64_t ATotalMs)
    {
        int ok = 0, nonZero = 0, failed = 0, stopped = 0;
        for (const auto& h : ASnap.Hosts) {
            if (h.State == fsDone)
                ++(h.ExitCode == 0 ? ok : nonZero);
            else if (h.State == fsStopped)
                ++stopped;
            else
                ++failed;
        }
        auto groups = FRunner.OutputGroups();
        if (FArgs.Json) {
            for (size_t i = 0; i < ASnap.Hosts.size(); ++i) {
                const auto& h = ASnap.Hosts[i];
                // exit is null unless the host finished; each host's file results follow its line,
                // one object per transfer.
                nlohmann::ordered_json j = {{"type", "host"},
                                            {"host", h.Name},
                                            {"address", h.Address},
                                            {"result", ResultWord(h)},
                                            {"exit", h.State == fsDone ? nlohmann::ordered_json(h.ExitCode) : nullptr},
                                            {"ms", h.DurationMs},
                                            {"lines", h.LineCount},
                                            {"error", h.Error},
                                            {"digest", h.Digest}};
                FOut << JsonLine(j) << "\n";
                for (const TFleetFileResult& f : h.Files)
                    FOut << JsonLine({{"type", "file"},
                                      {"host", h.Name},
                                      {"direction", f.Kind == ftPut ? "put" : "get"},
                                      {"local", f.Local},
                                      {"remote", f.Remote},
                                      {"result", FileResultWord(f.Result)},
                                      {"bytes", f.Result.Bytes},
                                      {"sha256", f.Result.Sha256},
                                      {"check", TransferCheckText(f.Result.Check)},
                                      {"scp", f.Result.ViaScp},
                                      {"error", f.Result.Error}})
                         << "\n";
            }
            FOut << JsonLine({{"type", "summary"},
                              {"hosts", ASnap.Hosts.size()},
                              {"ok", ok},
                              {"nonzero", nonZero},
                              {"failed", failed},
                              {"stopped", stopped},
                              {"groups", groups.size()},
                              {"ms", ATotalMs}})
                 << "\n";
            return ok == static_cast<int>(ASnap.Hosts.size());
        }
        // The host column is as wide as the longest name or its heading, whichever is wider.
        size_t w = std::max(FNameWidth, std::string(SRunColHost).size());
        FOut << "\n"
             << std::left << std::setw(static_cast<int>(w)) << SRunColHost << "  " << std::setw(11) << SRunColResult
             << "  " << std::setw(5) << SRunColExit << "  " << std::setw(9) << SRunColTime << "  " << SRunColError
             << "\n";
        for (const auto& h : ASnap.Hosts) {
            std::ostringstream row;
            row << std::left << std::setw(static_cast<int>(w)) << h.Name << "  " << std::setw(11) << ResultWord(h)
                << "  " << std::setw(5) << (h.State == fsDone ? std::to_string(h.ExitCode) : std::string("-")) << "  "
                << std::setw(9) << Seconds(h.DurationMs) << "  " << h.Error;
            std::string text = row.str();
            // Trailing padding is cut, so a row with no error ends at its time column.
            text.erase(text.find_last_not_of(' ') + 1);
            FOut << text << "\n";
        }
        FOut << StrFormat(SRunTotals, static_cast<int>(ASnap.Hosts.size()), ok, nonZero, failed, stopped,
                          Seconds(ATotalMs).c_str())
             << "\n";
        // Worth a look only when some hosts agree and others do not.
        if (groups.size() > 1 && groups[0].size() > 1) {
            // Each group holds indices into the snapshot's hosts, whose names are joined with ",
            // ".
            FOut << SRunGroups << "\n";
            for (const auto& g : groups) {
                std::string names;
                for (int32_t i : g)
                    names += (names.empty() ? "" : ", ") + ASnap.Hosts[i].Name;
                FOut << "  " << StrFormat(SRunGroup, static_cast<int>(g.size()), names.c_str()) << "\n";
            }
        }
        return ok == static_cast<int>(ASnap.Hosts.size());
    }

    // Referenced, not copied: the arguments must outlive the run.
    const TFleetCliArgs& FArgs;
    std::ostream& FOut;
    std::ostream& FErr;
    TAppConfig FConfig;
    // These point into FConfig, which this class loads only once, in Main.
    std::vector<const TSSHConnection*> FHosts;
    TFleetRunner FRunner;
    size_t FNameWidth = 0;
    bool FColor = false;
    // Indexed like FHosts; filled in Main before the first poll.
    std::vector<THostShown> FShown;
};

// Milliseconds since the epoch, as local time to the second; the fraction is dropped.
std::string LocalTime(int64_t AMs)
{
    const std::time_t t = static_cast<std::time_t>(AMs / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

nlohmann::ordered_json RunJson(const THistoryRun& ARun)
{
    // exit and fleet are null when the run has none; start is local time for reading, and start_ms
    // keeps the exact value.
    return {{"type", "run"},
            {"id", ARun.Id},
            {"start", LocalTime(ARun.StartMs)},
            {"start_ms", ARun.StartMs},
            {"end_ms", ARun.EndMs},
            {"profile", ARun.Profile},
            {"host", ARun.Host},
            {"port", ARun.Port},
            {"user", ARun.User},
            {"command", ARun.Command},
            {"exit", ARun.HasExit ? nlohmann::ordered_json(ARun.ExitCode) : nullptr},
            {"failure", ARun.Failure},
            {"lines", ARun.OutputLines},
            {"truncated", ARun.Truncated},
            {"fleet", ARun.FleetId ? nlohmann::ordered_json(ARun.FleetId) : nullptr}};
}

// --history and --show: read the history beside the settings file, never create it.
int HistoryMain(const TFleetCliArgs& AArgs, std::ostream& AOut, std::ostream& AErr)
{
    const std::string path = HistoryFilePath(ConfigFilePath());
    // A missing history is an empty list, but a run asked for by --show cannot be found and gives
    // a usage exit.
    if (!FileExists(path)) {
        if (AArgs.ShowId == 0)
            return RUN_EXIT_ALL_OK;
        AErr << StrFormat(SHistNoRun, static_cast<long long>(AArgs.ShowId)) << "\n";
        return RUN_EXIT_USAGE;
    }
    THistoryDb db(path);
    std::string error;
    if (AArgs.ShowId != 0) {
        THistoryRun run;
        if (!db.Get(AArgs.ShowId, run, error)) {
            AErr << error << "\n";
            return RUN_EXIT_USAGE;
        }
        // --show prints the stored output exactly, without host prefixes; with --json it is one
        // object with the output added.
        if (AArgs.Json) {
            nlohmann::ordered_json j = RunJson(run);
            j["output"] = run.Output;
            AOut << JsonLine(j) << "\n";
        } else
            AOut << run.Output;
        // Notes about truncation and failure go to the error stream, so standard output holds only
        // the run's output.
        if (run.Truncated)
            AErr << StrFormat(SHistOutputCut, static_cast<int>(DefaultHistoryOutputCap / (1024 * 1024)),
                              static_cast<long long>(run.OutputLines))
                 << "\n";
        // A run that could not finish (a refused connection, a failed login, a stop) says why; the exit status
        // tells a failed run from a good one.
        if (!run.Failure.empty() && !AArgs.Json)
            AErr << StrFormat(SRunShowFailed, run.Failure.c_str()) << "\n";
        // The exit code says whether the stored run failed, so a script can test it.
        return run.Failed() ? RUN_EXIT_SOME_FAILED : RUN_EXIT_ALL_OK;
    }
    THistoryFilter filter;
    filter.Host = AArgs.HistHost;
    filter.Text = AArgs.HistGrep;
    filter.FailedOnly = AArgs.HistFailed;
    // --since N keeps runs from the last N days: 2 subtracts 172800000 ms from now. Without
    // --since, 0 means no lower limit.
    filter.SinceMs = AArgs.HistSinceDays > 0 ? HistoryNowMs() - int64_t(AArgs.HistSinceDays) * 24 * 3600 * 1000 : 0;
    std::vector<THistoryRun> runs;
    if (!db.Find(filter, runs, error)) {
        AErr << error << "\n";
        return RUN_EXIT_USAGE;
    }
    if (AArgs.Json) {
        for (const auto& run : runs)
            AOut << JsonLine(RunJson(run)) << "\n";
        return RUN_EXIT_ALL_OK;
    }
    for (const auto& run : runs) {
        std::ostringstream row;
        // Each row shows id, start time, profile (or host when there is no profile), exit or "-",
        // duration and command; a failure reason follows in parentheses.
        row << std::left << std::setw(6) << run.Id << "  " << LocalTime(run.StartMs) << "  " << std::setw(12)
            << (run.Profile.empty() ? run.Host : run.Profile) << "  " << std::setw(4)
            << (run.HasExit ? std::to_string(run.ExitCode) : std::string("-")) << "  " << std::setw(9)
            << Seconds(run.EndMs - run.StartMs) << "  " << run.Command;
        if (!run.Failure.empty())
            row << "  (" << run.Failure << ")";
        AOut << row.str() << "\n";
    }
    return RUN_EXIT_ALL_OK;
}

} // namespace

// Parses in a single pass and checks combinations afterwards, so options may come in any order.
// The first bad option stops parsing with its message in AError.
bool ParseFleetArgs(const std::vector<std::string>& AArgs, TFleetCliArgs& AOut, std::string& AError)
{
    AOut = TFleetCliArgs();
    AError.clear();
    // The last option that only --history takes, to name it when --history is missing.
    std::string historyOnly;
    int32_t fileMode = -1;
    bool skipSame = false, overwrite = false;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        std::string arg = AArgs[i];
        std::string value;
        bool inlineValue = false;
        // "--opt=value" is split at its first "=", for long options only; a flag given that way is
        // refused by noValue.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inlineValue = true;
        }
        // Without an inline value the next argument is the value even if it starts with "-":
        // "--exec -v" runs "-v".
        auto takeValue = [&]() {
            if (inlineValue)
                return true;
            if (i + 1 >= AArgs.size()) {
                AError = StrFormat(SRunMissingValue, arg.c_str());
                return false;
            }
            value = AArgs[++i];
            return true;
        };
        auto noValue = [&]() {
            if (inlineValue)
                AError = StrFormat(SRunNoValueWanted, arg.c_str());
            return !inlineValue;
        };
        if (arg == "--hosts") {
            if (!takeValue())
                return false;
            // Repeated --hosts options add up; each value may hold several comma-separated
            // patterns.
            auto patterns = SplitPatterns(value);
            if (patterns.empty()) {
                AError = StrFormat(SRunBadValue, arg.c_str(), value.c_str());
                return false;
            }
            AOut.Patterns.insert(AOut.Patterns.end(), patterns.begin(), patterns.end());
        } else if (arg == "--group" || arg == "--tag") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                AError = StrFormat(SRunBadValue, arg.c_str(), value.c_str());
                return false;
            }
            (arg == "--group" ? AOut.Groups : AOut.Tags).push_back(value);
        } else if (arg == "--command" || arg == "--exec") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                AError = StrFormat(SRunBadValue, arg.c_str(), value.c_str());
                return false;
            }
            (arg == "--command" ? AOut.CommandName : AOut.ExecText) = value;
        } else if (arg == "--put" || arg == "--get") {
            // Both need two more arguments and take no "=". Local is always the file here: "--put
            // a.txt /tmp/a.txt" and "--get /tmp/a.txt a.txt" both give Local a.txt.
            if (inlineValue || i + 2 >= AArgs.size()) {
                AError = StrFormat(SRunTwoValues, arg.c_str());
                return false;
            }
            TFleetTransfer t;
            t.Kind = arg == "--put" ? ftPut : ftGet;
            const std::string first = AArgs[++i], second = AArgs[++i];
            t.Local = t.Kind == ftPut ? first : second;
            t.Remote = t.Kind == ftPut ? second : first;
            if (t.Local.empty() || t.Remote.empty() || (t.Kind == ftGet && t.Remote.back() == '/')) {
                AError = StrFormat(SRunBadValue, arg.c_str(), (first + " " + second).c_str());
                return false;
            }
            AOut.Transfers.push_back(t);
        } else if (arg == "--mode") {
            if (!takeValue())
                return false;
            char* end = nullptr;
            // Read as octal: "644" gives 0644 (420 decimal), and "0755" works too. Digits 8 or 9,
            // or anything above 07777, are refused; the last --mode wins.
            const long mode = std::strtol(value.c_str(), &end, 8);
            if (value.empty() || *end != '\0' || mode < 0 || mode > 07777) {
                AError = StrFormat(SRunBadMode, value.c_str());
                return false;
            }
            fileMode = static_cast<int32_t>(mode);
        } else if (arg == "--jump") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                AError = StrFormat(SRunBadValue, arg.c_str(), value.c_str());
                return false;
            }
            AOut.JumpName = value;
        } else if (arg == "--parallel") {
            int64_t n = 0;
            if (!takeValue())
                return false;
            if (!ParseInt(value, 1, MaxFleetParallel, n)) {
                AError = StrFormat(SRunBadParallel, value.c_str(), MaxFleetParallel);
                return false;
            }
            AOut.Parallel = static_cast<int32_t>(n);
        } else if (arg == "--timeout") {
            if (!takeValue())
                return false;
            if (!ParseSeconds(value, AOut.TimeoutMs)) {
                AError = StrFormat(SRunBadTimeout, value.c_str());
                return false;
            }
        } else if (arg == "--host" || arg == "--grep") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                AError = StrFormat(SRunBadValue, arg.c_str(), value.c_str());
                return false;
            }
            (arg == "--host" ? AOut.HistHost : AOut.HistGrep) = value;
            historyOnly = arg;
        } else if (arg == "--since" || arg == "--show") {
            int64_t n = 0;
            if (!takeValue())
                return false;
            // --since is bounded by MaxHistoryDays and --show by half the int64 range; zero and
            // negative values fail both.
            if (!ParseInt(value, 1, arg == "--since" ? MaxHistoryDays : std::numeric_limits<int64_t>::max() / 2, n)) {
                AError = StrFormat(SRunBadValue, arg.c_str(), value.c_str());
                return false;
            }
            if (arg == "--since") {
                AOut.HistSinceDays = static_cast<int32_t>(n);
                historyOnly = arg;
            } else
                AOut.ShowId = n;
        } else if (arg == "--color") {
            if (!takeValue())
                return false;
            if (value != "auto" && value != "always" && value != "never") {
                AError = StrFormat(SRunBadColor, value.c_str());
                return false;
            }
            AOut.Color = value == "always" ? cmAlways : value == "never" ? cmNever : cmAuto;
        } else if (arg == "--json" || arg == "--trust-new" || arg == "--list" || arg == "--fail-fast" ||
                   arg == "--help" || arg == "-h" || arg == "--no-history" || arg == "--history" || arg == "--failed" ||
                   arg == "--version" || arg == "--tsv" || arg == "--skip-same" || arg == "--overwrite") {
            if (!noValue())
                return false;
            // One reference picks the flag to set; anything not named earlier in the chain is
            // --help or -h.
            bool& flag = arg == "--json"         ? AOut.Json
                         : arg == "--skip-same"  ? skipSame
                         : arg == "--overwrite"  ? overwrite
                         : arg == "--trust-new"  ? AOut.TrustNew
                         : arg == "--list"       ? AOut.List
                         : arg == "--fail-fast"  ? AOut.FailFast
                         : arg == "--no-history" ? AOut.NoHistory
                         : arg == "--history"    ? AOut.History
                         : arg == "--failed"     ? AOut.HistFailed
                         : arg == "--version"    ? AOut.Version
                         : arg == "--tsv"        ? AOut.Tsv
                                                 : AOut.Help;
            flag = true;
            if (arg == "--failed")
                historyOnly = arg;
        } else {
            AError = StrFormat(SRunUnknownOption, arg.c_str());
            return false;
        }
    }
    if (!historyOnly.empty() && !AOut.History) {
        AError = StrFormat(SRunHistoryOption, historyOnly.c_str());
        return false;
    }
    if (AOut.Tsv && !AOut.List) {
        AError = SRunTsvWithoutList;
        return false;
    }
    if (AOut.Tsv && AOut.Json) {
        AError = SRunJsonOrTsv;
        return false;
    }
    if (AOut.History && AOut.ShowId != 0) {
        AError = SRunHistoryOrShow;
        return false;
    }
    // The transfer options are applied only now, so "--mode 600" before or after a --put has the
    // same effect on it.
    for (TFleetTransfer& t : AOut.Transfers) {
        t.Mode = fileMode;
        t.SkipSame = skipSame;
        t.Overwrite = overwrite;
    }
    // --mode, --skip-same and --overwrite without any transfer are an error rather than silently
    // ignored.
    if (AOut.Transfers.empty() && (fileMode >= 0 || skipSame || overwrite)) {
        AError = SRunTransferOption;
        return false;
    }
    // These modes need no command, so they return before the command checks.
    if (AOut.Help || AOut.Version || AOut.List || AOut.History || AOut.ShowId != 0)
        return true;
    // Transfers take the place of a command: giving --command or --exec as well is an error.
    if (!AOut.Transfers.empty()) {
        if (AOut.CommandName.empty() && AOut.ExecText.empty())
            return true;
        AError = SRunCommandOrFiles;
        return false;
    }
    // Otherwise exactly one of --command and --exec is needed: both missing or both given fails.
    if (AOut.CommandName.empty() == AOut.ExecText.empty()) {
        AError = SRunOneCommand;
        return false;
    }
    return true;
}

// Glob matching on the whole name, ignoring letter case: "WEB*" matches "web01" but not
// "my-web01".
bool MatchesAnyPattern(const std::string& AName, const std::vector<std::string>& APatterns)
{
    for (const auto& p : APatterns)
        if (::fnmatch(p.c_str(), AName.c_str(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

int FleetCliMain(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr,
                 const std::atomic<bool>& AInterrupted, const std::string& AProgram, bool AOutIsTerminal)
{
    // Shell-style arguments are recognised first, so they never reach the fleet parser's
    // unknown-option error.
    if (IsShellCli(AArgs))
        return ShellCliMain(AArgs, AProgram, AOut, AErr, AInterrupted);
    TFleetCliArgs args;
    std::string error;
    if (!ParseFleetArgs(AArgs, args, error)) {
        AErr << error << "\n" << SRunUsage;
        return RUN_EXIT_USAGE;
    }
    if (args.Help) {
        AOut << SRunUsage;
        return RUN_EXIT_ALL_OK;
    }
    // --help is checked before --version, so giving both prints only the usage.
    if (args.Version) {
        AOut << StrFormat(SVersionLine, RUN_PROGRAM_NAME, APP_VERSION);
        return RUN_EXIT_ALL_OK;
    }
    if (args.History || args.ShowId != 0)
        return HistoryMain(args, AOut, AErr);
    // Colour is on with "always", or with "auto" when standard output is a terminal.
    TRun run(args, AOut, AErr, args.Color == cmAlways || (args.Color == cmAuto && AOutIsTerminal));
    return run.Main(AInterrupted);
}

bool SelectFleetProfiles(const TProfileStore& AStore, const TFleetCliArgs& AArgs, std::vector<int>& AOut,
                         std::string& AError)
{
    AOut.clear();
    AError.clear();
    const TFolderIndex folders(AStore);
    // Each profile's folder path (lower case) and effective tags, computed once.
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> tags;
    for (int i = 0; i < AStore.GetConnectionCount(); ++i) {
        const TSSHConnection* c = AStore.GetConnection(i);
        paths.push_back(LowerAscii(folders.PathOf(c->GroupId)));
        std::vector<std::string> lower;
        for (const auto& t : Effective(*c, AStore).Tags)
            lower.push_back(LowerAscii(t));
        tags.push_back(std::move(lower));
    }
    // "/Prod/Web/" becomes "prod/web", so slashes around a --group value do not matter.
    auto trimmed = [](const std::string& APath) {
        std::string p = LowerAscii(APath);
        while (!p.empty() && p.back() == '/')
            p.pop_back();
        while (!p.empty() && p.front() == '/')
            p.erase(0, 1);
        return p;
    };
    // A profile in no folder never matches, and neither does a value made only of slashes.
    auto inGroup = [&](size_t AIndex, const std::string& AGroup) {
        const std::string want = trimmed(AGroup);
        return !paths[AIndex].empty() && !want.empty() && PathIsUnder(paths[AIndex], want);
    };
    auto hasTag = [&](size_t AIndex, const std::string& ATag) {
        const std::string want = LowerAscii(ATag);
        return std::find(tags[AIndex].begin(), tags[AIndex].end(), want) != tags[AIndex].end();
    };
    const size_t count = paths.size();
    // A pattern, folder or tag that selects nothing on its own is a mistake worth naming.
    auto eachSelects = [&](const std::vector<std::string>& AItems, const auto& ASelects) {
        for (const auto& item : AItems) {
            bool any = false;
            for (size_t i = 0; i < count && !any; ++i)
                any = ASelects(i, item);
            if (!any) {
                // The item's list is told apart by the list's address, not its text, so the same
                // text given as a pattern and as a tag still gets the right message.
                AError = StrFormat(&AItems == &AArgs.Patterns ? SRunNoMatch
                                   : &AItems == &AArgs.Groups ? SRunNoGroup
                                                              : SRunNoTag,
                                   item.c_str());
                return false;
            }
        }
        return true;
    };
    auto nameMatches = [&](size_t AIndex, const std::string& APattern) {
        return MatchesAnyPattern(AStore.GetConnection(static_cast<int>(AIndex))->Name, {APattern});
    };
    // Patterns, then folders, then tags are each checked alone, so the first item that selects
    // nothing is the one named.
    if (!eachSelects(AArgs.Patterns, nameMatches) || !eachSelects(AArgs.Groups, inGroup) ||
        !eachSelects(AArgs.Tags, hasTag))
        return false;
    // In the order of the settings, each profile once however many patterns or folders select it.
    for (size_t i = 0; i < count; ++i) {
        const TSSHConnection* c = AStore.GetConnection(static_cast<int>(i));
        // Patterns and folders each select if any one matches, tags only if all match, and the
        // three filters combine with "and": "--tag prod --tag db" keeps profiles carrying both.
        if (!AArgs.Patterns.empty() && !MatchesAnyPattern(c->Name, AArgs.Patterns))
            continue;
        if (!AArgs.Groups.empty() &&
            std::none_of(AArgs.Groups.begin(), AArgs.Groups.end(), [&](const auto& G) { return inGroup(i, G); }))
            continue;
        if (!std::all_of(AArgs.Tags.begin(), AArgs.Tags.end(), [&](const auto& T) { return hasTag(i, T); }))
            continue;
        AOut.push_back(static_cast<int>(i));
    }
    // Every item selected something alone, yet no profile passed all the filters together. With
    // patterns only, this cannot happen, because each pattern matched some profile.
    if (AOut.empty() && (!AArgs.Groups.empty() || !AArgs.Tags.empty())) {
        AError = SRunNoneOfAll;
        return false;
    }
    return true;
}
