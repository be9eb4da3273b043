#include "ipcpeerclient.h"

#include <QProcess>

namespace ipcpeer {

QString program()
{
    return QStringLiteral(KPIVRA_IPCPEER_PATH);
}

QString run(const QStringList &arguments)
{
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(program(), arguments, QIODevice::ReadWrite | QIODevice::Text); // any line ends
    peer.closeWriteChannel();
    // The time limit only stops a broken helper from hanging the test.
    if (!peer.waitForFinished(30000) || peer.exitStatus() != QProcess::NormalExit
        || peer.exitCode() != 0) {
        peer.kill();
        peer.waitForFinished();
        return QLatin1String("exit ") + QString::number(peer.exitCode());
    }
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

} // namespace ipcpeer
