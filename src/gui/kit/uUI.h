// The builders every window uses, DPI scaling, docked panels and splitters, and the standard message boxes,
// input box and file dialogs with their fixed texts and the scripted answers tests give them.
#pragma once

#include <QAction>
#include <QLayout>
#include <QObject>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QDialog;
class QFont;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QToolBar;
class QTreeWidget;

// ---- Texts and units

// An object name (ASCII), for the widgets tests find by their member name.
inline QString UIName(const char* AName)
{
    return QString::fromLatin1(AName);
}

// UTF-8 (every constant of uStrings) to QString: the one place the windows convert texts.
inline QString UIStr(const char* AText)
{
    return QString::fromUtf8(AText);
}

// Logical pixels at 96 DPI to pixels at ADpi: single precision, at least 1, an exact half to the even neighbour.
int UIPxAt(int32_t AValue, double ADpi);
// Logical pixels to pixels on the primary screen. Qt already scales by the device pixel ratio, so the screen's
// logical DPI here is what is left over: 96 on most screens, the user's font DPI (e.g. 120) where set.
int UIPx(int32_t AValue);

// The window font. Linux has no "Microsoft YaHei UI": the desktop's own sans-serif user-interface font stands in.
QString UIDefaultFontName();
// UIDefaultFontName at 10 points: the font of every window.
QFont UIDefaultFont();
// The editor and output font. Linux has no "Consolas": the desktop's fixed-width font at 10 points stands in.
QFont UIFixedFont();

// The rectangle spanning all screens.
QRect UIDesktopRect();

// ---- Docked panels

enum TAlign
{
    alTop,
    alBottom,
    alLeft,
    alRight,
    alClient,
};

// Arranges a widget's children the way docked panels work: top ones stacked from the top in the order they were
// added, bottom ones from the bottom, then left and right ones, and the client one takes what is left. A docked
// child keeps its own height (top, bottom) or width (left, right); the layout never stretches or shrinks it.
class TDockLayout : public QLayout
{
public:
    explicit TDockLayout(QWidget* AParent);
    ~TDockLayout() override;

    void AddWidget(QWidget* AWidget, TAlign AAlign);
    // The client child, or null.
    QWidget* ClientWidget() const;

    // Items added through the plain QLayout interface fill the client area.
    void addItem(QLayoutItem* AItem) override;
    int count() const override;
    QLayoutItem* itemAt(int AIndex) const override;
    QLayoutItem* takeAt(int AIndex) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& ARect) override;

private:
    struct TItem
    {
        QLayoutItem* Item;
        TAlign Align;
    };
    std::vector<TItem> FItems;
};

// Docks AChild in its parent (creating the parent's dock layout on first use).
void UIDock(QWidget* AChild, TAlign AAlign);
// Sets a docked child's height (top, bottom) or width (left, right) in pixels and lays its parent out at once.
void UISetDockSize(QWidget* AChild, TAlign AAlign, int ASize);

// A bar docked next to ATarget (top or left) whose dragging resizes ATarget: never below AMinSize pixels, and never
// so far that the parent's client child would become smaller than AMinSize. It never snaps closed.
class TDockSplitter : public QWidget
{
public:
    TDockSplitter(QWidget* AParent, QWidget* ATarget, TAlign AAlign, int AMinSize);

    // Called after every change the user makes by dragging.
    void SetOnMoved(std::function<void()> AOnMoved) { FOnMoved = std::move(AOnMoved); }
    int MinSize() const { return FMinSize; }

protected:
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
    int Along(const QPoint& APoint) const;
    int TargetSize() const;

    QWidget* FTarget;
    TAlign FAlign;
    int FMinSize;
    bool FDragging = false;
    int FDragStart = 0;
    int FSizeAtStart = 0;
    std::function<void()> FOnMoved;
};

// ---- Builders. Coordinates and sizes are logical pixels at 96 DPI and pass through UIPx.

QLabel* UILabel(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption, bool ABold);
QLabel* UIHeader(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption);
QLineEdit* UIEdit(QWidget* AParent, int ALeft, int ATop, int AWidth, bool APassword);
QPlainTextEdit* UIMemo(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight);
QPushButton* UIButton(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight, const QString& ACaption);
QComboBox* UICombo(QWidget* AParent, int ALeft, int ATop, int AWidth);
QAction* UIMenuItem(QMenu* AParent, const QString& ACaption);
void UIMenuSep(QMenu* AParent);
QAction* UIToolButton(QToolBar* AParent, const QString& ACaption);
void UIToolSep(QToolBar* AParent);
QTreeWidget* UIListView(QWidget* AParent);
void UIAddColumn(QTreeWidget* AList, const QString& ACaption, int AWidth);
// A borderless panel docked in AParent; AHeight (logical) is applied only when greater than 0.
QWidget* UIPanelAlign(QWidget* AParent, TAlign AAlign, int AHeight);

// The same builders with their click handler, a member function of AReceiver.
template <class TReceiver, class TSlot>
QPushButton* UIButton(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight, const QString& ACaption,
                      TReceiver* AReceiver, TSlot AOnClick);
template <class TReceiver, class TSlot>
QAction* UIMenuItem(QMenu* AParent, const QString& ACaption, TReceiver* AReceiver, TSlot AOnClick);
template <class TReceiver, class TSlot>
QAction* UIToolButton(QToolBar* AParent, const QString& ACaption, TReceiver* AReceiver, TSlot AOnClick);

// ---- Standard message boxes, input box and file dialogs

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
    // The boxes and dialogs of uUI.cpp take their answers through this.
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

// ---- Template definitions

template <class TReceiver, class TSlot>
QPushButton* UIButton(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight, const QString& ACaption,
                      TReceiver* AReceiver, TSlot AOnClick)
{
    QPushButton* button = UIButton(AParent, ALeft, ATop, AWidth, AHeight, ACaption);
    QObject::connect(button, &QPushButton::clicked, AReceiver, AOnClick);
    return button;
}

template <class TReceiver, class TSlot>
QAction* UIMenuItem(QMenu* AParent, const QString& ACaption, TReceiver* AReceiver, TSlot AOnClick)
{
    QAction* item = UIMenuItem(AParent, ACaption);
    QObject::connect(item, &QAction::triggered, AReceiver, AOnClick);
    return item;
}

template <class TReceiver, class TSlot>
QAction* UIToolButton(QToolBar* AParent, const QString& ACaption, TReceiver* AReceiver, TSlot AOnClick)
{
    QAction* button = UIToolButton(AParent, ACaption);
    QObject::connect(button, &QAction::triggered, AReceiver, AOnClick);
    return button;
}
