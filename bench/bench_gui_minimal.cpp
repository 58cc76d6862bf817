// The peer of the start-up benchmark: the smallest Qt 6 Widgets program that shows a window.
#include "BenchShown.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(900, 640);
    new TShownReporter(&window);
    window.show();
    return QApplication::exec();
}
