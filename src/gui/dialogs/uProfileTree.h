// The connection manager's tree of folders and profiles: items carry the id of what they show, and a drag inside
// the tree hands the dragged ids and the item dropped on to the owner, which moves them in the configuration.
#pragma once

#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <string>

class TProfileTree : public QTreeWidget
{
public:
    enum TKind
    {
        pkProfile,
        pkFolder,
    };
    // The roles of column 0 holding the item's kind and id.
    static constexpr int KindRole = Qt::UserRole;
    static constexpr int IdRole = Qt::UserRole + 1;

    // What was dragged (profile ids, folder ids) and the folder it was dropped into (empty: the top level).
    using TDropHandler =
        std::function<void(const QStringList& AProfiles, const QStringList& AFolders, const std::string& AFolder)>;

    explicit TProfileTree(QWidget* AParent);

    static TKind KindOf(const QTreeWidgetItem* AItem);
    static std::string IdOf(const QTreeWidgetItem* AItem);

    TDropHandler OnDrop;

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& AItems) const override;
    Qt::DropActions supportedDropActions() const override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dragMoveEvent(QDragMoveEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;
};
