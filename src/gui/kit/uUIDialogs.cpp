/*
 * Shows the standard message boxes, the input box, file dialogs and caller-built modal dialogs,
 * or, while a TUIScript is active, answers them from that script instead of showing anything. Each
 * public entry point first asks TUIScript::Active(): with a script it goes through
 * TUIScriptAccess, which records the question and takes the next queued answer, and without one it
 * builds the real Qt dialog with button texts set from the SMsgDlg strings. Scripts nest: the
 * constructor keeps the previously active script in FPrevious and the destructor puts it back.
 * TDialogStringsTranslator, installed by ApplyDialogStrings, gives the same texts to the buttons
 * Qt labels itself.
 */
#include "gui/kit/uUIDialogs.h"

#include "core/base/uStrings.h"
#include "gui/kit/uUIUnits.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <cstring>

namespace {

// Answers Qt's own lookups of the standard button texts, so buttons made by Qt (the input box, file dialogs,
// any standard button box) show the fixed texts too. Qt asks translators installed later first, so a translation
// loaded after this one could still win there; the boxes of this module set their texts directly as well.
class TDialogStringsTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // Its texts come from code rather than from a loaded file, so it reports itself as not empty.
    bool isEmpty() const override { return false; }

    QString translate(const char* AContext, const char* ASource, const char* /*ADisambiguation*/,
                      int /*AN*/) const override
    {
        // Only lookups in the QPlatformTheme context are answered; an empty result means no
        // translation here, and Qt goes on to other translators or the source text.
        if (!AContext || !ASource || std::strcmp(AContext, "QPlatformTheme") != 0)
            return {};
        // Both the plain and the &-marked source forms map to the same fixed text.
        static constexpr struct
        {
            const char* Source;
            const char* Text;
        } Replacements[] = {
            {"OK", SMsgDlgOK}, {"&OK", SMsgDlgOK}, {"Yes", SMsgDlgYes},       {"&Yes", SMsgDlgYes},
            {"No", SMsgDlgNo}, {"&No", SMsgDlgNo}, {"Cancel", SMsgDlgCancel}, {"&Cancel", SMsgDlgCancel},
        };
        for (const auto& replacement : Replacements)
            if (std::strcmp(ASource, replacement.Source) == 0)
                return UIStr(replacement.Text);
        return {};
    }
};

// Returns a string key that callers pass through UIStr; a value outside the enum falls back to the
// information caption.
const char* KindCaption(TMsgKind AKind)
{
    switch (AKind) {
    case mkInformation:
        return SMsgDlgInfoTitle;
    case mkWarning:
        return SMsgDlgWarningTitle;
    case mkError:
        return SMsgDlgErrorTitle;
    case mkConfirmation:
        return SMsgDlgConfirmTitle;
    }
    return SMsgDlgInfoTitle;
}

QMessageBox::Icon KindIcon(TMsgKind AKind)
{
    switch (AKind) {
    case mkInformation:
        return QMessageBox::Information;
    case mkWarning:
        return QMessageBox::Warning;
    case mkError:
        return QMessageBox::Critical;
    case mkConfirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Ties each Qt standard button to the answer reported for it and to its fixed text.
struct TButtonDef
{
    QMessageBox::StandardButton Button;
    TMsgAnswer Answer;
    const char* Text;
};

// The order of the vector is the order in which the buttons are added to the box; an unknown value
// gives OK alone.
std::vector<TButtonDef> ButtonsOf(TMsgButtons AButtons)
{
    const TButtonDef yes{QMessageBox::Yes, maYes, SMsgDlgYes};
    const TButtonDef no{QMessageBox::No, maNo, SMsgDlgNo};
    const TButtonDef ok{QMessageBox::Ok, maOK, SMsgDlgOK};
    const TButtonDef cancel{QMessageBox::Cancel, maCancel, SMsgDlgCancel};
    switch (AButtons) {
    case mbOK:
        return {ok};
    case mbOKCancel:
        return {ok, cancel};
    case mbYesNo:
        return {yes, no};
    case mbYesNoCancel:
        return {yes, no, cancel};
    }
    return {ok};
}

} // namespace

// The script's private queues, for the boxes below.
struct TUIScriptAccess
{
    // A box with only OK is answered maOK without using the queue. Otherwise the next queued
    // answer is returned as it is, even one the box has no button for. For example, with the queue
    // [maNo], a UIConfirm gets maNo and returns false; a second UIConfirm finds the queue empty,
    // gets maNone, raises FUnanswered to 1, and also returns false.
    static TMsgAnswer Box(TUIScript& AScript, TAskedBox AAsked)
    {
        if (AAsked.Buttons == mbOK) {
            AAsked.Answer = maOK;
        } else if (AScript.FAnswers.empty()) {
            AAsked.Answer = maNone;
            ++AScript.FUnanswered;
        } else {
            AAsked.Answer = AScript.FAnswers.front();
            AScript.FAnswers.pop_front();
        }
        AScript.FBoxes.push_back(AAsked);
        return AAsked.Answer;
    }

    static std::optional<QString> Input(TUIScript& AScript, TAskedInput AAsked)
    {
        AScript.FAskedInputs.push_back(std::move(AAsked));
        return Take(AScript, AScript.FInputs);
    }

    static std::optional<QString> FileName(TUIScript& AScript, TAskedFile AAsked)
    {
        AScript.FAskedFiles.push_back(std::move(AAsked));
        return Take(AScript, AScript.FFileNames);
    }

    // The dialog counts as shown even when no handler is queued. The handler is taken off the
    // queue before it runs, so a dialog the handler opens through UIExecDialog gets the next
    // handler.
    static int Dialog(TUIScript& AScript, QDialog& ADialog)
    {
        ++AScript.FDialogsShown;
        if (AScript.FDialogs.empty()) {
            ++AScript.FUnanswered;
            return QDialog::Rejected;
        }
        std::function<int(QDialog&)> handler = std::move(AScript.FDialogs.front());
        AScript.FDialogs.pop_front();
        return handler(ADialog);
    }

private:
    // An empty queue and a queued nullopt both return nullopt and so both read as Cancel; only the
    // empty queue counts as unanswered.
    static std::optional<QString> Take(TUIScript& AScript, std::deque<std::optional<QString>>& AQueue)
    {
        if (AQueue.empty()) {
            ++AScript.FUnanswered;
            return std::nullopt;
        }
        std::optional<QString> value;
        if (AQueue.front())
            value.emplace(std::move(*AQueue.front()));
        AQueue.pop_front();
        return value;
    }
};

namespace {

// The innermost live script; each new TUIScript replaces it and its destructor puts back the one
// it replaced.
TUIScript* GActiveScript = nullptr;

// ASave selects the mode: saving accepts any name, while opening requires an existing file.
// AFileName is changed only when true is returned.
bool AskFileName(bool ASave, QWidget* AParent, const QString& ACaption, const QString& AFilter, QString& AFileName,
                 const QString& AFolder)
{
    if (TUIScript* script = TUIScript::Active()) {
        std::optional<QString> chosen =
            TUIScriptAccess::FileName(*script, {ASave, ACaption, AFilter, AFileName, AFolder});
        if (!chosen)
            return false;
        AFileName = *chosen;
        return true;
    }
    QFileDialog dialog(AParent, ACaption, AFolder, AFilter);
    dialog.setAcceptMode(ASave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(ASave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Reject, UIStr(SMsgDlgCancel));
    if (!AFileName.isEmpty())
        dialog.selectFile(AFileName);
    // An accepted dialog with no selected file is treated like Cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    AFileName = dialog.selectedFiles().constFirst();
    return true;
}

} // namespace

TUIScript::TUIScript() : FPrevious(GActiveScript)
{
    GActiveScript = this;
}

TUIScript::~TUIScript()
{
    GActiveScript = FPrevious;
    // Said where a test's log shows it: a script that did not match the questions asked is usually the fault.
    if (FUnanswered > 0 || Pending() > 0)
        qWarning("Scripted answers: %d question(s) found no answer, %zu answer(s) were never asked for", FUnanswered,
                 Pending());
}

TUIScript* TUIScript::Active()
{
    return GActiveScript;
}

void ApplyDialogStrings()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is nothing to install into, so the call does nothing and
    // must be repeated later.
    if (!app)
        return;
    // Installed again when called again, so it stands before every translation loaded in between.
    auto* translator = app->findChild<TDialogStringsTranslator*>();
    if (translator)
        QCoreApplication::removeTranslator(translator);
    else
        translator = new TDialogStringsTranslator(app);
    QCoreApplication::installTranslator(translator);
}

// The caller owns the box and can change it before showing it; plain text format shows any markup
// in AText literally.
std::unique_ptr<QMessageBox> UICreateMessageBox(QWidget* AParent, TMsgKind AKind, const QString& AText,
                                                TMsgButtons AButtons, TMsgAnswer ADefault)
{
    auto box = std::make_unique<QMessageBox>(AParent);
    box->setWindowTitle(UIStr(KindCaption(AKind)));
    box->setIcon(KindIcon(AKind));
    box->setText(AText);
    box->setTextFormat(Qt::PlainText);
    for (const TButtonDef& def : ButtonsOf(AButtons)) {
        QPushButton* button = box->addButton(def.Button);
        // Qt's own label for the standard button is replaced with the fixed text.
        button->setText(UIStr(def.Text));
        if (def.Answer == ADefault)
            box->setDefaultButton(button);
    }
    // Closing the box with Escape or the title bar means the "no" answer of its buttons.
    if (AButtons == mbYesNo)
        box->setEscapeButton(QMessageBox::No);
    return box;
}

TMsgAnswer UIMessageBox(QWidget* AParent, TMsgKind AKind, const QString& AText, TMsgButtons AButtons,
                        TMsgAnswer ADefault)
{
    // The recorded caption is the translated one, and Answer starts at maNone until Box fills it
    // in.
    if (TUIScript* script = TUIScript::Active())
        return TUIScriptAccess::Box(*script, {AKind, UIStr(KindCaption(AKind)), AText, AButtons, ADefault, maNone});
    std::unique_ptr<QMessageBox> box = UICreateMessageBox(AParent, AKind, AText, AButtons, ADefault);
    box->exec();
    // The clicked button is matched against the standard buttons of AButtons; no match, including
    // no click at all, gives maNone.
    const QAbstractButton* clicked = box->clickedButton();
    for (const TButtonDef& def : ButtonsOf(AButtons))
        if (clicked && clicked == box->button(def.Button))
            return def.Answer;
    return maNone;
}

void UIShowInfo(QWidget* AParent, const QString& AText)
{
    UIMessageBox(AParent, mkInformation, AText, mbOK);
}

void UIShowWarning(QWidget* AParent, const QString& AText)
{
    UIMessageBox(AParent, mkWarning, AText, mbOK);
}

void UIShowError(QWidget* AParent, const QString& AText)
{
    UIMessageBox(AParent, mkError, AText, mbOK);
}

bool UIConfirm(QWidget* AParent, const QString& AText, bool ADefaultNo)
{
    // Any answer other than maYes, including maNone from an empty script queue, gives false.
    return UIMessageBox(AParent, mkConfirmation, AText, mbYesNo, ADefaultNo ? maNo : maYes) == maYes;
}

bool UIInputQuery(QWidget* AParent, const QString& ACaption, const QString& APrompt, QString& AValue, bool APassword)
{
    // AValue is changed only when the script or the user confirms with OK.
    if (TUIScript* script = TUIScript::Active()) {
        std::optional<QString> text = TUIScriptAccess::Input(*script, {ACaption, APrompt, AValue, APassword});
        if (!text)
            return false;
        AValue = *text;
        return true;
    }
    QInputDialog dialog(AParent);
    dialog.setWindowTitle(ACaption);
    dialog.setLabelText(APrompt);
    dialog.setTextValue(AValue);
    dialog.setTextEchoMode(APassword ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setOkButtonText(UIStr(SMsgDlgOK));
    dialog.setCancelButtonText(UIStr(SMsgDlgCancel));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    AValue = dialog.textValue();
    return true;
}

bool UIOpenFileName(QWidget* AParent, const QString& ACaption, const QString& AFilter, QString& AFileName,
                    const QString& AFolder)
{
    return AskFileName(false, AParent, ACaption, AFilter, AFileName, AFolder);
}

bool UISaveFileName(QWidget* AParent, const QString& ACaption, const QString& AFilter, QString& AFileName,
                    const QString& AFolder)
{
    return AskFileName(true, AParent, ACaption, AFilter, AFileName, AFolder);
}

int UIExecDialog(QDialog& ADialog)
{
    // With a script, the result is whatever the queued handler returns, or Rejected when no
    // handler is queued.
    if (TUIScript* script = TUIScript::Active())
        return TUIScriptAccess::Dialog(*script, ADialog);
    return ADialog.exec();
}
