// The program's own start as the start-up benchmark times it: the steps of the main program up to the main
// window on screen (a first start: the settings folder given by the benchmark is empty).
#include "BenchShown.h"
#include "core/base/uAppInfo.h"
#include "core/config/uSingleInstance.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

int main(int argc, char* argv[])
{
    TSingleInstance instance;
    if (!instance.Acquire(TSingleInstance::DefaultLockPath()))
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(UIStr(APP_TITLE));
    ApplyDialogStrings();
    TfrmMain frmMain;
    new TShownReporter(&frmMain);
    frmMain.show();
    return QApplication::exec();
}
