/*
 * Creates Qt child widgets, menu actions and toolbar actions in one call each, placing widgets at
 * fixed positions through UIPx and giving them the settings the windows share. Every widget is
 * created with AParent as its Qt parent, so it is deleted with that parent, and the returned
 * pointer is for the caller to fill or connect. A list is built in two steps: UIListView (or
 * UIListViewStyle on a list of another class) sets up a list with no columns, then each
 * UIAddColumn call appends one column on the right. UIPanelAlign leaves the panel's placement to
 * UIDock.
 */
#include "gui/kit/uUIBuilders.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Callers pass a fixed height for each widget kind: 22 for labels and 30 for edits and combos,
// while buttons and memos take the caller's height.
void PlaceChild(QWidget* AChild, int ALeft, int ATop, int AWidth, int AHeight)
{
    AChild->setGeometry(UIPx(ALeft), UIPx(ATop), UIPx(AWidth), UIPx(AHeight));
}

} // namespace

QLabel* UILabel(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption, bool ABold)
{
    auto* label = new QLabel(ACaption, AParent);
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
    // UIHeader starts from UILabel's bold label, so adjustSize runs twice; the second call is
    // needed because the larger point size makes the caption take more room than the first sizing
    // measured.
    QLabel* label = UILabel(AParent, ALeft, ATop, AWidth, ACaption, true);
    QFont font = label->font();
    // The point size is absolute, so a header is 11 points whatever font the parent uses.
    font.setPointSize(11);
    label->setFont(font);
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
    // The memo only displays text; with the horizontal scroll bar off, the default word wrapping
    // of QPlainTextEdit keeps long lines within the width.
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
    // Not editable, so the user can only choose among the items added to the list.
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
    // The tooltip repeats the caption, so hovering over the button shows its name.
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
    UIListViewStyle(list);
    return list;
}

void UIListViewStyle(QTreeWidget* list)
{
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAllColumnsShowFocus(true);
    // Starting with zero columns lets the first UIAddColumn call create column 0.
    list->setColumnCount(0);
    // Every column keeps the width UIAddColumn gave it; the last one does not stretch to fill the
    // list.
    list->header()->setStretchLastSection(false);
    // Grid lines, and a selection that stays visible in the inactive colours when the list loses focus.
    // A style sheet on the items replaces the style's selection painting, so the selected row names its colours
    // too: without them its text is drawn in the highlight text colour on no highlight, invisible.
    list->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid palette(midlight);"
                                       " border-bottom: 1px solid palette(midlight); }"
                                       " QTreeView::item:selected { background: palette(highlight);"
                                       " color: palette(highlighted-text); }"));
}

void UIAddColumn(QTreeWidget* AList, const QString& ACaption, int AWidth)
{
    // The new column's index is the current count: the first call gets 0 and raises the count to
    // 1, the second gets 1, and so on.
    const int column = AList->columnCount();
    AList->setColumnCount(column + 1);
    QTreeWidgetItem* header = AList->headerItem();
    header->setText(column, ACaption);
    AList->setColumnWidth(column, UIPx(AWidth));
}

QWidget* UIPanelAlign(QWidget* AParent, TAlign AAlign, int AHeight)
{
    auto* panel = new QWidget(AParent);
    // Only the height is set and the current width is kept; with AHeight at 0 or below, the panel
    // keeps its default size.
    if (AHeight > 0)
        panel->resize(panel->width(), UIPx(AHeight));
    UIDock(panel, AAlign);
    return panel;
}
