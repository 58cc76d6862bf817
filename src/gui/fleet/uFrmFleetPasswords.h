// The passwords of the servers whose password is not saved, asked once before a many-servers run.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLineEdit;
class QPushButton;

class TfrmFleetPasswords : public QDialog
{
public:
    // AServers: one row's caption per server, in the order of EdPasswords.
    explicit TfrmFleetPasswords(QWidget* AParent, const std::vector<QString>& AServers);

    std::vector<QLineEdit*> EdPasswords;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnSkip = nullptr;
};
