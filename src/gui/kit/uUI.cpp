/*
 * Shared GUI kit: DPI conversion and fonts, the dock layout with its splitter, widget builders
 * that place children in logical pixels, and the standard message, input, file and dialog boxes.
 * While a TUIScript exists, every box, input query, file choice and UIExecDialog takes its answer
 * from that script's queues and records what was asked; otherwise the real Qt dialog runs. Scripts
 * nest through GActiveScript, each remembering the one it replaced. ApplyDialogStrings installs a
 * translator so that button texts produced by Qt match those set here.
 */
#include "gui/kit/uUI.h"

#include "core/base/uStrings.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>

#include <climits>
#include <cmath>
#include <cstring>

// ---- Texts and units

int UIPxAt(int32_t AValue, double ADpi)
{
    // At 96 DPI values stay the same; at 120 DPI a value of 10 becomes 12.5, which rounds to the
    // even 12. Zero and negative values come out as 1.
    float scaled = static_cast<float>(ADpi) / 96.0f * static_cast<float>(AValue);
    if (scaled < 1.0f)
        scaled = 1.0f;
    // Very large results are clamped before the cast, since converting a float above INT_MAX to
    // int is undefined.
    if (scaled >= static_cast<float>(INT_MAX))
        return INT_MAX;
    // nearbyint in the default rounding mode sends an exact half to the even neighbour.
    return static_cast<int>(std::nearbyint(scaled));
}

int UIPx(int32_t AValue)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the scale is 96/96, so logical and device pixels match.
    return UIPxAt(AValue, screen ? screen->logicalDotsPerInch() : 96.0);
}

QString UIDefaultFontName()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont UIDefaultFont()
{
    QFont font(UIDefaultFontName());
    // Names the font the installer brings for the full-width colon of the command list: found in the list,
    // it spares the first paint the search through every installed font for one that has the character.
    font.setFamilies({UIDefaultFontName(), QStringLiteral("WenQuanYi Micro Hei")});
    // The size is fixed at 10 points whatever size the system font has, so layouts built in
    // logical pixels fit the text.
    font.setPointSize(10);
    return font;
}

QFont UIFixedFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    return font;
}

QRect UIDesktopRect()
{
    // An empty QRect united with each screen's geometry gives the bounding box of every screen;
    // with no screens the result stays empty.
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    return desktop;
}

// ---- Docked panels

TDockLayout::TDockLayout(QWidget* AParent) : QLayout(AParent)
{
    // Without margins or spacing, docked children touch each other and the parent's edges.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

TDockLayout::~TDockLayout()
{
    for (const TItem& item : FItems)
        delete item.Item;
}

void TDockLayout::AddWidget(QWidget* AWidget, TAlign AAlign)
{
    // addChildWidget makes the widget a child of the layout's parent widget, so it is shown inside
    // the area being laid out.
    addChildWidget(AWidget);
    // The layout owns the QWidgetItem and deletes it in its destructor; the widget belongs to its
    // parent, not to the layout.
    FItems.push_back({new QWidgetItem(AWidget), AAlign});
    // Invalidating makes the next layout pass place the new child.
    invalidate();
}

QWidget* TDockLayout::ClientWidget() const
{
    // Only the first client item is returned.
    for (const TItem& item : FItems)
        if (item.Align == alClient)
            return item.Item->widget();
    return nullptr;
}

void TDockLayout::addItem(QLayoutItem* AItem)
{
    // Items added through QLayout::addWidget or addItem count as client items.
    FItems.push_back({AItem, alClient});
}

int TDockLayout::count() const
{
    return static_cast<int>(FItems.size());
}

QLayoutItem* TDockLayout::itemAt(int AIndex) const
{
    return AIndex >= 0 && AIndex < count() ? FItems[static_cast<size_t>(AIndex)].Item : nullptr;
}

QLayoutItem* TDockLayout::takeAt(int AIndex)
{
    if (AIndex < 0 || AIndex >= count())
        return nullptr;
    QLayoutItem* item = FItems[static_cast<size_t>(AIndex)].Item;
    // The removed item passes to the caller, and the destructor no longer deletes it.
    FItems.erase(FItems.begin() + AIndex);
    return item;
}

QSize TDockLayout::sizeHint() const
{
    // Docked sizes are added up and the client adds nothing: a 48-pixel top bar plus a 48-pixel
    // bottom bar give a hint height of 96. Hidden children are skipped.
    int width = 0;
    int height = 0;
    for (const TItem& item : FItems) {
        QWidget* widget = item.Item->widget();
        if (!widget || widget->isHidden())
            continue;
        if (item.Align == alTop || item.Align == alBottom)
            height += widget->height();
        else if (item.Align == alLeft || item.Align == alRight)
            width += widget->width();
    }
    return {width, height};
}

QSize TDockLayout::minimumSize() const
{
    // A zero minimum means the layout never forces its window to a larger size.
    return {0, 0};
}

void TDockLayout::setGeometry(const QRect& ARect)
{
    QLayout::setGeometry(ARect);
    int left = ARect.left();
    int top = ARect.top();
    int right = ARect.left() + ARect.width();
    int bottom = ARect.top() + ARect.height();
    // The same passes as docking: all top children, all bottom ones, left, right, and the client last.
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (const TItem& item : FItems) {
            QWidget* widget = item.Item->widget();
            if (item.Align != pass || !widget || widget->isHidden())
                continue;
            // When docked children already use more than the rectangle, the remaining width or
            // height is 0 rather than negative.
            const int width = std::max(0, right - left);
            const int height = std::max(0, bottom - top);
            switch (pass) {
            case alTop:
                // A top child keeps its own height and takes the full remaining width, then the
                // top edge moves down past it.
                widget->setGeometry(left, top, width, widget->height());
                top += widget->height();
                break;
            case alBottom:
                widget->setGeometry(left, bottom - widget->height(), width, widget->height());
                bottom -= widget->height();
                break;
            case alLeft:
                widget->setGeometry(left, top, widget->width(), height);
                left += widget->width();
                break;
            case alRight:
                widget->setGeometry(right - widget->width(), top, widget->width(), height);
                right -= widget->width();
                break;
            case alClient:
                widget->setGeometry(left, top, width, height);
                break;
            }
        }
    }
}

void UIDock(QWidget* AChild, TAlign AAlign)
{
    QWidget* parent = AChild->parentWidget();
    // The first docked child creates the layout on its parent; later children find that layout and
    // are added to it.
    auto* layout = dynamic_cast<TDockLayout*>(parent->layout());
    if (!layout)
        layout = new TDockLayout(parent);
    layout->AddWidget(AChild, AAlign);
}

void UISetDockSize(QWidget* AChild, TAlign AAlign, int ASize)
{
    // Negative sizes are clamped to 0.
    ASize = std::max(0, ASize);
    if (AAlign == alTop || AAlign == alBottom)
        AChild->resize(AChild->width(), ASize);
    else if (AAlign == alLeft || AAlign == alRight)
        AChild->resize(ASize, AChild->height());
    if (QWidget* parent = AChild->parentWidget())
        if (QLayout* layout = parent->layout()) {
            // Laying out right away, instead of at the next event, lets the splitter read the
            // target's new size on the next mouse move.
            layout->invalidate();
            layout->activate();
        }
}

TDockSplitter::TDockSplitter(QWidget* AParent, QWidget* ATarget, TAlign AAlign, int AMinSize)
    : QWidget(AParent), FTarget(ATarget), FAlign(AAlign), FMinSize(AMinSize)
{
    // Clicking the bar does not take focus from the control being edited.
    setFocusPolicy(Qt::NoFocus);
    setCursor(AAlign == alTop || AAlign == alBottom ? Qt::SplitVCursor : Qt::SplitHCursor);
}

int TDockSplitter::Along(const QPoint& APoint) const
{
    return FAlign == alTop || FAlign == alBottom ? APoint.y() : APoint.x();
}

int TDockSplitter::TargetSize() const
{
    return FAlign == alTop || FAlign == alBottom ? FTarget->height() : FTarget->width();
}

void TDockSplitter::mousePressEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    FDragging = true;
    // Global coordinates are used because the splitter moves while the target resizes; local
    // coordinates would shift under the mouse.
    FDragStart = Along(AEvent->globalPosition().toPoint());
    FSizeAtStart = TargetSize();
}

void TDockSplitter::mouseMoveEvent(QMouseEvent* AEvent)
{
    if (!FDragging)
        return;
    int delta = Along(AEvent->globalPosition().toPoint()) - FDragStart;
    // For bottom and right targets, dragging toward the centre, up or left, has to grow the
    // target, so the sign is flipped.
    if (FAlign == alBottom || FAlign == alRight)
        delta = -delta;
    // The room the client child can give up while staying at least FMinSize.
    int maxSize = FSizeAtStart;
    if (auto* layout = dynamic_cast<TDockLayout*>(parentWidget()->layout()))
        if (QWidget* client = layout->ClientWidget()) {
            const int clientSize = FAlign == alTop || FAlign == alBottom ? client->height() : client->width();
            // Example: target 200, client 150, FMinSize 100 gives maxSize 250, the size at which
            // the client is left with exactly 100.
            maxSize = TargetSize() + clientSize - FMinSize;
        }
    int size = FSizeAtStart + delta;
    // The client's limit only holds back growth: a client already below it (a small window) must not make the
    // target jump smaller than the user dragged.
    if (size > TargetSize())
        size = std::min(size, std::max(TargetSize(), maxSize));
    if (size < FMinSize)
        size = FMinSize;
    // Unchanged sizes return early, so FOnMoved fires only for real changes.
    if (size == TargetSize())
        return;
    UISetDockSize(FTarget, FAlign, size);
    if (FOnMoved)
        FOnMoved();
}

void TDockSplitter::mouseReleaseEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() == Qt::LeftButton)
        FDragging = false;
}

// ---- Builders

namespace {

void PlaceChild(QWidget* AChild, int ALeft, int ATop, int AWidth, int AHeight)
{
    // Each coordinate is scaled and rounded on its own.
    AChild->setGeometry(UIPx(ALeft), UIPx(ATop), UIPx(AWidth), UIPx(AHeight));
}

} // namespace

QLabel* UILabel(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption, bool ABold)
{
    auto* label = new QLabel(ACaption, AParent);
    // 22 is only a starting height; adjustSize below fits the label to its caption.
    PlaceChild(label, ALeft, ATop, AWidth, 22);
    if (ABold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // Labels size themselves to their caption; the width above is only the starting size.
    label->adjustSize();
    return label;
}

QLabel* UIHeader(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption)
{
    QLabel* label = UILabel(AParent, ALeft, ATop, AWidth, ACaption, true);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    // The larger font changes the caption's size, so the label is fitted once more.
    label->adjustSize();
    return label;
}

QLineEdit* UIEdit(QWidget* AParent, int ALeft, int ATop, int AWidth, bool APassword)
{
    auto* edit = new QLineEdit(AParent);
    PlaceChild(edit, ALeft, ATop, AWidth, 30);
    if (APassword)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPlainTextEdit* UIMemo(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight)
{
    auto* memo = new QPlainTextEdit(AParent);
    PlaceChild(memo, ALeft, ATop, AWidth, AHeight);
    // The memo is display-only: lines wrap with no horizontal scroll bar, and a vertical one
    // appears when needed.
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return memo;
}

QPushButton* UIButton(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight, const QString& ACaption)
{
    auto* button = new QPushButton(ACaption, AParent);
    PlaceChild(button, ALeft, ATop, AWidth, AHeight);
    return button;
}

QComboBox* UICombo(QWidget* AParent, int ALeft, int ATop, int AWidth)
{
    auto* combo = new QComboBox(AParent);
    combo->setEditable(false);
    PlaceChild(combo, ALeft, ATop, AWidth, 30);
    return combo;
}

QAction* UIMenuItem(QMenu* AParent, const QString& ACaption)
{
    return AParent->addAction(ACaption);
}

void UIMenuSep(QMenu* AParent)
{
    AParent->addSeparator();
}

QAction* UIToolButton(QToolBar* AParent, const QString& ACaption)
{
    QAction* action = AParent->addAction(ACaption);
    // The tooltip repeats the caption.
    action->setToolTip(ACaption);
    return action;
}

void UIToolSep(QToolBar* AParent)
{
    AParent->addSeparator();
}

QTreeWidget* UIListView(QWidget* AParent)
{
    auto* list = new QTreeWidget(AParent);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAllColumnsShowFocus(true);
    // Lists start with no columns; UIAddColumn adds them one by one.
    list->setColumnCount(0);
    // No stretching, so the widths UIAddColumn sets are kept.
    list->header()->setStretchLastSection(false);
    // Grid lines, and a selection that stays visible in the inactive colours when the list loses focus.
    // A style sheet on the items replaces the style's selection painting, so the selected row names its colours
    // too: without them its text is drawn in the highlight text colour on no highlight, invisible.
    list->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid palette(midlight);"
                                       " border-bottom: 1px solid palette(midlight); }"
                                       " QTreeView::item:selected { background: palette(highlight);"
                                       " color: palette(highlighted-text); }"));
    return list;
}

void UIAddColumn(QTreeWidget* AList, const QString& ACaption, int AWidth)
{
    // The new column's index is the old column count, so columns appear in the order they were
    // added.
    const int column = AList->columnCount();
    AList->setColumnCount(column + 1);
    QTreeWidgetItem* header = AList->headerItem();
    header->setText(column, ACaption);
    AList->setColumnWidth(column, UIPx(AWidth));
}

QWidget* UIPanelAlign(QWidget* AParent, TAlign AAlign, int AHeight)
{
    auto* panel = new QWidget(AParent);
    // A height of 0 or less keeps the panel's own height.
    if (AHeight > 0)
        panel->resize(panel->width(), UIPx(AHeight));
    UIDock(panel, AAlign);
    return panel;
}

// ---- Standard message boxes

namespace {

// Answers Qt's own lookups of the standard button texts, so buttons made by Qt (the input box, file dialogs,
// any standard button box) show the fixed texts too. Qt asks translators installed later first, so a translation
// loaded after this one could still win there; the boxes of this module set their texts directly as well.
class TDialogStringsTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // Reporting non-empty keeps Qt from skipping this translator.
    bool isEmpty() const override { return false; }

    QString translate(const char* AContext, const char* ASource, const char* /*ADisambiguation*/,
                      int /*AN*/) const override
    {
        // Only Qt's standard button texts are replaced; an empty result lets Qt fall back to other
        // translators or to the source text.
        if (!AContext || !ASource || std::strcmp(AContext, "QPlatformTheme") != 0)
            return {};
        // Both the plain and the mnemonic ampersand forms map to the same text.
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
    // Values outside the enum get the information caption.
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

struct TButtonDef
{
    QMessageBox::StandardButton Button;
    TMsgAnswer Answer;
    const char* Text;
};

std::vector<TButtonDef> ButtonsOf(TMsgButtons AButtons)
{
    // The order of each list below is the order of the buttons in the box.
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
    static TMsgAnswer Box(TUIScript& AScript, TAskedBox AAsked)
    {
        // A box with only OK uses up no scripted answer. Other boxes take the next queued answer,
        // or get maNone and count as unanswered. Every box is recorded with its answer.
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
        // The question is recorded even when no answer is queued.
        return Take(AScript, AScript.FInputs);
    }

    static std::optional<QString> FileName(TUIScript& AScript, TAskedFile AAsked)
    {
        AScript.FAskedFiles.push_back(std::move(AAsked));
        return Take(AScript, AScript.FFileNames);
    }

    static int Dialog(TUIScript& AScript, QDialog& ADialog)
    {
        // The handler gets the real dialog, so it can fill in fields before it returns the result
        // code; with no handler queued, the dialog counts as rejected and unanswered.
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
    // An empty optional in the queue is a scripted Cancel: it is used up and returns nullopt
    // without counting as unanswered; only an empty queue counts.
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

// The top of a stack of scripts, linked through each script's FPrevious.
TUIScript* GActiveScript = nullptr;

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
    // Saving accepts any name, while opening needs an existing file.
    dialog.setFileMode(ASave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Reject, UIStr(SMsgDlgCancel));
    // A name already given is preselected in the dialog.
    if (!AFileName.isEmpty())
        dialog.selectFile(AFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    AFileName = dialog.selectedFiles().constFirst();
    return true;
}

} // namespace

// Each script makes itself the active one and restores the previous one when destroyed, so nested
// scripts must end in reverse order.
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
    // Without an application object there is nowhere to install the translator, and nothing
    // happens.
    QCoreApplication* app = QCoreApplication::instance();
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

std::unique_ptr<QMessageBox> UICreateMessageBox(QWidget* AParent, TMsgKind AKind, const QString& AText,
                                                TMsgButtons AButtons, TMsgAnswer ADefault)
{
    // The caller owns the box; UIMessageBox runs it and then lets it go out of scope.
    auto box = std::make_unique<QMessageBox>(AParent);
    box->setWindowTitle(UIStr(KindCaption(AKind)));
    box->setIcon(KindIcon(AKind));
    box->setText(AText);
    // Plain text shows characters such as '<' literally.
    box->setTextFormat(Qt::PlainText);
    for (const TButtonDef& def : ButtonsOf(AButtons)) {
        QPushButton* button = box->addButton(def.Button);
        // Texts are set directly as well, because a translator installed later could answer Qt's
        // lookup first.
        button->setText(UIStr(def.Text));
        // When ADefault matches none of the buttons, no default is set here.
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
    // In a script the box is only recorded, together with the caption it would have shown.
    if (TUIScript* script = TUIScript::Active())
        return TUIScriptAccess::Box(*script, {AKind, UIStr(KindCaption(AKind)), AText, AButtons, ADefault, maNone});
    std::unique_ptr<QMessageBox> box = UICreateMessageBox(AParent, AKind, AText, AButtons, ADefault);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    // The clicked button is mapped back to its answer; if no listed button was clicked, the result
    // is maNone.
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
    // The default button is Yes unless ADefaultNo is set; any answer other than Yes, maNone
    // included, counts as no.
    return UIMessageBox(AParent, mkConfirmation, AText, mbYesNo, ADefaultNo ? maNo : maYes) == maYes;
}

bool UIInputQuery(QWidget* AParent, const QString& ACaption, const QString& APrompt, QString& AValue, bool APassword)
{
    if (TUIScript* script = TUIScript::Active()) {
        // A scripted Cancel, or a queue with no entries, returns false and leaves AValue as it
        // was.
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
    // The texts are set on the dialog itself, so they hold even where the translator lookup loses.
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
    // In a script the dialog is never shown; the queued handler decides the result.
    if (TUIScript* script = TUIScript::Active())
        return TUIScriptAccess::Dialog(*script, ADialog);
    return ADialog.exec();
}
