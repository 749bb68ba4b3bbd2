#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace vc {

// One window per user: a second start of the program hands its files to the window already
// open, over a local socket in the user's runtime folder, and ends. (A file manager's "Open
// with" on several files starts one process per file.)
//
// On the socket: each path as UTF-8 followed by a NUL byte, then the end of the connection.
class InstanceChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstanceChannel)

public:
    // `socketPath` is where the running copy listens; DefaultSocketPath() for the program.
    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // vellumcraft.socket in the user's runtime folder.
    static QString DefaultSocketPath();

    // Hands `paths` to the copy that listens at the socket and returns true; when none
    // listens (none runs, or one ended without removing its socket), listens there itself
    // and returns false. Starts made at the same moment take turns, so exactly one of them
    // listens.
    bool handOverOrListen(const QStringList& paths);

signals:
    // The paths a later start handed over, in its order.
    void pathsArrived(const QStringList& paths);

private:
    bool handOver(const QStringList& paths);
    void listen();
    void accept();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

}  // namespace vc
