// The window showing the privacy policy shipped beside the program, or a short fallback text without it.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QPlainTextEdit;
class QPushButton;

// The policy's file name beside the program file.
std::string PrivacyFileName();

class TfrmPrivacy : public QDialog
{
public:
    static void ShowPrivacy(QWidget* AOwner);

    // AFolder holds the policy file; the program's own folder unless a caller names another.
    explicit TfrmPrivacy(QWidget* AOwner, const std::string& AFolder = {});

    // The text shown: the policy file's lines, or the product name, support address and web site.
    QString Text() const;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void DoOK();

    QPlainTextEdit* FMemo = nullptr;
    QPushButton* FBtnOK = nullptr;
    // Distances kept to the window's right and bottom edges while it is resized.
    int FMemoRight = 0;
    int FMemoBottom = 0;
    int FOKRight = 0;
    int FOKBottom = 0;
    bool FAnchored = false;
};
