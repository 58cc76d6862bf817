/*
 * Lays out children the way docking does: TDockLayout keeps each child with a TAlign, and
 * setGeometry takes the top, bottom, left and right strips from the rectangle in that order before
 * giving the rest to the client. UIDock adds a child to its parent's TDockLayout, creating one on
 * first use. UISetDockSize changes a docked child's thickness and lays out the parent at once.
 * TDockSplitter resizes a target child by dragging, and uses the layout's client to limit how far
 * the target grows.
 */
#include "gui/kit/uDock.h"

#include <QMouseEvent>

#include <climits>

TDockLayout::TDockLayout(QWidget* AParent) : QLayout(AParent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

// The layout owns its items; takeAt removes an item without deleting it, and the caller then holds
// it.
TDockLayout::~TDockLayout()
{
    for (const TItem& item : FItems)
        delete item.Item;
}

void TDockLayout::AddWidget(QWidget* AWidget, TAlign AAlign)
{
    addChildWidget(AWidget);
    FItems.push_back({new QWidgetItem(AWidget), AAlign});
    invalidate();
}

// The first alClient item, or nullptr when there is none.
QWidget* TDockLayout::ClientWidget() const
{
    for (const TItem& item : FItems)
        if (item.Align == alClient)
            return item.Item->widget();
    return nullptr;
}

// Items added through QLayout's generic path are treated as client items.
void TDockLayout::addItem(QLayoutItem* AItem)
{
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
    FItems.erase(FItems.begin() + AIndex);
    return item;
}

// Sums the heights of top and bottom children and the widths of left and right ones; client
// children add nothing.
QSize TDockLayout::sizeHint() const
{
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

// A zero minimum means the layout never forces its parent to grow.
QSize TDockLayout::minimumSize() const
{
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
            // Clamped at 0 once the strips fill the rectangle, so later children get an empty
            // size, never a negative one.
            const int width = std::max(0, right - left);
            const int height = std::max(0, bottom - top);
            switch (pass) {
            case alTop:
                // A strip keeps its own thickness and takes the whole of the room left across it.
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
    // The parent must exist. A layout of another type is replaced by a new TDockLayout only when
    // the parent has none, because QWidget keeps its first layout.
    auto* layout = dynamic_cast<TDockLayout*>(parent->layout());
    if (!layout)
        layout = new TDockLayout(parent);
    layout->AddWidget(AChild, AAlign);
}

void UISetDockSize(QWidget* AChild, TAlign AAlign, int ASize)
{
    // A negative size is taken as 0.
    ASize = std::max(0, ASize);
    if (AAlign == alTop || AAlign == alBottom)
        AChild->resize(AChild->width(), ASize);
    else if (AAlign == alLeft || AAlign == alRight)
        AChild->resize(ASize, AChild->height());
    if (QWidget* parent = AChild->parentWidget())
        if (QLayout* layout = parent->layout()) {
            // invalidate and activate apply the new size at once, rather than at the next layout
            // pass.
            layout->invalidate();
            layout->activate();
        }
}

TDockSplitter::TDockSplitter(QWidget* AParent, QWidget* ATarget, TAlign AAlign, int AMinSize)
    : QWidget(AParent), FTarget(ATarget), FAlign(AAlign), FMinSize(AMinSize)
{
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

// Positions are global, so the splitter moving during the drag does not shift the reference point.
void TDockSplitter::mousePressEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    FDragging = true;
    FDragStart = Along(AEvent->globalPosition().toPoint());
    FSizeAtStart = TargetSize();
}

void TDockSplitter::mouseMoveEvent(QMouseEvent* AEvent)
{
    if (!FDragging)
        return;
    int delta = Along(AEvent->globalPosition().toPoint()) - FDragStart;
    // Reversed for bottom and right, where dragging toward the centre grows the target: a bottom
    // target of 260 dragged up 30 pixels becomes 290.
    if (FAlign == alBottom || FAlign == alRight)
        delta = -delta;
    // The room the client child can give up while staying at least FMinSize.
    int maxSize = FSizeAtStart;
    if (auto* layout = dynamic_cast<TDockLayout*>(parentWidget()->layout()))
        if (QWidget* client = layout->ClientWidget()) {
            const int clientSize = FAlign == alTop || FAlign == alBottom ? client->height() : client->width();
            // E.g. a 260-pixel target, a 200-pixel client and FMinSize 100 allow growth up to 360.
            maxSize = TargetSize() + clientSize - FMinSize;
        }
    int size = FSizeAtStart + delta;
    // The client's limit only holds back growth: a client already below it (a small window) must not make the
    // target jump smaller than the user dragged.
    if (size > TargetSize())
        size = std::min(size, std::max(TargetSize(), maxSize));
    if (size < FMinSize)
        size = FMinSize;
    // No resize and no callback when the size stays the same.
    if (size == TargetSize())
        return;
    UISetDockSize(FTarget, FAlign, size);
    // Called after the layout has applied the new size.
    if (FOnMoved)
        FOnMoved();
}

void TDockSplitter::mouseReleaseEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() == Qt::LeftButton)
        FDragging = false;
}
