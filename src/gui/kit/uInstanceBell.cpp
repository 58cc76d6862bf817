/*
 * Implements the single-instance doorbell. Listen clears a leftover socket file and starts a
 * per-user QLocalServer. Each connection waits for one complete line; when that line equals
 * BellRing, the callback runs and BellAnswer is written back, and the connection is closed in
 * every case. RingRunningInstance is the client side: it connects, sends the ring and reads up to
 * a newline. BringToFront is the step that restores and raises a window.
 */
#include "gui/kit/uInstanceBell.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

TInstanceBell::TInstanceBell(QObject* AParent) : QObject(AParent), FServer(new QLocalServer(this))
{
    // UserAccessOption restricts the socket to the user who created it.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TInstanceBell::DoConnection);
}

bool TInstanceBell::Listen(const QString& APath, std::function<void()> ARung)
{
    FRung = std::move(ARung);
    // If a socket file is still present, listen fails, so any old file at this path is removed
    // first.
    QLocalServer::removeServer(APath);
    return FServer->listen(APath);
}

void TInstanceBell::DoConnection()
{
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        // The sockets are kept in no list, so each one deletes itself once the client disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Anything but the whole ring (a stray client, a partial write) is left unanswered.
            if (!socket->canReadLine())
                return;
            // BellRing ends in its newline, so only a full line of exactly "raise" followed by the
            // newline counts as a ring.
            if (socket->readLine(64) == QByteArray(BellRing)) {
                if (FRung)
                    FRung();
                socket->write(BellAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool RingRunningInstance(const QString& APath, int ATimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(APath);
    if (!socket.waitForConnected(ATimeoutMs))
        return false;
    socket.write(BellRing);
    if (!socket.waitForBytesWritten(ATimeoutMs))
        return false;
    QByteArray answer;
    // The answer can arrive in several pieces, so reading continues until a newline appears; a
    // peer that never sends one makes the next wait time out and the call return false.
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(ATimeoutMs))
            return false;
        answer += socket.readAll();
    }
    return answer == QByteArray(BellAnswer);
}

void BringToFront(QWidget& AWindow)
{
    AWindow.setWindowState((AWindow.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    AWindow.show();
    AWindow.raise();
    AWindow.activateWindow();
}
