// The window that runs one command on several servers at once, or sends them one file: the servers to run on, the
// command (or the file, its remote path and mode) and the limits, a results table the timer keeps current, a summary,
// the output of one server, the servers grouped by identical output; it asks about new host keys and unsaved passwords
// (uFrmFleetTrust, uFrmFleetPasswords) and exports the results (uFleetResults).
#pragma once

#include "core/config/uAppConfig.h"
#include "core/fleet/uFleetHistory.h"
#include "core/fleet/uFleetRun.h"
#include "core/history/uHistory.h"
#include "core/profile/uFolders.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// Most servers the window runs at once.
inline constexpr int FleetWinMaxParallel = 64;
// A new host key waits at most this long for others to join it in one question while servers still connect.
inline constexpr int64_t FleetTrustGatherMs = 2000;

class TfrmFleetRun : public QDialog
{
public:
    // AConfig stays the caller's; the window adds trusted host keys to its profiles and saves it.
    TfrmFleetRun(QWidget* AParent, TAppConfig& AConfig, const QString& ACommand);
    ~TfrmFleetRun() override;

    // Creates the window with the editor's command, shows it modally and destroys it.
    static void Run(QWidget* AParent, TAppConfig& AConfig, const QString& ACommand);
    // Shows a many-servers run kept in the history: its table, summary and each server's output, as they were
    // when it ended. Run starts it anew on the same servers.
    static void ShowStored(QWidget* AParent, TAppConfig& AConfig, const THistoryFleet& AFleet,
                           const std::vector<THistoryRun>& ARuns);
    // Fills the table from a stored run (ShowStored without showing the window).
    void LoadStored(const THistoryFleet& AFleet, const std::vector<THistoryRun>& ARuns);
    // Shows the window modally with ACommand (a run's text as the history keeps it: a command, or the file sent)
    // and the profiles whose ids are given ticked, ready to run again.
    static void RunAgain(QWidget* AParent, TAppConfig& AConfig, const std::string& ACommand,
                         const std::vector<std::string>& AIds);
    // Puts a run's text in the form: a command in the editor, "put LOCAL -> REMOTE" in the file fields.
    void SetRunText(const std::string& AText);

    bool Running() const { return FRunning; }
    // The latest poll of the run.
    const TFleetSnapshot& Snapshot() const { return FSnap; }
    const TFleetRunner& Runner() const { return FRunner; }
    // Profile ids in the order of the server tree (each folder's sub-folders, then its profiles).
    std::vector<std::string> ConnIds() const;
    // The tree's row of a profile; null when it is not listed.
    QTreeWidgetItem* ConnItem(const std::string& AId) const;
    // Checks exactly the profiles whose ids are given.
    void CheckConns(const std::vector<std::string>& AIds);

    // ---- Handlers
    void DoConnFilterChange();
    void DoSelectAll();
    void DoSelectNone();
    void DoRun();
    void DoStop();
    void DoTimer();
    void DoResultSelect();
    // Opens a shell on the server of the one selected row.
    void DoOpenShell();
    void DoFailuresOnly();
    void DoGroupToggle();
    void DoGroupSelect();
    void DoExport();
    // Switches between running a command and sending a file.
    void DoModeChange();
    void DoBrowseLocal();
    // Sending a file rather than running a command.
    bool SendingFile() const;

    // ---- Controls, each with its member name as object name
    QWidget* PnlConns = nullptr;
    QLineEdit* EdConnFilter = nullptr;
    // The servers as the folder tree: ticking a folder ticks every server under it.
    QTreeWidget* LstConns = nullptr;
    QPushButton* BtnSelAll = nullptr;
    QPushButton* BtnSelNone = nullptr;
    QWidget* PnlTop = nullptr;
    QRadioButton* RbModeCommand = nullptr;
    QRadioButton* RbModeFile = nullptr;
    QStackedWidget* PgMode = nullptr;
    QPlainTextEdit* MemCommand = nullptr;
    QWidget* PnlFile = nullptr;
    QLineEdit* EdLocalFile = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QLineEdit* EdRemotePath = nullptr;
    QLineEdit* EdFileMode = nullptr;
    QCheckBox* ChkOwnerOnly = nullptr;
    QSpinBox* EdParallel = nullptr;
    QSpinBox* EdTimeLimit = nullptr;
    QCheckBox* ChkStopFirst = nullptr;
    QWidget* PnlButtons = nullptr;
    QPushButton* BtnRun = nullptr;
    QPushButton* BtnStop = nullptr;
    QPushButton* BtnClose = nullptr;
    QWidget* PnlResultsBar = nullptr;
    QLabel* LblSummary = nullptr;
    QCheckBox* ChkFailuresOnly = nullptr;
    QCheckBox* ChkGroup = nullptr;
    QPushButton* BtnExport = nullptr;
    QStackedWidget* PgResults = nullptr;
    QTreeWidget* LvResults = nullptr;
    QTreeWidget* LvGroups = nullptr;
    QWidget* PnlHostOut = nullptr;
    QPlainTextEdit* MemHostOut = nullptr;
    QTimer* FTimer = nullptr;

protected:
    void reject() override;
    // Fits the options, the summary and the output view to the window, so that every control stays whole and the
    // table keeps rows at the window's minimum.
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void BuildConns();
    void BuildTop();
    void BuildFilePage();
    // The file to send as the form gives it; false with the reason shown to the user.
    bool FileToSend(TFleetTransfer& ATransfer);
    void BuildResults();
    void FillConns();
    // How the export and the table name a run's server: its folder path and name ("Prod/Web/web1").
    std::string ProfilePathOf(const TSSHConnection& AConn) const;
    void UpdateRows();
    void UpdateButtons();
    void RefreshGroups();
    void ShowHostOutput();
    void AskTrust();
    // Adds each host's fingerprint to its profile and saves the settings once; a failure is reported.
    void KeepTrust(const std::vector<int32_t>& AHosts);
    // Asks for the passwords that are not saved and fills them into the run's copies.
    void AskPasswords();
    // One server's output: the runner's kept lines, or the stored run's.
    std::vector<std::string> OutputOf(int32_t AHost) const;
    // Hands the finished run to the history writer.
    void RecordRun();

    TAppConfig& FConfig;
    // The folders as the window opened; the tree, its filter and the run's table read them.
    std::unique_ptr<TFolderIndex> FFolders;
    // The tree's server rows in tree order, and its folder rows with every folder after the one holding it.
    std::vector<QTreeWidgetItem*> FConnItems;
    std::vector<QTreeWidgetItem*> FFolderItems;
    std::unordered_map<std::string, QTreeWidgetItem*> FItemOfId;
    TFleetRunner FRunner;
    // The profiles of the current run, copied at its start (passwords typed for the run live only here).
    std::vector<TSSHConnection> FRunConns;
    std::string FRunCommand;
    TFleetSnapshot FSnap;
    std::set<int32_t> FAskedTrust;
    int64_t FFirstParkedMs = -1;
    int32_t FShownHost = -1;
    size_t FGroupedDone = SIZE_MAX;
    bool FRunning = false;
    bool FAsking = false;
    // The run being collected for the history (null when history is off or could not be opened).
    std::unique_ptr<TFleetHistory> FHistory;
    THistoryWriter FHistoryWriter;
    // Why the current run is not kept in the history, shown after the summary; empty when it is.
    QString FHistoryNote;
    // Each server's output of a run shown from the history; empty while the runner's results are shown.
    std::vector<std::vector<std::string>> FStoredOutputs;
};
