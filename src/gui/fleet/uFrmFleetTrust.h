// The many-servers window's question about new host keys: one list of servers and fingerprints, three answers.
#pragma once

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QPushButton;
class QTreeWidget;

class TfrmFleetTrust : public QDialog
{
public:
    // The dialog's result for each answer; closing the window counts as Skip.
    enum TAnswer
    {
        taSkip = QDialog::Rejected,
        taTrustAll = QDialog::Accepted,
        taReview = 2,
    };

    // ARows: server name and address, fingerprint.
    TfrmFleetTrust(QWidget* AParent, const std::vector<std::pair<QString, QString>>& ARows);

    QTreeWidget* LvKeys = nullptr;
    QPushButton* BtnTrustAll = nullptr;
    QPushButton* BtnReview = nullptr;
    QPushButton* BtnSkip = nullptr;
};
