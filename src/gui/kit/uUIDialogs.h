// The standard message boxes, input box and file dialogs with their fixed texts, and the scripted answers tests
// give them.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QMessageBox;
class QWidget;

enum TMsgKind
{
    mkInformation,
    mkWarning,
    mkError,
    mkConfirmation,
};

enum TMsgButtons
{
    mbOK,
    mbOKCancel,
    mbYesNo,
    mbYesNoCancel,
};

enum TMsgAnswer
{
    maNone, // the box was closed without a button
    maYes,
    maNo,
    maOK,
    maCancel,
};

// Fixes the captions and button texts of every standard box ("Information", "&Yes", "Cancel", ...) whatever the
// system language or translation loaded. Call after the application object exists, before any window shows, and
// again after loading a translation.
void ApplyDialogStrings();

// A real message box with the fixed caption of AKind and the fixed button texts; ADefault names the default
// button (maNone: the first one).
std::unique_ptr<QMessageBox> UICreateMessageBox(QWidget* AParent, TMsgKind AKind, const QString& AText,
                                                TMsgButtons AButtons, TMsgAnswer ADefault = maNone);
// Shows a message box modally and returns the button pressed.
TMsgAnswer UIMessageBox(QWidget* AParent, TMsgKind AKind, const QString& AText, TMsgButtons AButtons,
                        TMsgAnswer ADefault = maNone);
void UIShowInfo(QWidget* AParent, const QString& AText);
void UIShowWarning(QWidget* AParent, const QString& AText);
void UIShowError(QWidget* AParent, const QString& AText);
// A confirmation with Yes and No: true only for Yes. ADefaultNo makes No the default button.
bool UIConfirm(QWidget* AParent, const QString& AText, bool ADefaultNo = false);

// A one-line input box with "&OK" and "Cancel": true and the text in AValue for OK; AValue is also the start text.
bool UIInputQuery(QWidget* AParent, const QString& ACaption, const QString& APrompt, QString& AValue,
                  bool APassword = false);
// File open and save dialogs: true and the chosen path in AFileName; AFileName is also the proposed name.
// AFilter is a Qt name filter such as "Backup files (*.ovl);;All files (*)". AFolder is the folder the dialog
// opens in (empty: the working folder).
bool UIOpenFileName(QWidget* AParent, const QString& ACaption, const QString& AFilter, QString& AFileName,
                    const QString& AFolder = QString());
bool UISaveFileName(QWidget* AParent, const QString& ACaption, const QString& AFilter, QString& AFileName,
                    const QString& AFolder = QString());
// Runs a modal dialog; returns QDialog::Accepted or Rejected.
int UIExecDialog(QDialog& ADialog);

// ---- Scripted answers for tests

struct TAskedBox
{
    TMsgKind Kind;
    QString Caption;
    QString Text;
    TMsgButtons Buttons;
    TMsgAnswer Default;
    TMsgAnswer Answer;
};

struct TAskedInput
{
    QString Caption;
    QString Prompt;
    QString Start;
    bool Password;
};

struct TAskedFile
{
    bool Save;
    QString Caption;
    QString Filter;
    QString Proposed;
    QString Folder;
};

// While one of these exists, the boxes and dialogs above show nothing and take their answers from it, in order,
// and every question is recorded so a test can check what was asked. A box whose only button is OK is answered OK
// without using the queue. A question finding no scripted answer is answered as if the window had been closed
// (maNone, Cancel) and counted in Unanswered(). One script at a time; it ends with its scope.
class TUIScript
{
public:
    TUIScript();
    ~TUIScript();
    TUIScript(const TUIScript&) = delete;
    TUIScript& operator=(const TUIScript&) = delete;

    void PushAnswer(TMsgAnswer AAnswer) { FAnswers.push_back(AAnswer); }
    // nullopt stands for Cancel.
    void PushInput(std::optional<QString> AText) { FInputs.push_back(std::move(AText)); }
    void PushFileName(std::optional<QString> AFileName) { FFileNames.push_back(std::move(AFileName)); }
    // AHandler plays the user in the next modal dialog (fills its fields) and returns Accepted or Rejected.
    void PushDialog(std::function<int(QDialog&)> AHandler) { FDialogs.push_back(std::move(AHandler)); }

    const std::vector<TAskedBox>& Boxes() const { return FBoxes; }
    const std::vector<TAskedInput>& Inputs() const { return FAskedInputs; }
    const std::vector<TAskedFile>& Files() const { return FAskedFiles; }
    int DialogsShown() const { return FDialogsShown; }
    // Questions that found no scripted answer.
    int Unanswered() const { return FUnanswered; }
    // Scripted answers nobody asked for.
    size_t Pending() const { return FAnswers.size() + FInputs.size() + FFileNames.size() + FDialogs.size(); }

    // The script in force, or null (the real boxes show).
    static TUIScript* Active();

private:
    // The boxes and dialogs of uUIDialogs.cpp take their answers through this.
    friend struct TUIScriptAccess;

    TUIScript* FPrevious;
    std::deque<TMsgAnswer> FAnswers;
    std::deque<std::optional<QString>> FInputs;
    std::deque<std::optional<QString>> FFileNames;
    std::deque<std::function<int(QDialog&)>> FDialogs;
    std::vector<TAskedBox> FBoxes;
    std::vector<TAskedInput> FAskedInputs;
    std::vector<TAskedFile> FAskedFiles;
    int FDialogsShown = 0;
    int FUnanswered = 0;
};
