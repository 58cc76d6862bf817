// Docked panels: a layout that stacks children at the edges of their parent, and splitters between them.
#pragma once

#include "gui/kit/uUIUnits.h"

#include <QLayout>
#include <QWidget>

#include <functional>
#include <vector>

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
