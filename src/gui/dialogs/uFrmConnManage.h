// The window that lists every connection profile in a table and creates, edits, deletes and picks them. Every
// change is saved at once.
#pragma once

#include <QDialog>

class QTreeWidget;
class TAppConfig;
class TSSHConnection;

class TfrmConnManage : public QDialog
{
public:
    // Shows the window modally on AConfig; the caller re-reads the configuration afterwards.
    static void Show_(QWidget* AOwner, TAppConfig& AConfig);

    TfrmConnManage(QWidget* AOwner, TAppConfig& AConfig);

    // Rebuilds the rows and selects the active profile's row (else the first row).
    void RefreshList();
    // The profile of the selected row, or null.
    TSSHConnection* SelectedConn() const;

    void DoNew();
    void DoEdit();
    void DoDelete();
    void DoUse();
    void DoClose();
    void DoDblClick();
    // The context menu's Open Shell: the selected profile in the user's terminal.
    void DoOpenShell();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TAppConfig& FConfig;
    QTreeWidget* FLV = nullptr;
};
