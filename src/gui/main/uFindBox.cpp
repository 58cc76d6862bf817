/*
 * Lists the profiles that match the typed text and hands the chosen one's id back to the main
 * window. Open reads every profile's text and id once into TFoundModel, and each edit of the text
 * runs the query and passes the found indices to SetShown. The event filter on the line edit
 * catches the navigation keys, so the user types and moves the selection without leaving the edit.
 * Close drops the store, the folder index and the model's profiles, so a hidden box keeps no
 * pointer into profiles that may change.
 */
#include "gui/main/uFindBox.h"

#include "core/base/uStrings.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QVBoxLayout>

#include <algorithm>

// The rows the box shows: the text of every profile made once when the box opens, and the found ones by index.
class TFoundModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // FShown is cleared with the vectors because its indices pointed into the old ones; the list
    // stays empty until SetShown.
    void SetProfiles(std::vector<QString> ATexts, std::vector<std::string> AIds)
    {
        beginResetModel();
        FTexts = std::move(ATexts);
        FIds = std::move(AIds);
        FShown.clear();
        endResetModel();
    }
    // Each call resets the whole model and loses the selection, which is why DoFindChange selects
    // a row again afterwards.
    void SetShown(std::vector<int> AShown)
    {
        beginResetModel();
        FShown = std::move(AShown);
        endResetModel();
    }
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override
    {
        return AParent.isValid() ? 0 : static_cast<int>(FShown.size());
    }
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        if (ARole != Qt::DisplayRole || !AIndex.isValid() || AIndex.row() >= rowCount())
            return {};
        return FTexts[static_cast<size_t>(FShown[static_cast<size_t>(AIndex.row())])];
    }
    // ARow must be below rowCount(): it is used as an index without a check.
    const std::string& IdAt(int ARow) const { return FIds[static_cast<size_t>(FShown[static_cast<size_t>(ARow)])]; }
    int Total() const { return static_cast<int>(FIds.size()); }
    // A linear search over the shown rows; -1 when no shown row has AId.
    int RowOf(const std::string& AId) const
    {
        for (size_t i = 0; i < FShown.size(); ++i)
            if (FIds[static_cast<size_t>(FShown[i])] == AId)
                return static_cast<int>(i);
        return -1;
    }

private:
    std::vector<QString> FTexts;
    std::vector<std::string> FIds;
    std::vector<int> FShown;
};

namespace {

constexpr int BoxWidth = 560;
constexpr int BoxHeight = 320;

bool IsEnter(int AKey)
{
    return AKey == Qt::Key_Return || AKey == Qt::Key_Enter;
}

} // namespace

// A profile in no folder shows its own text; otherwise the name is replaced by the folder path, so
// two profiles with the same name differ.
QString ProfileText(const TSSHConnection& AConn, const TFolderIndex& AIndex)
{
    // A folder's user and port where the profile sets none.
    if (AIndex.PathOf(AConn.GroupId).empty())
        return QString::fromStdString(AConn.Display());
    TSSHConnection shown = AIndex.Effective(AConn);
    shown.Name = AIndex.ProfilePath(AConn);
    return QString::fromStdString(shown.Display());
}

TFindBox::TFindBox(QWidget* AParent) : QFrame(AParent)
{
    setObjectName(UIName("FindBox"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UIPx(6), UIPx(6), UIPx(6), UIPx(6));
    layout->setSpacing(UIPx(4));
    EdFind = new QLineEdit(this);
    EdFind->setObjectName(UIName("EdFind"));
    EdFind->setPlaceholderText(UIStr(SFindConnHint));
    EdFind->setClearButtonEnabled(true);
    EdFind->installEventFilter(this);
    layout->addWidget(EdFind);
    LstFound = new QListView(this);
    LstFound->setObjectName(UIName("LstFound"));
    // Every row one line high: the view lays out only what it shows, however many profiles match.
    LstFound->setUniformItemSizes(true);
    LstFound->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LstFound->setSelectionMode(QAbstractItemView::SingleSelection);
    LstFound->setFocusPolicy(Qt::NoFocus);
    FModel = new TFoundModel(this);
    LstFound->setModel(FModel);
    layout->addWidget(LstFound, 1);
    LblFound = new QLabel(this);
    LblFound->setObjectName(UIName("LblFound"));
    layout->addWidget(LblFound);
    connect(EdFind, &QLineEdit::textChanged, this, &TFindBox::DoFindChange);
    // A double click chooses without connecting.
    connect(LstFound, &QListView::doubleClicked, this, [this] { Choose(false); });
    // A click anywhere else in the window closes the box, as a popup would.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ANow) {
        // Focus leaving the application (ANow null) or moving to another window, such as a dialog,
        // leaves the box open.
        if (isVisible() && ANow && ANow->window() == window() && ANow != this && !isAncestorOf(ANow))
            Close();
    });
    hide();
}

TFindBox::~TFindBox() = default;

// SetProfiles must come before DoFindChange, which returns at once without FStore. clear() may
// already run DoFindChange through textChanged; the explicit call covers a text that was already
// empty. SelectRow then replaces DoFindChange's row 0 with the current profile, or row 0 again
// when RowOf gives -1.
void TFindBox::Open(const TProfileStore& AStore, const std::string& ACurrentId)
{
    FStore = &AStore;
    FIndex = std::make_unique<TFolderIndex>(AStore);
    std::vector<QString> texts;
    std::vector<std::string> ids;
    texts.reserve(static_cast<size_t>(AStore.GetConnectionCount()));
    ids.reserve(static_cast<size_t>(AStore.GetConnectionCount()));
    for (int i = 0; i < AStore.GetConnectionCount(); ++i) {
        const TSSHConnection* c = AStore.GetConnection(i);
        texts.push_back(ProfileText(*c, *FIndex));
        ids.push_back(c->Id);
    }
    FModel->SetProfiles(std::move(texts), std::move(ids));
    // Placed on every open, since the parent may have been resized since the last one.
    Place();
    show();
    raise();
    EdFind->clear();
    DoFindChange();
    SelectRow(std::max(0, FModel->RowOf(ACurrentId)));
    EdFind->setFocus();
}

void TFindBox::Close()
{
    if (!isVisible())
        return;
    // hide() comes before giving focus back, so the focusChanged handler sees the box invisible
    // and does not call Close again.
    hide();
    // The profiles may change once the box is closed: nothing of them is kept.
    FStore = nullptr;
    FIndex.reset();
    FModel->SetProfiles({}, {});
    if (parentWidget())
        parentWidget()->setFocus();
}

void TFindBox::Place()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // At 96 DPI in a 700-pixel-wide parent: width min(560, 684) = 560, left (700 - 560) / 2 = 70.
    const int width = std::min(UIPx(BoxWidth), parent->width() - UIPx(16));
    const int height = std::min(UIPx(BoxHeight), parent->height() / 2);
    // Under the menu and the toolbar, centred, over whatever is there.
    auto* window = qobject_cast<QMainWindow*>(parent);
    // The central widget's top lies below the menu and the toolbar.
    const int top = window && window->centralWidget() ? window->centralWidget()->y() : 0;
    setGeometry((parent->width() - width) / 2, top, width, height);
}

void TFindBox::DoFindChange()
{
    if (!FStore)
        return;
    const TProfileQuery query(TrimControl(EdFind->text()).toStdString());
    FModel->SetShown(FindProfiles(*FStore, *FIndex, query));
    const int found = FModel->rowCount();
    // With 3 of 40 profiles found, the count text gets 3 and then 40.
    LblFound->setText(found == 0 ? UIStr(SFindConnNone) : UIStr(SFindConnCount).arg(found).arg(FModel->Total()));
    // The first match is selected, so Enter chooses it without an arrow key.
    SelectRow(found > 0 ? 0 : -1);
}

std::vector<std::string> TFindBox::FoundIds() const
{
    std::vector<std::string> ids;
    for (int row = 0; row < FModel->rowCount(); ++row)
        ids.push_back(FModel->IdAt(row));
    return ids;
}

std::string TFindBox::ChosenId() const
{
    const QModelIndex current = LstFound->currentIndex();
    // Clearing the selection can leave a current index behind, so the selection itself is checked.
    if (!current.isValid() || !LstFound->selectionModel()->isSelected(current))
        return {};
    return FModel->IdAt(current.row());
}

void TFindBox::SelectRow(int ARow)
{
    // A row out of range clears the selection but keeps the current index.
    if (ARow < 0 || ARow >= FModel->rowCount()) {
        LstFound->clearSelection();
        return;
    }
    const QModelIndex index = FModel->index(ARow);
    LstFound->setCurrentIndex(index);
    LstFound->scrollTo(index);
}

void TFindBox::MoveSelection(int ADelta)
{
    const int rows = FModel->rowCount();
    if (rows == 0)
        return;
    const QModelIndex current = LstFound->currentIndex();
    // With 10 rows, row 8 current and a page of 5, PageDown asks for 13 and is clamped to 9; with
    // no current row, row 0 is taken.
    SelectRow(std::clamp(current.isValid() ? current.row() + ADelta : 0, 0, rows - 1));
}

void TFindBox::Choose(bool AConnect)
{
    // The id is copied before Close, which empties the model that IdAt's reference points into.
    const std::string id = ChosenId();
    if (id.empty())
        return;
    Close();
    if (OnChoose)
        OnChoose(id, AConnect);
}

bool TFindBox::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched != EdFind || (AEvent->type() != QEvent::KeyPress && AEvent->type() != QEvent::ShortcutOverride))
        return QFrame::eventFilter(AWatched, AEvent);
    auto* key = static_cast<QKeyEvent*>(AEvent);
    const int code = key->key();
    const bool ours = code == Qt::Key_Escape || IsEnter(code) || code == Qt::Key_Up || code == Qt::Key_Down ||
                      code == Qt::Key_PageUp || code == Qt::Key_PageDown;
    // Accepting the override keeps the window's shortcut from firing, so the key press reaches
    // this filter; false lets the event go on.
    if (AEvent->type() == QEvent::ShortcutOverride) {
        // Escape and Ctrl+Enter are the window's shortcuts too (Stop, Run): in the box they are the box's.
        if (ours)
            key->accept();
        return false;
    }
    // Any other key reaches the line edit as typing.
    if (!ours)
        return false;
    // A page is the rows the viewport holds, e.g. 240 / 20 = 12; both max(1, ...) keep it at least
    // 1 when the row height or the viewport is zero or negative.
    const int page = std::max(1, LstFound->viewport()->height() / std::max(1, LstFound->sizeHintForRow(0)));
    switch (code) {
    case Qt::Key_Escape:
        Close();
        break;
    case Qt::Key_Up:
        MoveSelection(-1);
        break;
    case Qt::Key_Down:
        MoveSelection(1);
        break;
    case Qt::Key_PageUp:
        MoveSelection(-page);
        break;
    case Qt::Key_PageDown:
        MoveSelection(page);
        break;
    // Only Return and Enter remain here; with Ctrl held the profile is also connected.
    default:
        Choose(key->modifiers().testFlag(Qt::ControlModifier));
        break;
    }
    // True consumes the key, so the line edit never sees it.
    return true;
}
