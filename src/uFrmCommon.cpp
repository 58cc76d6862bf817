/*
 * Shared dialog helpers for the program's windows. UIInitDialog titles a dialog, gives it the
 * default font, sizes its client area in scaled pixels (fixed unless resizable) and centres that
 * size on the primary screen's available area. UISetDefaultButton makes one button answer Enter.
 * UISaveConfig saves the settings and turns a TConfigWriteError into an error box and a false
 * result.
 */
#include "uFrmCommon.h"

#include "uAppConfig.h"
#include "uUI.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

void UIInitDialog(QDialog& ADialog, const QString& ACaption, int AWidth, int AHeight, bool AResizable)
{
    ADialog.setWindowTitle(ACaption);
    ADialog.setFont(UIDefaultFont());
    ADialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const QSize client(UIPx(AWidth), UIPx(AHeight));
    if (AResizable)
        ADialog.resize(client);
    else
        ADialog.setFixedSize(client);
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
    try {
        AConfig.Save();
        return true;
    } catch (const TConfigWriteError& e) {
        UIShowError(AParent, QString::fromStdString(e.what()));
        return false;
    }
}
