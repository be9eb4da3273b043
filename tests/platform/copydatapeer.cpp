// A second process for the copy-data tests: it listens as one endpoint and reports on stdout.
//
//   listen CLASS WINDOW   print "listening" (or "failed"), then "TAG SIZE SHA256" for each
//                         message received, until stdin closes
//
// It inherits KPIVRA_IPC_SCOPE from the test.

#include "platform/copydata.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStringList>

#include <cstdio>
#include <thread>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3 || args.at(0) != QLatin1String("listen")) {
        std::fputs("usage: kpivra_copydatapeer listen CLASS WINDOW\n", stderr);
        return 2;
    }

    platform::CopyDataEndpoint endpoint(args.at(1), args.at(2));
    QObject::connect(&endpoint, &platform::CopyDataEndpoint::received,
                     [](quint32 tag, const QByteArray &data) {
                         say(QByteArray::number(tag) + ' ' + QByteArray::number(data.size()) + ' '
                             + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
                     });
    // Standard input closing ends the peer; a thread waits for it, on every platform.
    std::thread([&app] {
        while (std::fgetc(stdin) != EOF) {
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
    say(endpoint.isListening() ? "listening" : "failed");
    return endpoint.isListening() ? app.exec() : 1;
}
