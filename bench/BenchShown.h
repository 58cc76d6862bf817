// For the start-up benchmark's child programs: when the window has painted for the first time, prints
// "shown PEAK_KB" (the process's peak resident memory so far) on standard output and ends the event loop.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <string>

inline long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class TShownReporter : public QObject
{
public:
    explicit TShownReporter(QWidget* AWindow) : QObject(AWindow) { AWindow->installEventFilter(this); }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Paint && !FDone) {
            FDone = true;
            // After this paint has finished: the window is on screen then.
            QTimer::singleShot(0, [] {
                std::printf("shown %ld\n", PeakRssKb());
                std::fflush(stdout);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    bool FDone = false;
};
