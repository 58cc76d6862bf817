// The dialog that names a saved command and edits its text.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class TCommandItem;

class TfrmCmdDlg : public QDialog
{
public:
    // Shows the dialog modally on ACmd; on OK writes the trimmed name and command text back and returns true.
    // Otherwise ACmd is untouched.
    static bool Edit(QWidget* AOwner, TCommandItem& ACmd);

    TfrmCmdDlg(QWidget* AOwner, const TCommandItem& ACmd);

    [[nodiscard]] bool Validate(QString& AMsg) const;
    // The fields as Edit writes them back: blanks and control characters off both ends.
    QString TrimmedName() const;
    QString TrimmedCommand() const;

private:
    void DoOK();
    void DoCancel();

    QLineEdit* FEdName = nullptr;
    QPlainTextEdit* FEdCmd = nullptr;
};
