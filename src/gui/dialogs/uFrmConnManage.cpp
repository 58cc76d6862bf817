#include "gui/dialogs/uFrmConnManage.h"

#include "core/base/uScopeGuard.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uOpenShell.h"
#include "gui/kit/uUI.h"

#include <QAction>

#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

void TfrmConnManage::Show_(QWidget* AOwner, TAppConfig& AConfig)
{
    TfrmConnManage window(AOwner, AConfig);
    UIExecDialog(window);
}

TfrmConnManage::TfrmConnManage(QWidget* AOwner, TAppConfig& AConfig) : QDialog(AOwner), FConfig(AConfig)
{
    setObjectName(UIName("frmConnManage"));
    UIInitDialog(*this, UIStr(SConnMgrCaption), 640, 380, true);

    QWidget* bar = UIPanelAlign(this, alBottom, 48);
    bar->setObjectName(UIName("PnlButtons"));
    auto button = [&](const char* AName, int ALeft, int AWidth, const char* ACaption, auto AOnClick) {
        QPushButton* result = UIButton(bar, ALeft, 8, AWidth, 32, UIStr(ACaption), this, AOnClick);
        result->setObjectName(UIName(AName));
        return result;
    };
    button("BtnNew", 8, 96, SConnMgrNew, &TfrmConnManage::DoNew);
    button("BtnEdit", 108, 96, SConnMgrEdit, &TfrmConnManage::DoEdit);
    button("BtnDelete", 208, 96, SConnMgrDelete, &TfrmConnManage::DoDelete);
    UISetDefaultButton(button("BtnUse", 344, 120, SConnMgrUse, &TfrmConnManage::DoUse));
    button("BtnClose", 468, 96, SConnMgrClose, &TfrmConnManage::DoClose);

    FLV = UIListView(this);
    FLV->setObjectName(UIName("LV"));
    UIDock(FLV, alClient);
    UIAddColumn(FLV, UIStr(SConnMgrColName), 180);
    UIAddColumn(FLV, UIStr(SConnMgrColUser), 120);
    UIAddColumn(FLV, UIStr(SConnMgrColHost), 180);
    UIAddColumn(FLV, UIStr(SConnMgrColPort), 70);
    UIAddColumn(FLV, UIStr(SConnMgrColAuth), 100);
    auto* openShell = new QAction(UIStr(SMiOpenShell), FLV);
    openShell->setObjectName(UIName("MiOpenShell"));
    connect(openShell, &QAction::triggered, this, &TfrmConnManage::DoOpenShell);
    FLV->addAction(openShell);
    FLV->setContextMenuPolicy(Qt::ActionsContextMenu);
    // A double click anywhere in the table counts, also below the last row.
    FLV->viewport()->installEventFilter(this);
    RefreshList();
}

void TfrmConnManage::RefreshList()
{
    // The table gets its repainting back when the rebuild ends, also when it ends by an exception.
    FLV->setUpdatesEnabled(false);
    const TScopeExit updates([this] { FLV->setUpdatesEnabled(true); });
    FLV->clear();
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < FConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = FConfig.GetConnection(i);
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromStdString(conn->Name.empty() ? conn->Host : conn->Name));
        row->setText(1, QString::fromStdString(conn->User));
        row->setText(2, QString::fromStdString(conn->Host));
        row->setText(3, QString::number(conn->Port));
        row->setText(4, UIStr(conn->Auth == akKey ? SAuthKey : conn->Auth == akAgent ? SAuthAgent : SAuthPassword));
        rows << row;
    }
    FLV->addTopLevelItems(rows);
    int selected = FConfig.IndexOfConnection(FConfig.ActiveConnectionId);
    if (selected < 0 && !rows.isEmpty())
        selected = 0;
    if (selected >= 0) {
        FLV->setCurrentItem(rows[selected]);
        FLV->scrollToItem(rows[selected]);
    } else {
        FLV->clearSelection();
        FLV->setCurrentItem(nullptr);
    }
}

TSSHConnection* TfrmConnManage::SelectedConn() const
{
    const QList<QTreeWidgetItem*> selected = FLV->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int index = FLV->indexOfTopLevelItem(selected.constFirst());
    if (index < 0 || index >= FConfig.GetConnectionCount())
        return nullptr;
    return FConfig.GetConnection(index);
}

void TfrmConnManage::DoNew()
{
    TSSHConnection* conn = FConfig.AddConnection();
    conn->Name = UIStr(SConnNewName).arg(FConfig.GetConnectionCount()).toStdString();
    conn->Host = SConnNewHost;
    const std::string id = conn->Id;
    if (TfrmConnDlg::Edit(this, *conn, &FConfig)) {
        FConfig.ActiveConnectionId = id;
        (void)UISaveConfig(this, FConfig);
    } else {
        FConfig.DeleteConnection(FConfig.IndexOfConnection(id));
    }
    RefreshList();
}

void TfrmConnManage::DoEdit()
{
    TSSHConnection* conn = SelectedConn();
    if (!conn) {
        UIShowInfo(this, UIStr(SConnSelectFirst));
        return;
    }
    std::unique_ptr<TSSHConnection> copy = conn->Clone();
    if (!TfrmConnDlg::Edit(this, *copy, &FConfig))
        return;
    conn->Assign(copy.get());
    (void)UISaveConfig(this, FConfig);
    RefreshList();
}

void TfrmConnManage::DoDelete()
{
    TSSHConnection* conn = SelectedConn();
    if (!conn)
        return;
    if (!UIConfirm(this, UIStr(SConnDelConfirm).arg(QString::fromStdString(conn->Display()))))
        return;
    FConfig.DeleteConnection(FConfig.IndexOfConnection(conn->Id));
    // The table shows the profiles in memory, also when the file could not be written (the box said so).
    (void)UISaveConfig(this, FConfig);
    RefreshList();
}

void TfrmConnManage::DoUse()
{
    TSSHConnection* conn = SelectedConn();
    if (!conn) {
        UIShowInfo(this, UIStr(SConnMgrSelectInList));
        return;
    }
    FConfig.ActiveConnectionId = conn->Id;
    if (UISaveConfig(this, FConfig))
        accept();
}

void TfrmConnManage::DoClose()
{
    reject();
}

void TfrmConnManage::DoDblClick()
{
    if (SelectedConn())
        DoUse();
}

bool TfrmConnManage::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FLV->viewport() && AEvent->type() == QEvent::MouseButtonDblClick) {
        // The first press of a double click normally selected the row under the pointer already; make sure.
        if (QTreeWidgetItem* row = FLV->itemAt(static_cast<QMouseEvent*>(AEvent)->position().toPoint()))
            FLV->setCurrentItem(row);
        DoDblClick();
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmConnManage::DoOpenShell()
{
    const TSSHConnection* conn = SelectedConn();
    UIOpenShell(this, FConfig, conn ? conn->Id : std::string());
}
