#include "gui/dialogs/uProfileTree.h"

#include "gui/kit/uUI.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

namespace {

// The dragged items as "pid" then "p:id" / "f:id" lines. The process id keeps a drop from another running copy
// of the program (whose ids mean other items) from moving anything here.
const QString IdsMime = QStringLiteral("application/x-orvanel-tree-items");

QString ProcessTag()
{
    return QString::number(QCoreApplication::applicationPid());
}

bool OursToDrop(const QMimeData* AData)
{
    if (!AData || !AData->hasFormat(IdsMime))
        return false;
    const QStringList lines = QString::fromUtf8(AData->data(IdsMime)).split(QLatin1Char('\n'));
    return !lines.isEmpty() && lines.constFirst() == ProcessTag();
}

} // namespace

TProfileTree::TProfileTree(QWidget* AParent) : QTreeWidget(AParent)
{
    UIListViewStyle(this);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
}

TProfileTree::TKind TProfileTree::KindOf(const QTreeWidgetItem* AItem)
{
    return static_cast<TKind>(AItem->data(0, KindRole).toInt());
}

std::string TProfileTree::IdOf(const QTreeWidgetItem* AItem)
{
    return AItem->data(0, IdRole).toString().toStdString();
}

QStringList TProfileTree::mimeTypes() const
{
    return {IdsMime};
}

QMimeData* TProfileTree::mimeData(const QList<QTreeWidgetItem*>& AItems) const
{
    QStringList lines{ProcessTag()};
    for (const QTreeWidgetItem* item : AItems)
        lines << (KindOf(item) == pkFolder ? QStringLiteral("f:") : QStringLiteral("p:")) +
                     item->data(0, IdRole).toString();
    auto* result = new QMimeData;
    result->setData(IdsMime, lines.join(QLatin1Char('\n')).toUtf8());
    return result;
}

Qt::DropActions TProfileTree::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

void TProfileTree::dragEnterEvent(QDragEnterEvent* AEvent)
{
    if (OursToDrop(AEvent->mimeData()))
        AEvent->acceptProposedAction();
    else
        AEvent->ignore();
}

void TProfileTree::dragMoveEvent(QDragMoveEvent* AEvent)
{
    if (OursToDrop(AEvent->mimeData()))
        AEvent->acceptProposedAction();
    else
        AEvent->ignore();
}

void TProfileTree::dropEvent(QDropEvent* AEvent)
{
    if (!OursToDrop(AEvent->mimeData())) {
        AEvent->ignore();
        return;
    }
    QStringList profiles, folders;
    const QStringList lines = QString::fromUtf8(AEvent->mimeData()->data(IdsMime)).split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("p:")))
            profiles << lines[i].mid(2);
        else if (lines[i].startsWith(QStringLiteral("f:")))
            folders << lines[i].mid(2);
    }
    // Dropped on a folder: into it; on a profile: into that profile's folder; below every row: the top level.
    QTreeWidgetItem* target = itemAt(AEvent->position().toPoint());
    if (target && KindOf(target) != pkFolder)
        target = target->parent();
    const std::string folder = target ? IdOf(target) : std::string();
    // Copy, not move: the tree is rebuilt from the configuration, the view must not remove the dragged rows itself.
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
    // The owner may ask questions and rebuild the tree: not inside the drag's own event handling.
    QTimer::singleShot(0, this, [this, profiles, folders, folder] {
        if (OnDrop)
            OnDrop(profiles, folders, folder);
    });
}
