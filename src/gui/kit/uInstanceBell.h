// The running instance's doorbell: a second start of the program rings it on a per-user local socket beside the
// single-instance lock, and the running instance brings its window to the front.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QWidget;

// What a second start sends, and what the running instance answers once it has acted on it.
inline constexpr char BellRing[] = "raise\n";
inline constexpr char BellAnswer[] = "raised\n";
// How long a second start waits for the running instance before it ends anyway.
inline constexpr int BellWaitMs = 2000;

class TInstanceBell : public QObject
{
public:
    explicit TInstanceBell(QObject* AParent = nullptr);

    // Listens at APath (a socket only this user may use) and calls ARung for every ring. A socket file left by an
    // instance that crashed is removed first: only the holder of the single-instance lock listens. False when the
    // socket cannot be made (the program then runs without a bell).
    bool Listen(const QString& APath, std::function<void()> ARung);

private:
    void DoConnection();

    QLocalServer* FServer;
    std::function<void()> FRung;
};

// Rings the instance listening at APath and waits up to ATimeoutMs for each step; true when it answered.
bool RingRunningInstance(const QString& APath, int ATimeoutMs);

// Shows AWindow restored from the task bar, raised above the other windows and active.
void BringToFront(QWidget& AWindow);
