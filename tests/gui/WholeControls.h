// Whether a window shows every control whole at the size it has: for the tests that size windows from their
// minimum up.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QList>
#include <QRect>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

// The first control of AWindow (a button, check box, field, spin box or list) that is cut off by its parent or
// the window, or that overlaps another, said in words; empty when every one is whole. Only controls shown count.
inline QString FirstControlNotWhole(QWidget& AWindow)
{
    QList<QWidget*> controls;
    for (QWidget* child : AWindow.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child) ||
                             qobject_cast<QAbstractSpinBox*>(child) || qobject_cast<QComboBox*>(child);
        // The parts of a spin box or a combo box (its line edit, its buttons) belong to it; what lies in a scroll
        // area is reached by scrolling.
        bool part = false;
        for (QWidget* up = child->parentWidget(); up && up != &AWindow; up = up->parentWidget())
            part = part || qobject_cast<QAbstractSpinBox*>(up) || qobject_cast<QComboBox*>(up) ||
                   qobject_cast<QAbstractScrollArea*>(up);
        if (control && !part && child->isVisibleTo(&AWindow))
            controls << child;
    }
    QList<QPair<QString, QRect>> placed;
    for (QWidget* control : controls) {
        const QString name = control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                             : control->objectName();
        if (!control->parentWidget()->rect().contains(control->geometry()))
            return name + QStringLiteral(" is cut off by its panel");
        const QRect inWindow(control->mapTo(&AWindow, QPoint(0, 0)), control->size());
        if (!AWindow.rect().contains(inWindow))
            return name + QStringLiteral(" lies outside the window");
        for (const auto& [otherName, other] : placed)
            if (other.intersects(inWindow))
                return name + QStringLiteral(" overlaps ") + otherName;
        placed.push_back({name, inWindow});
    }
    return {};
}

// How many rows of ATable's height show below its header.
inline int VisibleRows(const QTreeWidget& ATable)
{
    const int rowHeight = ATable.fontMetrics().height() + 4;
    return ATable.viewport()->height() / rowHeight;
}
