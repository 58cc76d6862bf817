// The run history window: the runs kept, newest first, narrowed by host, command, words in the output and
// failures; the output of the run selected; two runs compared line by line; a command taken back to the editor;
// a many-servers run shown in its own table again; the whole history deleted.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class TfrmHistory : public QDialog
{
public:
    // Shows the history beside AConfig's settings file modally. True with the command in ACommand when the user
    // chose Run again.
    static bool Show_(QWidget* AParent, TAppConfig& AConfig, std::string& ACommand);

    TfrmHistory(QWidget* AParent, TAppConfig& AConfig, const std::string& APath);

    // The command Run again chose; empty when it was not used.
    const std::string& RunAgainCommand() const { return FRunAgain; }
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
    void UpdateButtons();

    TAppConfig& FConfig;
    THistoryDb FDb;
    std::string FRunAgain;
};
