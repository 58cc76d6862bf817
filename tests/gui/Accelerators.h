// The Alt+letter accelerators a window offers: its buttons, check boxes, labels that lead to a control and the
// titles of its menu bar, for tests that each letter leads to one place.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMap>
#include <QMenuBar>
#include <QString>
#include <QStringList>
#include <QWidget>

// The letter after a single '&' in AText (lower case), or a null character when there is none.
inline QChar AcceleratorOf(const QString& AText)
{
    for (qsizetype i = 0; i + 1 < AText.size(); ++i) {
        if (AText[i] != u'&')
            continue;
        if (AText[i + 1] == u'&') {
            ++i;
            continue;
        }
        return AText[i + 1].toLower();
    }
    return {};
}

// Each accelerator letter of AWindow with the texts that use it.
inline QMap<QChar, QStringList> WindowAccelerators(const QWidget* AWindow)
{
    QMap<QChar, QStringList> letters;
    auto add = [&](const QString& AText) {
        if (const QChar letter = AcceleratorOf(AText); !letter.isNull())
            letters[letter] << AText;
    };
    for (const QAbstractButton* button : AWindow->findChildren<QAbstractButton*>())
        if (button->window() == AWindow)
            add(button->text());
    for (const QLabel* label : AWindow->findChildren<QLabel*>())
        if (label->window() == AWindow && label->buddy())
            add(label->text());
    for (const QMenuBar* bar : AWindow->findChildren<QMenuBar*>())
        for (const QAction* menu : bar->actions())
            add(menu->text());
    return letters;
}

// The letters that more than one text uses, with those texts, as one message ("t: &Tools, S&top").
inline QString SharedAccelerators(const QWidget* AWindow)
{
    QStringList shared;
    const QMap<QChar, QStringList> letters = WindowAccelerators(AWindow);
    for (auto it = letters.begin(); it != letters.end(); ++it)
        if (it.value().size() > 1)
            shared << QString(it.key()) + QStringLiteral(": ") + it.value().join(QStringLiteral(", "));
    return shared.join(QStringLiteral("; "));
}
