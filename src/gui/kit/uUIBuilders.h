// The builders every window uses: labels, edits, buttons, menus and lists placed in logical pixels.
#pragma once

#include "gui/kit/uDock.h"

#include <QAction>
#include <QObject>
#include <QPushButton>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolBar;
class QTreeWidget;
class QWidget;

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
// The look and behaviour UIListView gives its list, for a list of a class of its own.
void UIListViewStyle(QTreeWidget* AList);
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
