// Reading the main window's output pane in the window's session tests.
#pragma once

#include "gui/main/uFrmMain.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <string>

// Generous: the debug build runs under the sanitizers on a shared machine.
inline constexpr int WaitMs = 30000;

inline QString Q(const std::string& AText)
{
    return QString::fromStdString(AText);
}

inline QStringList OutLines(const TfrmMain& AFrm)
{
    return AFrm.MemOut->toPlainText().split(u'\n');
}

// How many output lines start with APrefix.
inline qsizetype CountLines(const TfrmMain& AFrm, const QString& APrefix)
{
    qsizetype n = 0;
    for (const QString& line : OutLines(AFrm))
        n += line.startsWith(APrefix);
    return n;
}
