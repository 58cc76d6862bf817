/*
 * Gives every modal dialog the same setup: UIInitDialog sets the caption, font and DPI-scaled size
 * and centres the window, UIButtonBar and UITopText create panels docked through the dock layout,
 * UISaveConfig turns a failed save into an error box the caller can stop on, and TrimControl
 * removes blanks from both ends of typed text.
 */
#include "gui/kit/uFrmCommon.h"

#include "core/config/uAppConfig.h"
#include "gui/kit/uLayout.h"
#include "gui/kit/uUI.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

void UIInitDialog(QDialog& ADialog, const QString& ACaption, int AWidth, int AHeight, bool AResizable)
{
    ADialog.setWindowTitle(ACaption);
    ADialog.setFont(UIDefaultFont());
    ADialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // UIPx scales logical pixels by the screen's DPI, so at 144 DPI a 400 x 300 request becomes a
    // 600 x 450 client area (factor 1.5).
    const QSize client(UIPx(AWidth), UIPx(AHeight));
    if (AResizable)
        ADialog.resize(client);
    else
        ADialog.setFixedSize(client);
    // A rectangle of the client size is centred on the screen's available area, which leaves out
    // the task bar; without a primary screen the position is left to Qt.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), client);
        frame.moveCenter(screen->availableGeometry().center());
        ADialog.move(frame.topLeft());
    }
}

void UISetDefaultButton(QPushButton* AButton)
{
    AButton->setAutoDefault(true);
    AButton->setDefault(true);
}

bool UISaveConfig(QWidget* AParent, TAppConfig& AConfig)
{
    std::string error;
    if (AConfig.Save(error))
        return true;
    UIShowError(AParent, QString::fromStdString(error));
    return false;
}

QString TrimControl(const QString& AText)
{
    // Both ends move inward past any code point up to U+0020: "  ab\t" gives first 2 and last 4,
    // so mid(2, 2) is "ab"; an all-blank text meets in the middle and gives an empty string.
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && AText[first].unicode() <= 0x20)
        ++first;
    while (last > first && AText[last - 1].unicode() <= 0x20)
        --last;
    return AText.mid(first, last - first);
}

QWidget* UIButtonBar(QWidget* AParent)
{
    QWidget* bar = UIPanelAlign(AParent, alBottom, BarHeight);
    bar->setObjectName(UIName("PnlButtons"));
    return bar;
}

QLabel* UITopText(QWidget* AParent, const QString& AText, int AHeight)
{
    // The width of 600 is only a starting value, because docking at the top stretches the label
    // across its parent; the height is set after UILabel, since UILabel's adjustSize fits the
    // label to its caption.
    QLabel* label = UILabel(AParent, Margin, 0, 600, AText, false);
    label->setWordWrap(true);
    label->setContentsMargins(UIPx(Margin), UIPx(6), UIPx(Margin), 0);
    label->resize(label->width(), UIPx(AHeight));
    UIDock(label, alTop);
    return label;
}
