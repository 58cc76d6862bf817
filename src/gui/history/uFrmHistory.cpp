/*
 * Shows the run history kept in a THistoryDb opened on the path given to the constructor. Every
 * change to a filter field or the failed-only box calls Refresh, which rebuilds the list from
 * FDb.Find and then sets the buttons through UpdateButtons. Each row keeps its run id in the time
 * cell's Qt::UserRole and its many-servers run id under FleetIdRole, and the actions read the run
 * back from the database by those ids rather than from the visible text. Run again stores its
 * choice in FRunAgain and accepts, and Show_ hands that choice to the caller.
 */
#include "gui/history/uFrmHistory.h"

#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/fleet/uFleetHistory.h"
#include "core/history/uHistoryDiff.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/kit/uLayout.h"
#include "gui/kit/uOpenShell.h"
#include "gui/kit/uUI.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString QFormat(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// Column indexes of LvRuns, in the order the constructor adds the columns; changing one order
// without the other puts text under the wrong heading.
enum TRunColumn
{
    rcTime,
    rcHost,
    rcCommand,
    rcExit,
    rcDuration,
};

// A second role on the time cell, beside Qt::UserRole, which holds the run id; a FleetId of 0 is
// treated throughout as a run on one server.
constexpr int FleetIdRole = Qt::UserRole + 1;

// The output as shown: its lines, and a last line saying so when it was cut.
std::string ShownOutput(const THistoryRun& ARun)
{
    // The cap is given in whole MiB by integer division, e.g. a cap of 2097152 bytes shows as 2.
    // Compare diffs this same text, so the cut note and the failure line take part in the diff.
    std::string text = ARun.Output;
    if (ARun.Truncated)
        text += StrFormat(SHistOutputCut, static_cast<int>(DefaultHistoryOutputCap / (1024 * 1024)),
                          static_cast<long long>(ARun.OutputLines)) +
                std::string("\n");
    // How a run ended without its command's exit (a refused connection, a failed login, a stop) is part of
    // what it showed.
    if (!ARun.Failure.empty())
        text += StrFormat(SHistOutFailed, ARun.Failure.c_str()) + std::string("\n");
    return text;
}

// One line of a command for the list: the first line, with a mark when there are more.
QString CommandCell(const std::string& ACommand)
{
    // Only the text before the first line feed is kept, followed by the mark; e.g. "cd /tmp\nls"
    // shows as "cd /tmp" with the mark, and a command without a line feed is shown whole.
    const size_t lineEnd = ACommand.find('\n');
    return lineEnd == std::string::npos ? QFormat(ACommand)
                                        : QFormat(ACommand.substr(0, lineEnd)) + QString::fromUtf8(" \xE2\x80\xA6");
}

} // namespace

// The history file is found next to the settings file through HistoryFilePath. An accepted dialog
// with an empty command still returns false, so ARunAgain is written only when a command was
// chosen.
bool TfrmHistory::Show_(QWidget* AParent, TAppConfig& AConfig, THistoryRunAgain& ARunAgain)
{
    TfrmHistory frm(AParent, AConfig, HistoryFilePath(AConfig.FileName));
    if (UIExecDialog(frm) != QDialog::Accepted || frm.RunAgain().Command.empty())
        return false;
    ARunAgain = frm.RunAgain();
    return true;
}

// The filter row goes at the top, the button bar, status line and output pane at the bottom, and
// the list of runs as the client. The constructor ends with a first Refresh so the list is filled
// before the dialog shows.
TfrmHistory::TfrmHistory(QWidget* AParent, TAppConfig& AConfig, const std::string& APath)
    : QDialog(AParent), FConfig(AConfig), FDb(APath)
{
    setObjectName(UIName("frmHistory"));
    setWindowTitle(UIStr(SHistCaption));
    setFont(UIDefaultFont());
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    resize(UIPx(980), UIPx(660));
    setMinimumSize(UIPx(640), UIPx(440));

    QWidget* filter = UIPanelAlign(this, alTop, FilterHeight);
    QLabel* host = UILabel(filter, Gap, 14, 40, UIStr(SHistLblHost), false);
    EdHost = UIEdit(filter, Gap + 44, 10, 150, false);
    QLabel* command = UILabel(filter, 214, 14, 70, UIStr(SHistLblCommand), false);
    EdCommand = UIEdit(filter, 288, 10, 170, false);
    QLabel* text = UILabel(filter, 470, 14, 80, UIStr(SHistLblText), false);
    EdText = UIEdit(filter, 554, 10, 200, false);
    ChkFailed = new QCheckBox(UIStr(SHistChkFailed), filter);
    // The fields share the row's width, so "Failed only" stays whole down to the window's minimum.
    auto* row = new QHBoxLayout(filter);
    row->setContentsMargins(UIPx(Gap), UIPx(7), UIPx(Gap), UIPx(7));
    row->setSpacing(UIPx(4));
    // The three label and field pairs are laid out in a single loop, so each pair gets the same
    // spacing and stretch rules.
    const std::pair<QLabel*, QLineEdit*> pairs[] = {{host, EdHost}, {command, EdCommand}, {text, EdText}};
    for (const auto& [label, edit] : pairs) {
        // Spacing goes before every pair but the first, so the row starts right at its margin.
        if (edit != EdHost)
            row->addSpacing(UIPx(Gap));
        row->addWidget(label);
        // Stretch 4 for the text field against 3 for the others: e.g. 100 spare pixels are split
        // 30, 30 and 40.
        row->addWidget(edit, edit == EdText ? 4 : 3);
        // Keeps each field usable when the window is at its minimum width.
        edit->setMinimumWidth(UIPx(60));
    }
    row->addSpacing(UIPx(Gap));
    row->addWidget(ChkFailed);
    for (const auto& [label, edit] : pairs) {
        label->setBuddy(edit);
        edit->setClearButtonEnabled(true);
        // Each keystroke runs a new query, because DoFilter calls Refresh.
        connect(edit, &QLineEdit::textChanged, this, &TfrmHistory::DoFilter);
    }
    EdHost->setObjectName(UIName("EdHost"));
    EdCommand->setObjectName(UIName("EdCommand"));
    EdText->setObjectName(UIName("EdText"));
    EdText->setPlaceholderText(UIStr(SHistTextHint));
    ChkFailed->setObjectName(UIName("ChkFailed"));
    connect(ChkFailed, &QCheckBox::toggled, this, &TfrmHistory::DoFilter);

    QWidget* bar = UIPanelAlign(this, alBottom, BarHeight);
    BtnCompare = UIButton(bar, Gap, 8, 110, 32, UIStr(SHistBtnCompare), this, &TfrmHistory::DoCompare);
    BtnCompare->setObjectName(UIName("BtnCompare"));
    BtnRunAgain = UIButton(bar, Gap + 118, 8, 110, 32, UIStr(SHistBtnRunAgain), this, &TfrmHistory::DoRunAgain);
    BtnRunAgain->setObjectName(UIName("BtnRunAgain"));
    BtnOpenFleet = UIButton(bar, Gap + 236, 8, 130, 32, UIStr(SHistBtnOpenFleet), this, &TfrmHistory::DoOpenFleet);
    BtnOpenFleet->setObjectName(UIName("BtnOpenFleet"));
    BtnClear = UIButton(bar, Gap + 374, 8, 120, 32, UIStr(SHistBtnClear), this, &TfrmHistory::DoClear);
    BtnClear->setObjectName(UIName("BtnClear"));
    // Close rejects the dialog, so Show_ returns false.
    BtnClose = UIButton(bar, Gap + 502, 8, BtnW, 32, UIStr(SHistBtnClose), this, &TfrmHistory::reject);
    BtnClose->setObjectName(UIName("BtnClose"));
    // A line of its own above the buttons: the whole width to say how many runs there are or what went wrong.
    QWidget* statusLine = UIPanelAlign(this, alBottom, StatusHeight);
    // The 340 is only a starting width; SetStatus widens the label to the room left in the line.
    LblStatus = UILabel(statusLine, Gap, 2, 340, QString(), false);
    LblStatus->setObjectName(UIName("LblStatus"));

    // Starts at its full OutputHeight; resizeEvent shrinks it when the window is short.
    PnlOutput = UIPanelAlign(this, alBottom, OutputHeight);
    QWidget* out = PnlOutput;
    // The 100 by 100 size is only a start, because docking as alClient makes the memo fill
    // PnlOutput.
    MemOutput = UIMemo(out, 0, 0, 100, 100);
    MemOutput->setObjectName(UIName("MemOutput"));
    MemOutput->setReadOnly(true);
    MemOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemOutput->setFont(UIFixedFont());
    UIDock(MemOutput, alClient);

    LvRuns = UIListView(this);
    LvRuns->setObjectName(UIName("LvRuns"));
    // Several runs can be selected, which Compare needs, since it works on exactly two.
    LvRuns->setSelectionMode(QAbstractItemView::ExtendedSelection);
    UIAddColumn(LvRuns, UIStr(SHistColTime), 150);
    UIAddColumn(LvRuns, UIStr(SHistColHost), 150);
    UIAddColumn(LvRuns, UIStr(SHistColCommand), 420);
    UIAddColumn(LvRuns, UIStr(SHistColExit), 60);
    UIAddColumn(LvRuns, UIStr(SHistColDuration), 90);
    UIDock(LvRuns, alClient);
    connect(LvRuns, &QTreeWidget::itemSelectionChanged, this, &TfrmHistory::DoSelect);
    // The action belongs to LvRuns and is offered through its context menu, because the menu
    // policy below is set to list the widget's actions.
    auto* openShell = new QAction(UIStr(SMiOpenShell), LvRuns);
    openShell->setObjectName(UIName("MiOpenShell"));
    connect(openShell, &QAction::triggered, this, &TfrmHistory::DoOpenShell);
    LvRuns->addAction(openShell);
    LvRuns->setContextMenuPolicy(Qt::ActionsContextMenu);

    Refresh();
}

// Refresh drops the selection and the shown output, because the list is rebuilt from scratch.
void TfrmHistory::Refresh()
{
    THistoryFilter filter;
    filter.Host = EdHost->text().trimmed().toStdString();
    filter.Command = EdCommand->text().trimmed().toStdString();
    // Unlike host and command, the output text is passed untrimmed, so leading and trailing spaces
    // are part of the search.
    filter.Text = EdText->text().toStdString();
    filter.FailedOnly = ChkFailed->isChecked();
    std::vector<THistoryRun> runs;
    std::string error;
    // Both views are cleared before the query, so a failed query leaves an empty list, with the
    // error in the status line.
    LvRuns->clear();
    MemOutput->clear();
    // A missing history file is reported as an empty history, without calling Find.
    if (!FileExists(FDb.Path()))
        SetStatus(UIStr(SHistEmpty));
    else if (!FDb.Find(filter, runs, error))
        SetStatus(QFormat(error));
    else
        SetStatus(QFormat(StrFormat(runs.size() >= size_t(filter.Limit) ? SHistCountLimited : SHistCount,
                                    static_cast<int>(runs.size()))));
    // The rows are gathered first and added in a single addTopLevelItems call.
    QList<QTreeWidgetItem*> rows;
    for (const THistoryRun& run : runs) {
        auto* item = new QTreeWidgetItem;
        item->setText(rcTime,
                      QDateTime::fromMSecsSinceEpoch(run.StartMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // The profile name when the run has one, otherwise the host; the tooltip always gives
        // user@host:port.
        item->setText(rcHost, QFormat(run.Profile.empty() ? run.Host : run.Profile));
        item->setToolTip(rcHost, QFormat(run.User + "@" + run.Host + ":" + std::to_string(run.Port)));
        item->setText(rcCommand, CommandCell(run.Command));
        // A run that ended without its command's exit code shows the no-exit cell, and its failure
        // text becomes the tooltip.
        item->setText(rcExit, run.HasExit ? QString::number(run.ExitCode) : UIStr(SHistNoExitCell));
        if (!run.Failure.empty())
            item->setToolTip(rcExit, QFormat(run.Failure));
        // Milliseconds to seconds: a run from StartMs 1000 to EndMs 3500 passes 2.5 to
        // SHistDuration.
        item->setText(rcDuration,
                      QFormat(StrFormat(SHistDuration, static_cast<double>(run.EndMs - run.StartMs) / 1000.0)));
        // SelectedIds reads the run id from this cell, and UpdateButtons and DoOpenFleet read the
        // fleet id.
        item->setData(rcTime, Qt::UserRole, QVariant::fromValue<qlonglong>(run.Id));
        item->setData(rcTime, FleetIdRole, QVariant::fromValue<qlonglong>(run.FleetId));
        rows << item;
    }
    LvRuns->addTopLevelItems(rows);
    UpdateButtons();
}

// room is the dialog's width less the label's x and the right gap. The label takes the larger of
// that and its text's size hint, so a long message is never cut shorter than its text; e.g. a
// 980-pixel dialog, a label at x 8 and a gap of 8 give 964.
void TfrmHistory::SetStatus(const QString& AText)
{
    LblStatus->setText(AText);
    LblStatus->setToolTip(AText);
    // The label has the bar's room after the buttons, whatever its text was when it was made.
    const int room = width() - LblStatus->x() - UIPx(Gap);
    LblStatus->resize(std::max(room, LblStatus->sizeHint().width()), LblStatus->height());
}

// output is the height minus the three fixed rows and RunsMinHeight, clamped between
// OutputMinHeight and OutputHeight. E.g. with 116 pixels for the rows at scale 1, a 660-pixel
// dialog gives 404, which is clamped to 260. A 440-pixel dialog gives 184, so the list keeps its
// 140.
void TfrmHistory::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    // The output gives up room before the list of runs falls below a few rows.
    const int others = UIPx(FilterHeight + StatusHeight + BarHeight);
    const int output = std::clamp(height() - others - UIPx(RunsMinHeight), UIPx(OutputMinHeight), UIPx(OutputHeight));
    // The pane is docked again only when its height changes, so resizes that keep its height skip
    // the relayout.
    if (output != PnlOutput->height())
        UISetDockSize(PnlOutput, alBottom, output);
    // The status label's room depends on width(), so it is recomputed on every resize.
    SetStatus(LblStatus->text());
}

void TfrmHistory::DoFilter()
{
    Refresh();
}

// Walks the rows in list order, so the ids keep the list's order (newest first); DoCompare relies
// on this to tell the older run from the newer.
std::vector<int64_t> TfrmHistory::SelectedIds() const
{
    std::vector<int64_t> ids;
    for (int i = 0; i < LvRuns->topLevelItemCount(); ++i)
        if (LvRuns->topLevelItem(i)->isSelected())
            ids.push_back(LvRuns->topLevelItem(i)->data(rcTime, Qt::UserRole).toLongLong());
    return ids;
}

// On failure the error goes to the status line, and callers just return.
bool TfrmHistory::ReadRun(int64_t AId, THistoryRun& ARun)
{
    std::string error;
    if (FDb.Get(AId, ARun, error))
        return true;
    SetStatus(QFormat(error));
    return false;
}

// Compare needs exactly two runs, Run again exactly one, and Open fleet exactly one whose fleet id
// is not 0. Clear needs a row shown, so a filter that matches nothing disables it even when the
// history holds runs.
void TfrmHistory::UpdateButtons()
{
    const std::vector<int64_t> ids = SelectedIds();
    BtnCompare->setEnabled(ids.size() == 2);
    BtnRunAgain->setEnabled(ids.size() == 1);
    const QList<QTreeWidgetItem*> selected = LvRuns->selectedItems();
    BtnOpenFleet->setEnabled(selected.size() == 1 && selected.first()->data(rcTime, FleetIdRole).toLongLong() != 0);
    BtnClear->setEnabled(LvRuns->topLevelItemCount() > 0);
}

// The run is read again from the database for its output, because the list keeps only the summary.
// Any selection other than one run, or a failed read, leaves the output empty.
void TfrmHistory::DoSelect()
{
    UpdateButtons();
    const std::vector<int64_t> ids = SelectedIds();
    THistoryRun run;
    if (ids.size() != 1 || !ReadRun(ids.front(), run)) {
        MemOutput->clear();
        return;
    }
    MemOutput->setPlainText(QFormat(ShownOutput(run)));
}

void TfrmHistory::DoCompare()
{
    const std::vector<int64_t> ids = SelectedIds();
    // Checked again here, although the button is enabled only for two runs.
    if (ids.size() != 2) {
        UIShowInfo(this, UIStr(SHistCompareNeedsTwo));
        return;
    }
    // The list is newest first: the older run is the second.
    THistoryRun older, newer;
    // The older run is read first; if either read fails, the error stays in the status line and
    // the output is left as it was.
    if (!ReadRun(ids[1], older) || !ReadRun(ids[0], newer))
        return;
    const std::string header =
        StrFormat(SHistCompareHeader, static_cast<long long>(older.Id), static_cast<long long>(newer.Id));
    // The diff replaces the output pane's text until the selection changes again.
    MemOutput->setPlainText(QFormat(header + "\n" + DiffText(DiffLines(ShownOutput(older), ShownOutput(newer)))));
}

// Never on another server: a run whose profile is gone is not started on whichever profile is current.
void TfrmHistory::DoRunAgain()
{
    // A many-servers run goes through RunAgainFleet; a single run needs its own profile found by
    // FindRunProfile; otherwise the user is warned and nothing is chosen.
    const std::vector<int64_t> ids = SelectedIds();
    THistoryRun run;
    if (ids.size() != 1 || !ReadRun(ids.front(), run))
        return;
    THistoryRunAgain again;
    if (run.FleetId != 0) {
        if (!RunAgainFleet(run, again))
            return;
    } else if (const TSSHConnection* conn = FindRunProfile(FConfig, run)) {
        again.Command = run.Command;
        again.ProfileIds = {conn->Id};
    } else {
        UIShowWarning(this, QFormat(StrFormat(SHistRunAgainGone, run.Profile.c_str(), run.User.c_str(),
                                              run.Host.c_str(), run.Port)));
        return;
    }
    // FRunAgain is set only once a choice is complete, just before accepting.
    FRunAgain = std::move(again);
    accept();
}

bool TfrmHistory::RunAgainFleet(const THistoryRun& ARun, THistoryRunAgain& AOut)
{
    THistoryFleet fleet;
    std::vector<THistoryRun> runs;
    std::string error;
    // The whole many-servers run is read, with every one of its runs, because Run again goes to
    // all of its servers.
    if (!FDb.GetFleet(ARun.FleetId, fleet, runs, error)) {
        SetStatus(QFormat(error));
        return false;
    }
    AOut.Fleet = true;
    // The many-servers run's own command, not this run's.
    AOut.Command = fleet.Command;
    std::string gone;
    // Profiles that still exist are kept in the runs' order; the missing ones are joined for the
    // message, e.g. "a, b".
    for (const THistoryRun& run : runs)
        if (const TSSHConnection* conn = FindRunProfile(FConfig, run))
            AOut.ProfileIds.push_back(conn->Id);
        else
            gone += (gone.empty() ? "" : ", ") + run.Profile;
    // With no profile left there is nothing to run on, so the user is warned and no question is
    // asked.
    if (AOut.ProfileIds.empty()) {
        UIShowWarning(this, UIStr(SHistRunAgainAllGone));
        return false;
    }
    // Some profiles are gone: the user confirms running on fewer; AOut is already filled, but the
    // caller drops it on false.
    return gone.empty() || UIConfirm(this, QFormat(StrFormat(SHistRunAgainSomeGone, gone.c_str())), true);
}

void TfrmHistory::DoOpenFleet()
{
    const QList<QTreeWidgetItem*> selected = LvRuns->selectedItems();
    if (selected.size() != 1)
        return;
    // Read from the row itself, the same role UpdateButtons checks.
    const int64_t fleetId = selected.first()->data(rcTime, FleetIdRole).toLongLong();
    THistoryFleet fleet;
    std::vector<THistoryRun> runs;
    std::string error;
    if (fleetId == 0 || !FDb.GetFleet(fleetId, fleet, runs, error)) {
        SetStatus(QFormat(error));
        return;
    }
    // The stored many-servers run is shown again in its own window, from what the history kept.
    TfrmFleetRun::ShowStored(this, FConfig, fleet, runs);
}

void TfrmHistory::DoClear()
{
    // Asks first, with the same confirm helper that RunAgainFleet uses.
    if (!UIConfirm(this, UIStr(SHistAskClear), true))
        return;
    std::string error;
    // A failed clear is shown in an error box rather than the status line, and the list stays as
    // it was.
    if (!FDb.Clear(error)) {
        UIShowError(this, QFormat(error));
        return;
    }
    Refresh();
}

// On the run's own profile, found as Run again finds it; never on another of the same name.
void TfrmHistory::DoOpenShell()
{
    // Uses the same profile lookup as Run again, so a run whose profile is gone gets a warning
    // instead of a shell.
    const std::vector<int64_t> ids = SelectedIds();
    THistoryRun run;
    if (ids.size() != 1 || !ReadRun(ids.front(), run))
        return;
    const TSSHConnection* conn = FindRunProfile(FConfig, run);
    if (!conn) {
        UIShowWarning(this, QFormat(StrFormat(SHistShellGone, run.Profile.c_str(), run.User.c_str(), run.Host.c_str(),
                                              run.Port)));
        return;
    }
    UIOpenShell(this, FConfig, conn->Id);
}
