// The run history window: the runs kept, newest first, narrowed by host, command, words in the output and
// failures; the output of the run selected; two runs compared line by line; a run started again on its profile or
// its servers;
// a many-servers run shown in its own table again; the whole history deleted.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// What Run again chose: the command and the profiles it ran on.
struct THistoryRunAgain
{
    // A many-servers run's command as it was typed, its placeholders not filled in.
    std::string Command;
    // The profile of a run on one server; the profiles of a many-servers run that still exist, in its order.
    std::vector<std::string> ProfileIds;
    bool Fleet = false;
};

class TfrmHistory : public QDialog
{
public:
    // Shows the history beside AConfig's settings file modally. True with ARunAgain filled when the user chose
    // Run again.
    static bool Show_(QWidget* AParent, TAppConfig& AConfig, THistoryRunAgain& ARunAgain);

    TfrmHistory(QWidget* AParent, TAppConfig& AConfig, const std::string& APath);

    // What Run again chose; its command is empty when it was not used.
    const THistoryRunAgain& RunAgain() const { return FRunAgain; }
    // The command Run again chose; empty when it was not used.
    const std::string& RunAgainCommand() const { return FRunAgain.Command; }
    // Lists the runs that match the filter again.
    void Refresh();

    // ---- Handlers
    void DoFilter();
    void DoSelect();
    void DoCompare();
    void DoRunAgain();
    void DoOpenFleet();
    void DoClear();
    // The context menu's Open Shell: a shell to the selected run's profile.
    void DoOpenShell();

    // ---- Controls, each with its member name as object name
    QLineEdit* EdHost = nullptr;
    QLineEdit* EdCommand = nullptr;
    QLineEdit* EdText = nullptr;
    QCheckBox* ChkFailed = nullptr;
    QTreeWidget* LvRuns = nullptr;
    QPlainTextEdit* MemOutput = nullptr;
    QLabel* LblStatus = nullptr;
    QPushButton* BtnCompare = nullptr;
    QPushButton* BtnRunAgain = nullptr;
    QPushButton* BtnOpenFleet = nullptr;
    QPushButton* BtnClear = nullptr;
    QPushButton* BtnClose = nullptr;

protected:
    // The output view gives up height before the list of runs shows too few rows.
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    // The output view's height, and the least it and the list of runs keep; the rows above and below them
    // (logical pixels).
    static constexpr int FilterHeight = 44;
    static constexpr int StatusHeight = 24;
    static constexpr int OutputHeight = 260;
    static constexpr int OutputMinHeight = 100;
    static constexpr int RunsMinHeight = 140;
    QWidget* PnlOutput = nullptr;

    // Shows AText in the status label, wide enough to read.
    void SetStatus(const QString& AText);
    // The ids of the selected runs, in the list's order (newest first).
    std::vector<int64_t> SelectedIds() const;
    // Reads one run with its output; shows why in the status line when it cannot.
    bool ReadRun(int64_t AId, THistoryRun& ARun);
    // Run again on the many-servers run ARun belongs to; false, having said why, when none of its profiles is left
    // or the user would rather not run on fewer.
    bool RunAgainFleet(const THistoryRun& ARun, THistoryRunAgain& AOut);
    void UpdateButtons();

    TAppConfig& FConfig;
    THistoryDb FDb;
    THistoryRunAgain FRunAgain;
};
