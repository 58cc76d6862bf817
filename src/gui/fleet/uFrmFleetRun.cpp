/*
 * Runs one command, or sends one file, on many checked SSH profiles at once through FRunner,
 * polled by FTimer. It shows each server's state, one server's output and, optionally, servers
 * grouped by the output they share. DoRun copies the checked profiles into FRunConns, asks for
 * missing secrets, starts the runner and opens a history record. Each DoTimer tick takes a
 * snapshot into FSnap, feeds the history, updates the table and groups, and asks about new host
 * keys, until the snapshot reports Finished. A stored run fills FStoredOutputs instead, and
 * OutputOf then reads from there.
 */
#include "gui/fleet/uFrmFleetRun.h"

#include "core/base/uAnsiText.h"
#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/fleet/uFleetResults.h"
#include "core/fleet/uPlaceholders.h"
#include "gui/fleet/uFrmFleetPasswords.h"
#include "gui/fleet/uFrmFleetTrust.h"
#include "gui/kit/uAnsiView.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uLayout.h"
#include "gui/kit/uOpenShell.h"
#include "gui/kit/uUI.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// The server tree keeps each profile's id here; a folder's row has none.
constexpr int IdRole = Qt::UserRole;
// Logical column of the run's table that names each server's folder; shown second, after the server's name.
constexpr int ColFolder = 6;

// Every std::string shown in this window passes through here and is read as UTF-8 by
// QString::fromStdString.
QString QFormat(const std::string& AText)
{
    return QString::fromStdString(AText);
}

void SetText(QTreeWidgetItem* AItem, int AColumn, const QString& AText)
{
    // Only changed cells are set: with many servers streaming, the table repaints what moved and no more.
    if (AItem->text(AColumn) != AText)
        AItem->setText(AColumn, AText);
}

// The first lines of an output on one line, enough to tell groups apart at a glance.
QString OutputPreview(const std::vector<std::string>& ALines)
{
    // At most four lines and 200 characters: five lines, or four that join to 230 characters,
    // become the first 200 characters plus " ...".
    constexpr size_t MaxLines = 4;
    constexpr qsizetype MaxChars = 200;
    QStringList shown;
    for (size_t i = 0; i < ALines.size() && i < MaxLines; ++i)
        shown << QString::fromStdString(StripAnsi(ALines[i]));
    QString text = shown.join(QStringLiteral(" | "));
    // The ellipsis also marks lines dropped after the fourth, even when the joined text is short.
    if (ALines.size() > MaxLines || text.size() > MaxChars)
        text = text.left(MaxChars) + QStringLiteral(" ...");
    return text;
}

} // namespace

// ---- The window

TfrmFleetRun::TfrmFleetRun(QWidget* AParent, TAppConfig& AConfig, const QString& ACommand)
    : QDialog(AParent), FConfig(AConfig), FHistoryWriter(HistoryFilePath(AConfig.FileName))
{
    setObjectName(UIName("frmFleetRun"));
    setWindowTitle(UIStr(SFleetCaption));
    setFont(UIDefaultFont());
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    resize(UIPx(1040), UIPx(700));
    setMinimumSize(UIPx(760), UIPx(520));

    PnlButtons = UIButtonBar(this);
    // The three buttons sit side by side, each BtnW wide, with Gap before each of them.
    BtnRun = UIButton(PnlButtons, Gap, 8, BtnW, 32, UIStr(SFleetBtnRun), this, &TfrmFleetRun::DoRun);
    BtnRun->setObjectName(UIName("BtnRun"));
    BtnRun->setDefault(true);
    BtnStop = UIButton(PnlButtons, Gap + BtnW + Gap, 8, BtnW, 32, UIStr(SFleetBtnStop), this, &TfrmFleetRun::DoStop);
    BtnStop->setObjectName(UIName("BtnStop"));
    BtnClose =
        UIButton(PnlButtons, Gap + 2 * (BtnW + Gap), 8, BtnW, 32, UIStr(SFleetBtnClose), this, &TfrmFleetRun::reject);
    BtnClose->setObjectName(UIName("BtnClose"));

    // The server list is docked on the left. The main panel takes the client area, and BuildTop
    // and BuildResults then fill PnlTop and the rest of it.
    BuildConns();
    auto* main = UIPanelAlign(this, alClient, 0);
    main->setObjectName(UIName("PnlMain"));
    PnlTop = UIPanelAlign(main, alTop, 190);
    PnlTop->setObjectName(UIName("PnlTop"));
    BuildTop();
    // Set only after BuildTop, which creates MemCommand.
    MemCommand->setPlainText(ACommand);
    // BuildResults finds the main panel as PnlTop's parent, so PnlTop must exist first.
    BuildResults();

    // DoTimer polls the runner. The timer is started only by DoRun, and it stops when the run
    // finishes, when the window closes, or when a tick finds no run.
    FTimer = new QTimer(this);
    FTimer->setObjectName(UIName("FTimer"));
    FTimer->setInterval(TimerIntervalMs);
    connect(FTimer, &QTimer::timeout, this, &TfrmFleetRun::DoTimer);

    // FillConns needs LstConns from BuildConns. UpdateButtons then sets the inputs for the idle
    // state.
    FillConns();
    UpdateButtons();
    // The tab order follows the layout: server list, mode, command or file fields, run options,
    // result controls, then the buttons.
    const QList<QWidget*> order = {
        EdConnFilter, LstConns,     BtnSelAll,  BtnSelNone,   RbModeCommand, RbModeFile,  MemCommand,   EdLocalFile,
        BtnBrowse,    EdRemotePath, EdFileMode, ChkOwnerOnly, EdParallel,    EdTimeLimit, ChkStopFirst, ChkFailuresOnly,
        ChkGroup,     BtnExport,    LvResults,  LvGroups,     MemHostOut,    BtnRun,      BtnStop,      BtnClose};
    // Links each widget to the next: 24 entries make 23 links.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    EdConnFilter->setFocus();
}

// Stops any run still going when the window is destroyed, as it is when Run, ShowStored or
// RunAgain return.
TfrmFleetRun::~TfrmFleetRun()
{
    FRunner.Stop();
}

// Modal: the window lives on the stack for as long as UIExecDialog runs.
void TfrmFleetRun::Run(QWidget* AParent, TAppConfig& AConfig, const QString& ACommand)
{
    TfrmFleetRun frm(AParent, AConfig, ACommand);
    UIExecDialog(frm);
}

// Shows a run from the history. LoadStored fills the table and outputs from ARuns, and the form is
// left set up to run the same text again.
void TfrmFleetRun::ShowStored(QWidget* AParent, TAppConfig& AConfig, const THistoryFleet& AFleet,
                              const std::vector<THistoryRun>& ARuns)
{
    TfrmFleetRun frm(AParent, AConfig, QFormat(AFleet.Command));
    frm.LoadStored(AFleet, ARuns);
    UIExecDialog(frm);
}

// Prepares a new run with the old text and the servers in AIds checked. Nothing starts until Run
// is pressed, and ids no longer listed are simply not matched by CheckConns.
void TfrmFleetRun::RunAgain(QWidget* AParent, TAppConfig& AConfig, const std::string& ACommand,
                            const std::vector<std::string>& AIds)
{
    TfrmFleetRun frm(AParent, AConfig, QString());
    frm.SetRunText(ACommand);
    frm.CheckConns(AIds);
    UIExecDialog(frm);
}

void TfrmFleetRun::SetRunText(const std::string& AText)
{
    MemCommand->setPlainText(QFormat(AText));
    // A file sent to the servers comes back as the form that sent it, so Run sends it again rather than running
    // its name as a command.
    const std::string put = "put ", arrow = " -> ";
    // Recognised only as "put LOCAL -> REMOTE" with no "; " anywhere. For example, "put /tmp/a.sh
    // -> /opt/a.sh" puts /tmp/a.sh and /opt/a.sh in the file fields. Text holding "; " stays in
    // the command box alone.
    if (const size_t at = AText.find(arrow);
        AText.rfind(put, 0) == 0 && at != std::string::npos && AText.find("; ") == std::string::npos) {
        EdLocalFile->setText(QFormat(AText.substr(put.size(), at - put.size())));
        EdRemotePath->setText(QFormat(AText.substr(at + arrow.size())));
        RbModeFile->setChecked(true);
    }
}

void TfrmFleetRun::LoadStored(const THistoryFleet& AFleet, const std::vector<THistoryRun>& ARuns)
{
    FRunCommand = AFleet.Command;
    SetRunText(AFleet.Command);
    // A fresh snapshot holding the records' hosts and marked Finished. FRunning stays false, so
    // Export is offered and Run starts a new run.
    FSnap = TFleetSnapshot();
    FSnap.Hosts = FleetHostsOf(ARuns);
    FSnap.Finished = true;
    FStoredOutputs.clear();
    std::vector<std::string> ids;
    std::vector<const TSSHConnection*> stored;
    for (const THistoryRun& run : ARuns) {
        std::vector<std::string>& lines = FStoredOutputs.emplace_back();
        // Only text ended by '\n' becomes a line: "a\nb\n" gives two lines.
        size_t start = 0;
        for (size_t end; (end = run.Output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.emplace_back(TerminalLine(std::string_view(run.Output).substr(start, end - start)));
        // Matches the record to a current profile. When none is found the pointer is null: the row
        // keeps the record's name, gets no folder and its server is not checked.
        const TSSHConnection* conn = FindRunProfile(FConfig, run);
        stored.push_back(conn);
        if (conn)
            ids.push_back(conn->Id);
    }
    // Checks the matched servers in the left list, as RunAgain does.
    CheckConns(ids);
    LvResults->clear();
    QList<QTreeWidgetItem*> rows;
    for (size_t i = 0; i < FSnap.Hosts.size(); ++i) {
        const TSSHConnection* conn = stored[i];
        // A profile still present is named as it is now and shows its folder path.
        auto* row = new QTreeWidgetItem(QStringList{QFormat(conn ? conn->Name : FSnap.Hosts[i].Name)});
        row->setText(ColFolder, conn ? QFormat(FFolders->PathOf(conn->GroupId)) : QString());
        rows << row;
    }
    LvResults->addTopLevelItems(rows);
    UpdateRows();
    LblSummary->setText(QFormat(FleetSummary(FSnap.Hosts)));
    // SIZE_MAX never equals a count of ended hosts, so the next RefreshGroups rebuilds instead of
    // returning early. DoRun, DoFailuresOnly and DoGroupToggle reset it for the same reason.
    FGroupedDone = SIZE_MAX;
    if (ChkGroup->isChecked())
        RefreshGroups();
    UpdateButtons();
}

// A stored run answers from FStoredOutputs, where an index out of range gives no lines. Otherwise
// the live runner's kept lines for AHost are returned.
std::vector<std::string> TfrmFleetRun::OutputOf(int32_t AHost) const
{
    if (!FStoredOutputs.empty())
        return AHost >= 0 && static_cast<size_t>(AHost) < FStoredOutputs.size() ? FStoredOutputs[AHost]
                                                                                : std::vector<std::string>();
    return FRunner.HostOutput(AHost);
}

// Finish turns what was collected into records and FHistory is reset, so a second call for the
// same run does nothing.
void TfrmFleetRun::RecordRun()
{
    if (!FHistory)
        return;
    THistoryFleet fleet;
    std::vector<THistoryRun> runs;
    FHistory->Finish(FSnap, HistoryNowMs(), fleet, runs);
    FHistory.reset();
    // The cast comes before the multiplication, so the byte cap is computed in 64 bits: 50 MB
    // gives 52,428,800, and 4096 MB, which would overflow an int, still fits.
    FHistoryWriter.SubmitFleet(std::move(fleet), std::move(runs), FConfig.HistoryDays,
                               int64_t(FConfig.HistoryMB) * 1024 * 1024);
}

// Left panel: the filter box on top, All and None at the bottom, and the checkable server tree
// filling the middle, 260 units wide.
void TfrmFleetRun::BuildConns()
{
    PnlConns = UIPanelAlign(this, alLeft, 0);
    PnlConns->setObjectName(UIName("PnlConns"));
    UISetDockSize(PnlConns, alLeft, UIPx(260));

    QWidget* head = UIPanelAlign(PnlConns, alTop, 68);
    QLabel* label = UILabel(head, Gap, 6, 200, UIStr(SFleetLblConns), true);
    EdConnFilter = UIEdit(head, Gap, 32, 244, false);
    EdConnFilter->setObjectName(UIName("EdConnFilter"));
    EdConnFilter->setPlaceholderText(UIStr(SFleetConnFilterHint));
    EdConnFilter->setClearButtonEnabled(true);
    label->setBuddy(EdConnFilter);
    // Every keystroke filters the list again.
    connect(EdConnFilter, &QLineEdit::textChanged, this, &TfrmFleetRun::DoConnFilterChange);

    QWidget* foot = UIPanelAlign(PnlConns, alBottom, 44);
    BtnSelAll = UIButton(foot, Gap, 6, 100, 30, UIStr(SFleetBtnSelAll), this, &TfrmFleetRun::DoSelectAll);
    BtnSelAll->setObjectName(UIName("BtnSelAll"));
    BtnSelNone = UIButton(foot, Gap + 108, 6, 100, 30, UIStr(SFleetBtnSelNone), this, &TfrmFleetRun::DoSelectNone);
    BtnSelNone->setObjectName(UIName("BtnSelNone"));

    LstConns = new QTreeWidget(PnlConns);
    LstConns->setObjectName(UIName("LstConns"));
    LstConns->setHeaderHidden(true);
    LstConns->setColumnCount(1);
    LstConns->setUniformRowHeights(true);
    UIDock(LstConns, alClient);
}

void TfrmFleetRun::BuildTop()
{
    // Two radio buttons choose between the command page and the file page. Only the file button's
    // toggle is connected; it fires in both directions, also when the command button takes the
    // check back.
    QWidget* modes = UIPanelAlign(PnlTop, alTop, 32);
    modes->setObjectName(UIName("PnlModes"));
    RbModeCommand = new QRadioButton(UIStr(SFleetModeCommand), modes);
    RbModeCommand->setObjectName(UIName("RbModeCommand"));
    RbModeCommand->move(UIPx(Margin), UIPx(8));
    RbModeCommand->adjustSize();
    RbModeCommand->setChecked(true);
    RbModeFile = new QRadioButton(UIStr(SFleetModeFile), modes);
    RbModeFile->setObjectName(UIName("RbModeFile"));
    // Placed 24 units right of the first button's real width, which adjustSize has already set.
    RbModeFile->move(RbModeCommand->x() + RbModeCommand->width() + UIPx(24), UIPx(8));
    RbModeFile->adjustSize();
    connect(RbModeFile, &QRadioButton::toggled, this, &TfrmFleetRun::DoModeChange);

    QWidget* row = UIPanelAlign(PnlTop, alBottom, 44);
    row->setObjectName(UIName("PnlOptions"));
    // Each spin box gets a caption from ALeft up to ABoxLeft and an 80-unit box at ABoxLeft, in
    // the options row at the bottom of PnlTop.
    auto spin = [&](const char* AName, const char* ACaption, int ALeft, int ABoxLeft, int AMin, int AMax, int AValue) {
        QLabel* caption = UILabel(row, ALeft, 12, ABoxLeft - ALeft, UIStr(ACaption), false);
        auto* box = new QSpinBox(row);
        box->setObjectName(UIName(AName));
        box->setRange(AMin, AMax);
        box->setValue(AValue);
        box->setGeometry(UIPx(ABoxLeft), UIPx(7), UIPx(80), UIPx(30));
        caption->setBuddy(box);
        return box;
    };
    EdParallel = spin("EdParallel", SFleetLblParallel, Margin, 84, 1, FleetWinMaxParallel, DefaultFleetParallel);
    // From 0 to 86400 seconds. At 0 the box shows the no-limit text, and DoRun passes 0 ms.
    EdTimeLimit = spin("EdTimeLimit", SFleetLblTimeLimit, 190, 376, 0, 86400, 0);
    EdTimeLimit->setSpecialValueText(UIStr(SFleetNoLimit));
    ChkStopFirst = new QCheckBox(UIStr(SFleetChkStopFirst), row);
    ChkStopFirst->setObjectName(UIName("ChkStopFirst"));
    ChkStopFirst->move(UIPx(480), UIPx(12));
    ChkStopFirst->adjustSize();

    // PgMode fills PnlTop between the mode row and the options row. The command page is added
    // first and the file page second.
    PgMode = new QStackedWidget(PnlTop);
    PgMode->setObjectName(UIName("PgMode"));
    UIDock(PgMode, alClient);
    auto* commandPage = new QWidget(PgMode);
    commandPage->setObjectName(UIName("PnlCommand"));
    QLabel* label = UILabel(commandPage, Margin, 0, 200, UIStr(SFleetLblCommand), false);
    label->setContentsMargins(UIPx(Margin), UIPx(2), 0, 0);
    label->resize(label->width() + UIPx(Margin), UIPx(24));
    UIDock(label, alTop);
    MemCommand = new QPlainTextEdit(commandPage);
    MemCommand->setObjectName(UIName("MemCommand"));
    MemCommand->setFont(UIFixedFont());
    // Tab leaves the editor instead of typing a tab, so the tab order set in the constructor works
    // here too.
    MemCommand->setTabChangesFocus(true);
    label->setBuddy(MemCommand);
    UIDock(MemCommand, alClient);
    PgMode->addWidget(commandPage);
    BuildFilePage();
}

void TfrmFleetRun::BuildFilePage()
{
    PnlFile = new QWidget(PgMode);
    PnlFile->setObjectName(UIName("PnlFile"));
    // Captions run from Margin to 150 and fields start at 150. The three rows sit at 4, 40 and 76,
    // each caption 4 lower than its field.
    constexpr int EditLeft = 150;
    QLabel* local = UILabel(PnlFile, Margin, 8, EditLeft - Margin, UIStr(SFleetLblLocalFile), false);
    EdLocalFile = UIEdit(PnlFile, EditLeft, 4, 520, false);
    EdLocalFile->setObjectName(UIName("EdLocalFile"));
    local->setBuddy(EdLocalFile);
    BtnBrowse =
        UIButton(PnlFile, EditLeft + 528, 3, 110, 30, UIStr(SFleetBtnBrowse), this, &TfrmFleetRun::DoBrowseLocal);
    BtnBrowse->setObjectName(UIName("BtnBrowse"));
    QLabel* remote = UILabel(PnlFile, Margin, 44, EditLeft - Margin, UIStr(SFleetLblRemotePath), false);
    EdRemotePath = UIEdit(PnlFile, EditLeft, 40, 520, false);
    EdRemotePath->setObjectName(UIName("EdRemotePath"));
    EdRemotePath->setPlaceholderText(UIStr(SFleetRemotePathHint));
    remote->setBuddy(EdRemotePath);
    QLabel* mode = UILabel(PnlFile, Margin, 80, EditLeft - Margin, UIStr(SFleetLblMode), false);
    EdFileMode = UIEdit(PnlFile, EditLeft, 76, 110, false);
    EdFileMode->setObjectName(UIName("EdFileMode"));
    EdFileMode->setPlaceholderText(UIStr(SFleetModeHint));
    mode->setBuddy(EdFileMode);
    ChkOwnerOnly = new QCheckBox(UIStr(SFleetChkOwnerOnly), PnlFile);
    ChkOwnerOnly->setObjectName(UIName("ChkOwnerOnly"));
    ChkOwnerOnly->move(UIPx(EditLeft + 128), UIPx(80));
    ChkOwnerOnly->adjustSize();
    PgMode->addWidget(PnlFile);
}

bool TfrmFleetRun::SendingFile() const
{
    return RbModeFile->isChecked();
}

// The command page is MemCommand's parent, the page built in BuildTop.
void TfrmFleetRun::DoModeChange()
{
    PgMode->setCurrentWidget(SendingFile() ? PnlFile : MemCommand->parentWidget());
}

// The dialog starts from the path already typed. A cancelled or empty choice leaves the field as
// it was.
void TfrmFleetRun::DoBrowseLocal()
{
    QString file = EdLocalFile->text();
    if (UIOpenFileName(this, UIStr(SFleetSendCaption), UIStr(SDlgAllFiles), file) && !file.isEmpty())
        EdLocalFile->setText(file);
}

// Fills ATransfer from the file form. The first failing check is shown as a warning and false is
// returned, so nothing is sent.
bool TfrmFleetRun::FileToSend(TFleetTransfer& ATransfer)
{
    ATransfer = TFleetTransfer();
    ATransfer.Kind = ftPut;
    ATransfer.Local = EdLocalFile->text().toStdString();
    ATransfer.Remote = TrimControl(EdRemotePath->text()).toStdString();
    const std::string modeText = TrimControl(EdFileMode->text()).toStdString();
    std::string error;
    struct stat st
    {
    };
    char* end = nullptr;
    // The mode is read as octal, and an empty field gives -1. For example, "644" parses to 0644.
    // "9" has no octal digit, so end stays on it and the mode is rejected. "-1" and "10000" fall
    // outside 0 to 07777.
    const long mode = modeText.empty() ? -1 : std::strtol(modeText.c_str(), &end, 8);
    // The checks run in order and stop at the first problem: local path given, stat succeeds, a
    // regular file, remote path given, placeholders valid, mode valid. CheckPlaceholders writes
    // its own message, hence its empty branch.
    if (ATransfer.Local.empty())
        error = SFleetNoLocalFile;
    else if (::stat(ATransfer.Local.c_str(), &st) != 0)
        error = StrFormat(SXferLocalCannotRead, ATransfer.Local.c_str(), std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        error = StrFormat(SXferLocalNotRegular, ATransfer.Local.c_str());
    else if (ATransfer.Remote.empty())
        error = SFleetNoRemotePath;
    else if (!CheckPlaceholders(ATransfer.Remote, error)) {
    } else if (!modeText.empty() && (*end != '\0' || mode < 0 || mode > 07777))
        error = StrFormat(SFleetBadMode, modeText.c_str());
    if (!error.empty()) {
        UIShowWarning(this, QFormat(error));
        return false;
    }
    // Without Owner only, the parsed value is stored as it is, -1 for an empty field. With it,
    // 0755 becomes 0700, and with no mode typed a 0644 local file is sent as 0600.
    ATransfer.Mode = static_cast<int32_t>(mode);
    // Owner only: whatever mode the file gets, group and others get no access to it.
    if (ChkOwnerOnly->isChecked())
        ATransfer.Mode = (mode >= 0 ? ATransfer.Mode : static_cast<int32_t>(st.st_mode & 07777)) & ~077;
    return true;
}

void TfrmFleetRun::BuildResults()
{
    // PnlMain is PnlTop's parent. The results bar, the output pane and the page stack all dock
    // into it.
    QWidget* main = PnlTop->parentWidget();

    PnlResultsBar = UIPanelAlign(main, alTop, 68);
    PnlResultsBar->setObjectName(UIName("PnlResultsBar"));
    LblSummary = UILabel(PnlResultsBar, Margin, 6, 700, QString(), true);
    LblSummary->setObjectName(UIName("LblSummary"));
    ChkFailuresOnly = new QCheckBox(UIStr(SFleetChkFailuresOnly), PnlResultsBar);
    ChkFailuresOnly->setObjectName(UIName("ChkFailuresOnly"));
    ChkFailuresOnly->move(UIPx(Margin), UIPx(38));
    ChkFailuresOnly->adjustSize();
    connect(ChkFailuresOnly, &QCheckBox::toggled, this, &TfrmFleetRun::DoFailuresOnly);
    ChkGroup = new QCheckBox(UIStr(SFleetChkGroup), PnlResultsBar);
    ChkGroup->setObjectName(UIName("ChkGroup"));
    ChkGroup->move(ChkFailuresOnly->x() + ChkFailuresOnly->width() + UIPx(20), UIPx(38));
    ChkGroup->adjustSize();
    connect(ChkGroup, &QCheckBox::toggled, this, &TfrmFleetRun::DoGroupToggle);
    // Created at x 0 and then moved once ChkGroup's width is known, so it follows the two check
    // boxes.
    BtnExport = UIButton(PnlResultsBar, 0, 34, 110, 30, UIStr(SFleetBtnExport), this, &TfrmFleetRun::DoExport);
    BtnExport->setObjectName(UIName("BtnExport"));
    BtnExport->move(ChkGroup->x() + ChkGroup->width() + UIPx(20), UIPx(34));

    // The output pane starts 200 high; resizeEvent shrinks it to as little as 100.
    PnlHostOut = UIPanelAlign(main, alBottom, 200);
    PnlHostOut->setObjectName(UIName("PnlHostOut"));
    QLabel* outLabel = UILabel(PnlHostOut, Margin, 0, 300, UIStr(SFleetLblHostOut), false);
    outLabel->setContentsMargins(UIPx(Margin), UIPx(4), 0, 0);
    outLabel->resize(outLabel->width() + UIPx(Margin), UIPx(26));
    UIDock(outLabel, alTop);
    MemHostOut = new QPlainTextEdit(PnlHostOut);
    MemHostOut->setObjectName(UIName("MemHostOut"));
    MemHostOut->setReadOnly(true);
    MemHostOut->setUndoRedoEnabled(false);
    MemHostOut->setFont(UIFixedFont());
    MemHostOut->setLineWrapMode(QPlainTextEdit::NoWrap);
    UIDock(MemHostOut, alClient);

    // PgResults switches between the flat table and the grouped tree, as ChkGroup chooses.
    PgResults = new QStackedWidget(main);
    PgResults->setObjectName(UIName("PgResults"));
    UIDock(PgResults, alClient);

    LvResults = UIListView(PgResults);
    LvResults->setObjectName(UIName("LvResults"));
    // Columns 0 to 6 are server, state, exit code, time, lines, message and folder. UpdateRows
    // writes columns 1 to 5 by these numbers.
    UIAddColumn(LvResults, UIStr(SFleetColServer), 200);
    UIAddColumn(LvResults, UIStr(SFleetColState), 110);
    UIAddColumn(LvResults, UIStr(SFleetColExit), 80);
    UIAddColumn(LvResults, UIStr(SFleetColTime), 80);
    UIAddColumn(LvResults, UIStr(SFleetColLines), 70);
    UIAddColumn(LvResults, UIStr(SFleetColMessage), 200);
    UIAddColumn(LvResults, UIStr(SFleetColFolder), 140);
    // Added last so the other columns keep their numbers; shown beside the server's name.
    LvResults->header()->moveSection(ColFolder, 1);
    LvResults->header()->setStretchLastSection(true);
    connect(LvResults, &QTreeWidget::itemSelectionChanged, this, &TfrmFleetRun::DoResultSelect);
    // Open shell is offered on the table's context menu; DoOpenShell acts on a single selected
    // row.
    auto* openShell = new QAction(UIStr(SMiOpenShell), LvResults);
    openShell->setObjectName(UIName("MiOpenShell"));
    connect(openShell, &QAction::triggered, this, &TfrmFleetRun::DoOpenShell);
    LvResults->addAction(openShell);
    LvResults->setContextMenuPolicy(Qt::ActionsContextMenu);
    PgResults->addWidget(LvResults);

    // Groups tree: one top row per group, with its servers as children. Each row keeps a host
    // index in Qt::UserRole for DoGroupSelect.
    LvGroups = UIListView(PgResults);
    LvGroups->setObjectName(UIName("LvGroups"));
    LvGroups->setRootIsDecorated(true);
    LvGroups->setItemsExpandable(true);
    UIAddColumn(LvGroups, UIStr(SFleetColGroup), 220);
    UIAddColumn(LvGroups, UIStr(SFleetColExit), 80);
    UIAddColumn(LvGroups, UIStr(SFleetColOutput), 300);
    LvGroups->header()->setStretchLastSection(true);
    connect(LvGroups, &QTreeWidget::itemSelectionChanged, this, &TfrmFleetRun::DoGroupSelect);
    PgResults->addWidget(LvGroups);
}

// ---- Servers to run on

std::string TfrmFleetRun::ProfilePathOf(const TSSHConnection& AConn) const
{
    // Falls back to the plain name before FillConns has built FFolders.
    return FFolders ? FFolders->ProfilePath(AConn) : AConn.Name;
}

// Rebuilds the server tree from FConfig. It also rebuilds FConnItems, FFolderItems and FItemOfId,
// which the other methods walk.
void TfrmFleetRun::FillConns()
{
    LstConns->clear();
    FConnItems.clear();
    FFolderItems.clear();
    FItemOfId.clear();
    // A new folder index each time, used for folder paths, effective addresses and filtering.
    FFolders = std::make_unique<TFolderIndex>(FConfig);
    // Only folders that hold a server somewhere below them are listed: an empty folder is nothing to run on.
    std::unordered_map<std::string, bool> used;
    for (int i = 0; i < FConfig.GetConnectionCount(); ++i) {
        std::string id = FConfig.GetConnection(i)->GroupId;
        // A listed folder has a path, so its chain ends at the top level.
        while (!id.empty() && !FFolders->PathOf(id).empty() && !used[id]) {
            // Walks up from each server's folder, marking every ancestor. It stops at the top, at
            // a folder with no path, or at one already marked, so shared ancestors are walked
            // once.
            used[id] = true;
            const TGroup* g = FConfig.FindGroup(id);
            id = g ? g->ParentId : std::string();
        }
    }
    QList<QTreeWidgetItem*> top;
    std::unordered_map<std::string, QTreeWidgetItem*> folderItems;
    // A folder's row, made after its parent's so FFolderItems lists parents first.
    auto folderItem = [&](const std::string& AId, auto& ASelf) -> QTreeWidgetItem* {
        // An empty id, or one without a path, means the top level; the caller then adds the row to
        // top.
        if (AId.empty() || FFolders->PathOf(AId).empty())
            return nullptr;
        // Each folder row is made once; later calls return the same row.
        if (auto it = folderItems.find(AId); it != folderItems.end())
            return it->second;
        const TGroup* g = FConfig.FindGroup(AId);
        // The recursion makes the parent's row first, so a folder three levels down creates its
        // two ancestors before itself.
        QTreeWidgetItem* parent = ASelf(g->ParentId, ASelf);
        auto* item = new QTreeWidgetItem(QStringList{QFormat(g->Name)});
        // Folders are not selectable and are checked as a tristate of their children: ticking one
        // ticks every server under it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        item->setCheckState(0, Qt::Unchecked);
        if (parent)
            parent->addChild(item);
        else
            top << item;
        folderItems.emplace(AId, item);
        FFolderItems.push_back(item);
        return item;
    };
    // Folder rows are made in configuration order, skipping folders with no server below them.
    for (int i = 0; i < FConfig.GetGroupCount(); ++i)
        if (used.count(FConfig.GetGroup(i)->Id))
            (void)folderItem(FConfig.GetGroup(i)->Id, folderItem);
    for (int i = 0; i < FConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = FConfig.GetConnection(i);
        // A server whose folder has no path is placed at the top level.
        QTreeWidgetItem* parent = folderItem(conn->GroupId, folderItem);
        // The address the run connects to: the folder's user and port where the profile sets none.
        const std::string text = parent ? FFolders->Effective(*conn).Display() : conn->Display();
        auto* item = new QTreeWidgetItem(QStringList{QFormat(text)});
        // Servers are checkable but not tristate. Their id in IdRole is what marks a row as a
        // server when the tree is walked below.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, IdRole, QFormat(conn->Id));
        if (parent)
            parent->addChild(item);
        else
            top << item;
        // FItemOfId lets ConnItem find a server's row by id without walking the tree.
        FItemOfId.emplace(conn->Id, item);
    }
    LstConns->addTopLevelItems(top);
    // Tree order, which is the order a run lists its servers in.
    for (QTreeWidgetItemIterator it(LstConns); *it; ++it)
        if (!(*it)->data(0, IdRole).toString().isEmpty())
            FConnItems.push_back(*it);
    LstConns->expandAll();
}

// Returns nullptr for an id that is not in the list.
QTreeWidgetItem* TfrmFleetRun::ConnItem(const std::string& AId) const
{
    auto it = FItemOfId.find(AId);
    return it == FItemOfId.end() ? nullptr : it->second;
}

// The id of every listed server, in tree order, checked or not.
std::vector<std::string> TfrmFleetRun::ConnIds() const
{
    std::vector<std::string> ids;
    for (const QTreeWidgetItem* item : FConnItems)
        ids.push_back(item->data(0, IdRole).toString().toStdString());
    return ids;
}

// Each server's check is set from whether its id is in AIds, so servers not named are unchecked.
// Folder checks follow through the tristate.
void TfrmFleetRun::CheckConns(const std::vector<std::string>& AIds)
{
    for (QTreeWidgetItem* item : FConnItems) {
        const std::string id = item->data(0, IdRole).toString().toStdString();
        const bool checked = std::find(AIds.begin(), AIds.end(), id) != AIds.end();
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

// The same terms as the main window's find box: words, tag:WORD and folder:PATH.
void TfrmFleetRun::DoConnFilterChange()
{
    const TProfileQuery query(TrimControl(EdConnFilter->text()).toStdString());
    // Rows that FindProfiles matches are collected first. Each server row's hidden state is then
    // set only where it changes.
    std::unordered_map<const QTreeWidgetItem*, bool> shown;
    for (int i : FindProfiles(FConfig, *FFolders, query))
        if (const QTreeWidgetItem* item = ConnItem(FConfig.GetConnection(i)->Id))
            shown[item] = true;
    for (QTreeWidgetItem* item : FConnItems) {
        const bool hidden = !shown.count(item);
        if (item->isHidden() != hidden)
            item->setHidden(hidden);
    }
    // Children before their parents: a folder shows while anything under it does.
    for (auto it = FFolderItems.rbegin(); it != FFolderItems.rend(); ++it) {
        // FFolderItems lists parents before children, so walking it backwards settles a child
        // folder before its parent looks at it. A parent whose only child is a folder holding one
        // visible server therefore stays shown.
        bool any = false;
        for (int k = 0; k < (*it)->childCount() && !any; ++k)
            any = !(*it)->child(k)->isHidden();
        if ((*it)->isHidden() == any)
            (*it)->setHidden(!any);
    }
    // With a query, every folder is opened so each match is visible. Clearing the query leaves the
    // folders as they are.
    if (!query.Empty())
        LstConns->expandAll();
}

// All and None act on the servers the filter shows, so "web" and All checks every web server.
void TfrmFleetRun::DoSelectAll()
{
    // Hidden rows keep their checks, so ticks made under an earlier filter stay.
    for (QTreeWidgetItem* item : FConnItems)
        if (!item->isHidden())
            item->setCheckState(0, Qt::Checked);
}

void TfrmFleetRun::DoSelectNone()
{
    for (QTreeWidgetItem* item : FConnItems)
        if (!item->isHidden())
            item->setCheckState(0, Qt::Unchecked);
}

// ---- The run

void TfrmFleetRun::DoRun()
{
    // Ignored while a run is going; the Run button is disabled then as well.
    if (FRunning)
        return;
    const std::string command = TrimControl(MemCommand->toPlainText()).toStdString();
    std::vector<TSSHConnection> conns;
    // Only checked server rows count, and a row whose profile can no longer be found is left out.
    // Each chosen profile is assigned into a separate TSSHConnection that the run uses.
    for (const QTreeWidgetItem* item : FConnItems) {
        if (item->checkState(0) != Qt::Checked)
            continue;
        if (const TSSHConnection* conn = FConfig.FindConnection(item->data(0, IdRole).toString().toStdString())) {
            conns.emplace_back();
            conns.back().Assign(conn);
        }
    }
    std::string error;
    const bool sending = SendingFile();
    // For a file run the command box is not checked; FileToSend checks the file form below.
    if (conns.empty())
        error = SFleetNoHosts;
    else if (sending) {
    } else if (command.empty())
        error = SSshCommandEmpty;
    else
        (void)CheckPlaceholders(command, error);
    if (!error.empty()) {
        UIShowWarning(this, QFormat(error));
        return;
    }
    // One transfer for a file run, none for a command.
    std::vector<TFleetTransfer> transfers(sending ? 1 : 0);
    if (sending && !FileToSend(transfers[0]))
        return;
    // A file run is named as orvanel-run names it, in the history and the export.
    const std::string runText = sending ? FleetTransfersText(transfers) : command;

    FRunConns = std::move(conns);
    // Secrets are typed into FRunConns before the pointers in hosts are taken, so the profiles
    // handed to the runner hold them.
    AskPasswords();
    std::vector<const TSSHConnection*> hosts;
    for (const auto& c : FRunConns)
        hosts.push_back(&c);
    TFleetOptions options;
    options.Parallel = EdParallel->value();
    // Seconds to milliseconds; 0 (no limit) stays 0.
    options.HostTimeLimitMs = EdTimeLimit->value() * 1000;
    options.StopOnFirstFailure = ChkStopFirst->isChecked();
    options.Profiles = &FConfig;
    const bool started = sending ? FRunner.StartTransfers(hosts, transfers, options, error)
                                 : FRunner.Start(hosts, command, options, error);
    // When the runner does not start, the previous results, command and history state are kept.
    if (!started) {
        UIShowError(this, QFormat(error));
        return;
    }

    FRunCommand = runText;
    FStoredOutputs.clear();
    FHistory.reset();
    FHistoryNote.clear();
    // History is kept only when it is on and the writer passes its check. A failed check does not
    // stop the run; it is noted under the summary instead.
    if (std::string historyError; FConfig.HistoryOn()) {
        if (FHistoryWriter.Check(historyError))
            FHistory =
                std::make_unique<TFleetHistory>(hosts, runText, HistoryNowMs(), DefaultHistoryOutputCap, &FConfig);
        else
            FHistoryNote = QFormat(StrFormat(SRunHistorySkipped, historyError.c_str()));
    }
    // State for this run: no host asked about its key yet, no gathering wait, no host's output
    // shown, groups to rebuild.
    FAskedTrust.clear();
    FFirstParkedMs = -1;
    FShownHost = -1;
    FGroupedDone = SIZE_MAX;
    MemHostOut->clear();
    LvGroups->clear();
    LvResults->clear();
    QList<QTreeWidgetItem*> rows;
    // Row i stands for FRunConns[i] and FSnap.Hosts[i]. UpdateRows, DoOpenShell, AskTrust and
    // KeepTrust all rely on that match of indexes.
    for (const auto& c : FRunConns) {
        auto* row = new QTreeWidgetItem(QStringList{QFormat(c.Name)});
        row->setText(ColFolder, QFormat(FFolders->PathOf(c.GroupId)));
        rows << row;
    }
    LvResults->addTopLevelItems(rows);
    FRunning = true;
    UpdateButtons();
    FTimer->start();
    // The first poll comes at once instead of after one interval.
    DoTimer();
}

void TfrmFleetRun::AskPasswords()
{
    // missing holds indexes into FRunConns, and names holds the dialog's rows in the same order,
    // so row k fills FRunConns[missing[k]].
    std::vector<size_t> missing;
    std::vector<QString> names;
    for (size_t i = 0; i < FRunConns.size(); ++i) {
        const TSSHConnection& c = FRunConns[i];
        // The runner's rule for a secret it cannot use: the window asks before the run instead.
        if (FleetMissingSecret(c)) {
            missing.push_back(i);
            // For key authentication the row asks for the passphrase; otherwise it asks for the
            // password.
            names.push_back(c.Auth == akKey ? QFormat(StrFormat(SFleetPwPassphraseRow, c.Display().c_str()))
                                            : QFormat(c.Display()));
        }
    }
    if (missing.empty())
        return;
    TfrmFleetPasswords frm(this, names);
    // Skipped servers keep no secret and fail with the runner's message. What is typed lives only in the run's
    // copies of the profiles, never in the settings.
    if (UIExecDialog(frm) != QDialog::Accepted)
        return;
    // Each answer goes to the passphrase for key authentication and to the password otherwise. An
    // empty field stores an empty secret.
    for (size_t k = 0; k < missing.size(); ++k) {
        TSSHConnection& c = FRunConns[missing[k]];
        (c.Auth == akKey ? c.Passphrase : c.Password) = frm.EdPasswords[k]->text().toStdString();
    }
}

void TfrmFleetRun::DoStop()
{
    if (!FRunning)
        return;
    // One poll straight away, so the table shows the stop without waiting for the next tick.
    FRunner.Stop();
    DoTimer();
}

void TfrmFleetRun::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    // The width right of the server panel, shared by the options row and the summary.
    const int mainWidth = width() - PnlConns->width();
    // "Stop at the first failure" goes below the other options when the row has no room for it.
    QWidget* options = ChkStopFirst->parentWidget();
    // The stop box stays at 480 when 480 plus its width plus Margin fits. Otherwise it moves to a
    // second line at 44, the options row grows from 44 to 76, and PnlTop grows from 150 to 182.
    const bool oneRow = UIPx(480) + ChkStopFirst->width() + UIPx(Margin) <= mainWidth;
    ChkStopFirst->move(oneRow ? UIPx(480) : UIPx(Margin), oneRow ? UIPx(12) : UIPx(44));
    const int optionsHeight = UIPx(oneRow ? 44 : 76);
    // The docks are resized only when the height really changes.
    if (options->height() != optionsHeight) {
        UISetDockSize(options, alBottom, optionsHeight);
        UISetDockSize(PnlTop, alTop, UIPx(106) + optionsHeight);
    }
    LblSummary->resize(mainWidth - 2 * UIPx(Margin), LblSummary->height());
    // The output view gives up height before the table falls below a few rows.
    const int others = PnlButtons->height() + PnlTop->height() + PnlResultsBar->height();
    // The height left after the buttons, the top and the results bar, less 140 for the table, kept
    // between 100 and 200. For example, 400 left gives 200, 290 gives 150 and 180 gives 100.
    const int hostOut = std::clamp(height() - others - UIPx(140), UIPx(100), UIPx(200));
    if (PnlHostOut->height() != hostOut)
        UISetDockSize(PnlHostOut, alBottom, hostOut);
}

void TfrmFleetRun::reject()
{
    // Escape, Close and the window's frame all come here: a run is not ended without a word.
    if (FRunning && UIMessageBox(this, mkConfirmation,
                                 QFormat(StrFormat(SFleetAskStopAndClose, static_cast<int>(FRunConns.size()))), mbYesNo,
                                 maNo) != maYes)
        return;
    // Stop is called whether or not a run is going. For a run with history, one last poll takes
    // the lines not yet taken, so the record holds them.
    FRunner.Stop();
    if (FRunning && FHistory) {
        // The run closed with its window is kept as far as it came.
        std::vector<TFleetLine> lines;
        FSnap = FRunner.Poll(&lines);
        FHistory->AddLines(lines);
        RecordRun();
    }
    FTimer->stop();
    FRunning = false;
    QDialog::reject();
}

void TfrmFleetRun::DoTimer()
{
    // A tick with no run stops the timer. FRunning is cleared by reject and by the finish branch
    // below.
    if (!FRunning) {
        FTimer->stop();
        return;
    }
    std::vector<TFleetLine> lines;
    // The shown host's state and partial line are read before the poll and compared after it, so
    // the pane is redrawn only when something it shows has changed.
    auto shownState = [this] {
        const auto host = static_cast<size_t>(FShownHost);
        // With no host shown, or an index past the snapshot, the state reads as queued.
        return FShownHost >= 0 && host < FSnap.Hosts.size() ? FSnap.Hosts[host].State : fsQueued;
    };
    const TFleetHostState wasShown = shownState();
    auto shownPartial = [this] {
        const auto host = static_cast<size_t>(FShownHost);
        return FShownHost >= 0 && host < FSnap.Hosts.size() ? FSnap.Hosts[host].Partial : std::string();
    };
    const std::string wasPartial = shownPartial();
    // The poll returns the lines produced since the last poll. The history gets both those lines
    // and the new snapshot.
    FSnap = FRunner.Poll(&lines);
    if (FHistory) {
        FHistory->AddLines(lines);
        FHistory->Observe(FSnap, HistoryNowMs());
    }
    UpdateRows();
    const QString summary = QFormat(FleetSummary(FSnap.Hosts));
    // The history note set by DoRun stays on a second line under the summary for the whole run.
    LblSummary->setText(FHistoryNote.isEmpty() ? summary : summary + u'\n' + FHistoryNote);
    // New lines, a partial line that changed, or a failure whose error the pane shows.
    if (FShownHost >= 0 &&
        (shownState() != wasShown || shownPartial() != wasPartial ||
         std::any_of(lines.begin(), lines.end(), [this](const TFleetLine& L) { return L.Host == FShownHost; })))
        ShowHostOutput();
    if (ChkGroup->isChecked())
        RefreshGroups();
    // A finished run stops polling, writes its history record once and unlocks the inputs. No key
    // question is asked after the end.
    if (FSnap.Finished) {
        // Passwords typed for this run are needed no longer.
        for (TSSHConnection& conn : FRunConns) {
            conn.Password.clear();
            conn.Passphrase.clear();
        }
        FRunning = false;
        FTimer->stop();
        RecordRun();
        UpdateButtons();
        return;
    }
    // AskTrust may open modal dialogs. Ticks arriving meanwhile update the table and leave through
    // AskTrust's FAsking guard.
    AskTrust();
}

void TfrmFleetRun::UpdateRows()
{
    const bool failuresOnly = ChkFailuresOnly->isChecked();
    // Bounded by both the row count and the snapshot, so only indexes present in both are read.
    const int count = std::min(LvResults->topLevelItemCount(), static_cast<int>(FSnap.Hosts.size()));
    for (int i = 0; i < count; ++i) {
        const TFleetHostStatus& h = FSnap.Hosts[static_cast<size_t>(i)];
        QTreeWidgetItem* item = LvResults->topLevelItem(i);
        // MayStillRun replaces the state text.
        SetText(item, 1, h.MayStillRun ? UIStr(SFleetStateMayRun) : QFormat(FleetStateText(h.State)));
        SetText(item, 2, h.State == fsDone ? QString::number(h.ExitCode) : QString());
        // The exit code shows only for a completed host. The time is blank while the host is
        // queued and given in seconds: 2500 ms is passed as 2.5.
        SetText(item, 3, h.State == fsQueued ? QString() : QFormat(StrFormat(SFleetTime, h.DurationMs / 1000.0)));
        SetText(item, 4, QString::number(h.LineCount));
        SetText(item, 5, QFormat(h.Error));
        const bool hidden = failuresOnly && !IsFleetFailure(h);
        if (item->isHidden() != hidden)
            item->setHidden(hidden);
    }
}

void TfrmFleetRun::UpdateButtons()
{
    BtnRun->setEnabled(!FRunning);
    BtnStop->setEnabled(FRunning);
    // Export needs a finished or stored run with at least one host.
    BtnExport->setEnabled(!FRunning && !FSnap.Hosts.empty());
    // Every input that shapes a run is locked while one runs. Disabling PnlFile locks the whole
    // file form, Browse included.
    for (QWidget* input :
         std::initializer_list<QWidget*>{LstConns, EdConnFilter, BtnSelAll, BtnSelNone, RbModeCommand, RbModeFile,
                                         MemCommand, PnlFile, EdParallel, EdTimeLimit, ChkStopFirst})
        input->setEnabled(!FRunning);
}

void TfrmFleetRun::DoFailuresOnly()
{
    UpdateRows();
    // A server the filter hides no longer shows its output either.
    if (FShownHost >= 0 && static_cast<size_t>(FShownHost) < FSnap.Hosts.size() && ChkFailuresOnly->isChecked() &&
        !IsFleetFailure(FSnap.Hosts[static_cast<size_t>(FShownHost)])) {
        LvResults->clearSelection();
        LvGroups->clearSelection();
        FShownHost = -1;
        ShowHostOutput();
    }
    // Groups are rebuilt because the filter changes which groups show, even when no host has
    // ended.
    FGroupedDone = SIZE_MAX;
    if (ChkGroup->isChecked())
        RefreshGroups();
}

void TfrmFleetRun::DoResultSelect()
{
    const QList<QTreeWidgetItem*> selected = LvResults->selectedItems();
    // The row's index is the host index; the first selected row wins.
    FShownHost = selected.isEmpty() ? -1 : LvResults->indexOfTopLevelItem(selected.first());
    ShowHostOutput();
}

void TfrmFleetRun::DoOpenShell()
{
    // A row stands for the host of the same index in the run, whatever the profiles table has become since.
    const QList<QTreeWidgetItem*> selected = LvResults->selectedItems();
    // Only a single selected row opens its server. No selection or several rows pass an empty id.
    const int row = selected.size() == 1 ? LvResults->indexOfTopLevelItem(selected.first()) : -1;
    const bool known = row >= 0 && row < static_cast<int>(FRunConns.size());
    UIOpenShell(this, FConfig, known ? FRunConns[static_cast<size_t>(row)].Id : std::string());
}

// Rebuilt from the runner's kept lines rather than appended to: the kept lines are the one true copy, so the
// pane can never show a line twice or miss one when the selection changes while lines are on their way.
void TfrmFleetRun::ShowHostOutput()
{
    if (FShownHost < 0) {
        MemHostOut->clear();
        return;
    }
    QScrollBar* bar = MemHostOut->verticalScrollBar();
    // If the view was at its end it follows new lines; otherwise the reading position is kept.
    const bool atEnd = bar->value() >= bar->maximum();
    const int oldValue = bar->value();
    // The stored or kept lines come first. A running window adds the live partial line, and a
    // failed host adds its whole error.
    std::vector<std::string> lines = OutputOf(FShownHost);
    if (static_cast<size_t>(FShownHost) < FSnap.Hosts.size()) {
        const TFleetHostStatus& host = FSnap.Hosts[static_cast<size_t>(FShownHost)];
        // The line whose end has not come yet, as a terminal shows it now.
        if (!host.Partial.empty() && FStoredOutputs.empty())
            lines.emplace_back(TerminalLine(host.Partial));
        // The table's message column cuts a long error short; here it is whole.
        if (host.State == fsFailed && !host.Error.empty())
            lines.push_back(StrFormat(SFleetHostOutFailed, host.Error.c_str()));
    }
    UISetAnsiLines(MemHostOut, lines);
    bar->setValue(atEnd ? bar->maximum() : oldValue);
}

// A group shows the output its servers share; a server in it shows its own (the same text).
void TfrmFleetRun::DoGroupSelect()
{
    const QList<QTreeWidgetItem*> selected = LvGroups->selectedItems();
    // Group rows and server rows both store a host index; a group row stores its first member's.
    FShownHost = selected.isEmpty() ? -1 : selected.first()->data(0, Qt::UserRole).toInt();
    ShowHostOutput();
}

void TfrmFleetRun::DoGroupToggle()
{
    PgResults->setCurrentWidget(ChkGroup->isChecked() ? static_cast<QWidget*>(LvGroups) : LvResults);
    FGroupedDone = SIZE_MAX;
    if (ChkGroup->isChecked())
        RefreshGroups();
}

void TfrmFleetRun::RefreshGroups()
{
    // Groups change only when a host ends, so the tree is rebuilt only when the count of done or
    // failed hosts moves. With 3 of 10 ended, later ticks keep the tree until a fourth host ends.
    const size_t ended = static_cast<size_t>(std::count_if(FSnap.Hosts.begin(), FSnap.Hosts.end(), [](const auto& H) {
        return H.State == fsDone || H.State == fsFailed;
    }));
    if (ended == FGroupedDone)
        return;
    FGroupedDone = ended;
    LvGroups->clear();
    const bool failuresOnly = ChkFailuresOnly->isChecked();
    // AOdd: the group holds odd ones out, shown in bold.
    auto addGroup = [&](const std::vector<int32_t>& AMembers, const QString& AExit, const QString& AText, bool AOdd) {
        auto* top = new QTreeWidgetItem(LvGroups);
        // The caption is SFleetGroupOne for one server and SFleetGroupCount with the number
        // otherwise.
        top->setText(0, AMembers.size() == 1 ? UIStr(SFleetGroupOne)
                                             : QFormat(StrFormat(SFleetGroupCount, static_cast<int>(AMembers.size()))));
        top->setText(1, AExit);
        top->setText(2, AText);
        // The group row points at its first member, whose output stands for the group.
        top->setData(0, Qt::UserRole, AMembers.front());
        if (AOdd)
            for (int column = 0; column < 3; ++column) {
                QFont font = top->font(column);
                font.setBold(true);
                top->setFont(column, font);
            }
        // Each server as the table names it.
        for (int32_t host : AMembers) {
            // Child names come from column 0 of the results table, so a stored run shows the same
            // names as its table.
            const QTreeWidgetItem* row = LvResults->topLevelItem(host);
            auto* child = new QTreeWidgetItem(top, QStringList{row ? row->text(0) : QString()});
            child->setData(0, Qt::UserRole, host);
        }
    };
    // From the table's snapshot, whether the runner or the history gave it.
    const std::vector<std::vector<int32_t>> groups = FleetOutputGroups(FSnap.Hosts);
    for (size_t g = 0; g < groups.size(); ++g) {
        const TFleetHostStatus& first = FSnap.Hosts.at(static_cast<size_t>(groups[g].front()));
        // With Only failures ticked, a group is left out when its first member is not a failure.
        if (failuresOnly && !IsFleetFailure(first))
            continue;
        // The preview is taken from the first member's output, stored or live.
        const std::vector<std::string> output = OutputOf(groups[g].front());
        // Every group but the largest holds the odd ones out.
        addGroup(groups[g], QString::number(first.ExitCode),
                 output.empty() ? UIStr(SFleetNoOutput) : OutputPreview(output), g > 0);
    }
    // Servers that could not run the command, grouped by what went wrong.
    for (const std::vector<int32_t>& members : FleetFailureGroups(FSnap.Hosts))
        addGroup(members, QString(), OutputPreview({FSnap.Hosts.at(static_cast<size_t>(members.front())).Error}), true);
    // Servers still on their way are listed too, until they join a group.
    std::vector<int32_t> pending;
    // Pending means any state other than done, failed or stopped, such as queued, connecting or
    // waiting for a key.
    for (size_t i = 0; i < FSnap.Hosts.size(); ++i)
        if (FSnap.Hosts[i].State != fsDone && FSnap.Hosts[i].State != fsFailed && FSnap.Hosts[i].State != fsStopped)
            pending.push_back(static_cast<int32_t>(i));
    // Not listed under Only failures, since these hosts have not failed.
    if (!pending.empty() && !failuresOnly)
        addGroup(pending, QString(), UIStr(SFleetNotFinished), false);
    LvGroups->expandAll();
}

// ---- New host keys

void TfrmFleetRun::AskTrust()
{
    // FAsking stops a tick that arrives during the open dialogs from starting a second question.
    if (FAsking)
        return;
    std::vector<int32_t> waiting;
    bool connecting = false;
    for (size_t i = 0; i < FSnap.Hosts.size(); ++i) {
        const TFleetHostStatus& h = FSnap.Hosts[i];
        // connecting records whether any host is still queued or connecting, since such a host
        // might yet stop at a new key.
        connecting = connecting || h.State == fsQueued || h.State == fsConnecting;
        // A changed key never reaches this list: the runner fails such a host, and the check here keeps it so.
        if (h.State == fsNeedsTrust && !h.KeyChanged && !FAskedTrust.count(static_cast<int32_t>(i)))
            waiting.push_back(static_cast<int32_t>(i));
    }
    if (waiting.empty()) {
        FFirstParkedMs = -1;
        return;
    }
    // Servers still connecting may yet need the same question: wait a little for them to join this one.
    if (FFirstParkedMs < 0)
        FFirstParkedMs = MonotonicMs();
    // The question waits up to FleetTrustGatherMs from the first waiting host while others are
    // still connecting. With none connecting it opens at once.
    if (connecting && MonotonicMs() - FFirstParkedMs < FleetTrustGatherMs)
        return;
    // Reset so the next batch starts its own wait.
    FFirstParkedMs = -1;

    std::vector<std::pair<QString, QString>> rows;
    std::vector<TFleetHostStatus> hosts;
    for (int32_t i : waiting) {
        // Marked as asked before the dialog opens, so a host is asked at most once per run,
        // whatever the answer.
        FAskedTrust.insert(i);
        hosts.push_back(FSnap.Hosts[static_cast<size_t>(i)]);
        rows.emplace_back(QFormat(FRunConns[static_cast<size_t>(i)].Display()), QFormat(hosts.back().Fingerprint));
    }
    FAsking = true;
    TfrmFleetTrust question(this, rows);
    // taTrustAll trusts every listed host. taReview asks about each host in turn, showing its
    // name, address and fingerprint. Any other answer trusts none, and each of them is skipped.
    const int answer = UIExecDialog(question);
    std::vector<int32_t> trusted;
    for (size_t k = 0; k < waiting.size(); ++k) {
        bool trust = answer == TfrmFleetTrust::taTrustAll;
        if (answer == TfrmFleetTrust::taReview) {
            const TSSHConnection& c = FRunConns[static_cast<size_t>(waiting[k])];
            trust = UIMessageBox(this, mkConfirmation,
                                 QFormat(StrFormat(SFleetTrustOne, c.Name.c_str(), hosts[k].Address.c_str(),
                                                   hosts[k].Fingerprint.c_str())),
                                 mbYesNo, maNo) == maYes;
        }
        if (trust)
            trusted.push_back(waiting[k]);
        else
            (void)FRunner.SkipTrust(waiting[k]);
    }
    // The keys are stored first; each trusted host is then resumed. The others were already
    // skipped above.
    KeepTrust(trusted);
    for (int32_t host : trusted)
        (void)FRunner.ResumeTrust(host);
    FAsking = false;
}

void TfrmFleetRun::KeepTrust(const std::vector<int32_t>& AHosts)
{
    bool changed = false;
    for (int32_t host : AHosts) {
        // The run's copy gets the key as well as the stored profile. A profile deleted since the
        // run began trusts it only for this run.
        TSSHConnection& run = FRunConns[static_cast<size_t>(host)];
        const std::string& fingerprint = FSnap.Hosts.at(static_cast<size_t>(host)).Fingerprint;
        run.AddTrust(fingerprint);
        if (TSSHConnection* profile = FConfig.FindConnection(run.Id)) {
            profile->AddTrust(fingerprint);
            changed = true;
        }
    }
    // Nothing is saved when none of the hosts still has a stored profile.
    if (!changed)
        return;
    // One save for the whole answer. A file that cannot be written is reported; this run still trusts the keys.
    std::string error;
    if (!FConfig.Save(error))
        UIShowError(this, QFormat(StrFormat(SFleetTrustNotSaved, error.c_str())));
}

// ---- Export

void TfrmFleetRun::DoExport()
{
    if (FSnap.Hosts.empty())
        return;
    // What is shown is what is exported: with "Only failures" ticked, the failed servers alone.
    const bool failuresOnly = ChkFailuresOnly->isChecked();
    QString fileName = UIStr(SFleetExportName);
    if (!UISaveFileName(this, UIStr(failuresOnly ? SFleetExportFailuresCaption : SFleetExportCaption),
                        UIStr(SFleetExportFilter), fileName))
        return;
    std::vector<TFleetHostStatus> hosts;
    std::vector<std::vector<std::string>> outputs;
    // hosts and outputs grow together, one output per exported host.
    for (size_t i = 0; i < FSnap.Hosts.size(); ++i)
        if (!failuresOnly || IsFleetFailure(FSnap.Hosts[i])) {
            hosts.push_back(FSnap.Hosts[i]);
            // A stored run's records already name each server by its path.
            if (FStoredOutputs.empty() && i < FRunConns.size())
                hosts.back().Name = ProfilePathOf(FRunConns[i]);
            outputs.push_back(OutputOf(static_cast<int32_t>(i)));
        }
    // The file name picks the format. A name ending in .json, in any case, gets JSON with the
    // command and every output; any other name gets CSV of the host statuses alone.
    const std::string content = fileName.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)
                                    ? FleetResultsJson(FRunCommand, hosts, outputs)
                                    : FleetResultsCsv(hosts);
    std::string error;
    // Command output may hold what only this user should read.
    if (!WriteFileAtomic(fileName.toStdString(), content, 0600, error))
        UIShowError(this, QFormat(StrFormat(SFleetExportFailed, error.c_str())));
}
