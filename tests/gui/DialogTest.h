// Helpers the dialog tests share: finding controls by name, playing the user in a scripted modal dialog, and
// walking the keyboard focus order of a shown window.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "gui/kit/uUI.h"

inline QString Q(const char* AText)
{
    return QString::fromUtf8(AText);
}

// The child named AName; null when there is none (the caller's QVERIFY then fails with the name).
template <class T> T* Child(const QObject& AParent, const char* AName)
{
    return AParent.findChild<T*>(QString::fromLatin1(AName));
}

// Clicks the dialog's OK button the way a user does and reports how the dialog stands afterwards: Accepted only
// when it closed with OK, Rejected while it stays open (a refused input) or after Cancel.
inline int ClickOK(QDialog& ADialog)
{
    if (auto* ok = Child<QPushButton>(ADialog, "BtnOK"))
        ok->click();
    return ADialog.result();
}

inline int ClickCancel(QDialog& ADialog)
{
    if (auto* cancel = Child<QPushButton>(ADialog, "BtnCancel"))
        cancel->click();
    return ADialog.result();
}

// The ways a user leaves a dialog without OK, as rows of a data-driven test with the column "how".
inline void AddCloseRows()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

// Leaves ADialog the way the row's "how" names; returns the dialog's result.
inline int CloseBy(QDialog& ADialog, int AHow)
{
    if (AHow == 0) {
        ClickCancel(ADialog);
    } else if (AHow == 1) {
        QTest::keyClick(&ADialog, Qt::Key_Escape);
    } else {
        ADialog.show();
        ADialog.close();
    }
    return ADialog.result();
}

// Shows AWindow, puts the focus on AFirst and presses Tab ACount times: the object names the focus visited.
inline QStringList TabWalk(QWidget& AWindow, QWidget* AFirst, int ACount)
{
    AWindow.show();
    QApplication::setActiveWindow(&AWindow);
    if (!QTest::qWaitForWindowActive(&AWindow))
        return {QStringLiteral("<window not active>")};
    AFirst->setFocus();
    if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == AFirst; }))
        return {QStringLiteral("<no focus>")};
    QStringList visited;
    for (int i = 0; i < ACount; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    return visited;
}

// A rectangle given in logical pixels, in the pixels the builders place controls at.
inline QRect Px(int ALeft, int ATop, int AWidth, int AHeight)
{
    return {UIPx(ALeft), UIPx(ATop), UIPx(AWidth), UIPx(AHeight)};
}
