// Orvanel: the program's entry point.
#include "uAppInfo.h"
#include "uFrmMain.h"
#include "uUI.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The application name also names the per-user settings folder.
    QApplication::setApplicationName(QString::fromUtf8(APP_TITLE));
    ApplyDialogStrings();

    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
