// Reading the main window's output pane in the window's session tests.
#pragma once

#include "gui/main/uFrmMain.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

#include <string>

// Generous: the debug build runs under the sanitizers on a shared machine.
inline constexpr int WaitMs = 30000;

inline QString Q(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// The pane's lines as they came: the rows of one of the program's own lines, wrapped at the pane's width, read as
// the one line they are.
inline QStringList OutLines(const TfrmMain& AFrm)
{
    QStringList lines;
    for (QTextBlock block = AFrm.MemOut->document()->begin(); block.isValid(); block = block.next())
        lines << block.text().remove(QChar::LineSeparator);
    return lines;
}

// How many output lines start with APrefix.
inline qsizetype CountLines(const TfrmMain& AFrm, const QString& APrefix)
{
    qsizetype n = 0;
    for (const QString& line : OutLines(AFrm))
        n += line.startsWith(APrefix);
    return n;
}
