/*
 * Builds a dialog with one caption and one hidden password field per server, stacked in a scroll
 * area, with OK accepting and Skip rejecting it. Callers read what was typed from EdPasswords by
 * row index.
 */
#include "gui/fleet/uFrmFleetPasswords.h"

#include "core/base/uStrings.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uLayout.h"
#include "gui/kit/uUI.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

TfrmFleetPasswords::TfrmFleetPasswords(QWidget* AParent, const std::vector<QString>& AServers) : QDialog(AParent)
{
    setObjectName(UIName("frmFleetPasswords"));
    setWindowTitle(UIStr(SFleetPwCaption));
    setFont(UIDefaultFont());
    constexpr int RowH = 36;
    // The height is 140 units plus 36 per row, capped at 520: three servers give 248, while twelve
    // would give 572 and get 520.
    resize(UIPx(620), UIPx(std::min(140 + RowH * static_cast<int>(AServers.size()), 520)));
    // The buttons, and a row of the list (a name and its field) whole.
    setMinimumSize(UIPx(620), UIPx(140 + RowH));
    UITopText(this, UIStr(SFleetPwText), 52);

    QWidget* bar = UIButtonBar(this);
    BtnOk = UIButton(bar, Gap, 8, BtnW, 32, UIStr(SFleetPwOk));
    BtnOk->setObjectName(UIName("BtnOk"));
    BtnOk->setDefault(true);
    BtnSkip = UIButton(bar, Gap + BtnW + Gap, 8, 140, 32, UIStr(SFleetPwSkip));
    BtnSkip->setObjectName(UIName("BtnSkip"));
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnSkip, &QPushButton::clicked, this, &QDialog::reject);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(UIName("ScrPasswords"));
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(scroll);
    // The inner widget is as tall as all rows plus a gap, so the scroll area scrolls once the
    // window is shorter than the list.
    rows->resize(UIPx(590), UIPx(RowH * static_cast<int>(AServers.size()) + Gap));
    for (size_t i = 0; i < AServers.size(); ++i) {
        // Rows start half a gap down and step by RowH. The caption sits 4 units lower than its
        // field so their text lines up.
        const int top = Gap / 2 + RowH * static_cast<int>(i);
        QLabel* label = UILabel(rows, Margin, top + 4, 330, AServers[i], false);
        QLineEdit* edit = UIEdit(rows, 350, top, 220, true);
        // Field names carry the row index: EdPassword0, EdPassword1 and so on.
        edit->setObjectName(QStringLiteral("EdPassword%1").arg(i));
        // The buddy hands the caption's mnemonic to its field.
        label->setBuddy(edit);
        EdPasswords.push_back(edit);
    }
    scroll->setWidget(rows);
    UIDock(scroll, alClient);
    // The first thing to do here is type a password.
    if (!EdPasswords.empty())
        EdPasswords.front()->setFocus();
}
