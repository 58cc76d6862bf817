// The find box of the main window (Ctrl+K): a line edit over the profiles it finds as the user types, each named
// by its folder path so two "web1" in different folders are told apart. Arrow keys move, Enter chooses, Ctrl+Enter
// chooses and connects, Escape closes.
#pragma once

#include "core/profile/uFolders.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class TFoundModel;

// A profile as the window names it: its folder path and name, then the user, host and port it connects with.
QString ProfileText(const TSSHConnection& AConn, const TFolderIndex& AIndex);

class TFindBox : public QFrame
{
public:
    explicit TFindBox(QWidget* AParent);
    ~TFindBox() override;

    // Shows the box over the profiles of AStore, the one of id ACurrentId selected. Their folders and texts are
    // read here, once: typing looks only at what was read.
    void Open(const TProfileStore& AStore, const std::string& ACurrentId);
    void Close();
    // The ids of the profiles the list shows, in order.
    std::vector<std::string> FoundIds() const;
    // The id of the selected row; empty when none is.
    std::string ChosenId() const;

    // The user chose the profile of id AId (Enter, a double click), AConnect with Ctrl held.
    std::function<void(const std::string& AId, bool AConnect)> OnChoose;

    // ---- Controls, each with its member name as object name
    QLineEdit* EdFind = nullptr;
    QListView* LstFound = nullptr;
    QLabel* LblFound = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void DoFindChange();
    void Choose(bool AConnect);
    void MoveSelection(int ADelta);
    void SelectRow(int ARow);
    void Place();

    const TProfileStore* FStore = nullptr;
    std::unique_ptr<TFolderIndex> FIndex;
    TFoundModel* FModel = nullptr;
};
