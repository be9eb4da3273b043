/*
 * Runs text commands that arrive over a local socket and acts on the main window, the pop-ups and
 * the host's shared services. serve() splits the stream into lines, parses each as a JSON array
 * and hands it to execute(), which returns an empty string for success or the reason for failure.
 * That result becomes both the log entry and the one-line reply. Each request is answered before
 * the next is read, so replies come in the order of the requests.
 */
#include "shellcontrol.h"

#include "host/hostapplication.h"
#include "host/hostcfxcenter.h"
#include "host/hostlog.h"
#include "host/hostswitchsettings.h"
#include "host/shellapplication.h"
#include "host/shellguideloginbar.h"
#include "host/shellmainwindow.h"
#include "host/shellprocesshost.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"
#include "controlcommands.h"
#include "messagefeed.h"
#include "popupobserver.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QTimer>

namespace {

// A request line longer than this is refused (a message block holds far less anyway).
constexpr qint64 maxRequestBytes = 1 << 20;

// Accepts only a text that is a number as a whole and fits an int: 12 passes, 12px does not. On
// failure *value is 0, so it must not be used without checking the result.
bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

QString wrongArguments(const QString &command)
{
    return QStringLiteral("wrong arguments for ") + command + QLatin1String(" (kpivra-hostctl --help lists the commands)");
}

} // namespace

ShellControl::ShellControl(ShellMainWindow *window, PopupObserver *popups, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_popups(popups)
{
    // The bar is remembered as it is shown, for a later login-bar command; a new one replaces the
    // last.
    if (ShellProcessHost *host = ShellApplication::processHost()) {
        connect(host, &ShellProcessHost::guideLoginBarShown, this,
                [this](ShellGuideLoginBar *bar) { m_loginBar = bar; });
    }
    // Remote switches that the commands can flip; a bridge object listens to them from its
    // creation on, so they exist before the first pop-up.
    HostApplication *app = HostApplication::instance();
    // Settings that are already in place are kept, and the commands then work on those.
    if (!app->switchSettings()) {
        m_switches = new HostSwitchSettings(this);
        app->setSwitchSettings(m_switches);
    }
}

ShellControl::~ShellControl()
{
    // The dialog is a child of the main window, not of this object, so it would otherwise outlive
    // it.
    delete m_modal;
    // The settings are a child of this object and die right after this destructor, so the
    // application must let go of them first, unless others have replaced them.
    if (m_switches && HostApplication::instance()->switchSettings() == m_switches)
        HostApplication::instance()->setSwitchSettings(nullptr);
}

bool ShellControl::listen(const QString &path, QString *error)
{
    m_server = new QLocalServer(this);
    // Access is limited to the current user; the option has to be set before listen() to take
    // effect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // On Unix, a socket file left behind by a crashed process would make listen() fail.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        *error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting clients, so the queue is emptied.
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return true;
}

QString ShellControl::usage()
{
    return QString::fromUtf8(controlcommands::usage);
}

// Each test includes the argument count and, where needed, the values, so a known command with bad
// arguments matches none of them and reaches the end, where the error is chosen.
QString ShellControl::execute(const QStringList &command)
{
    // An empty request gives an empty name here, which ends as an unknown command.
    const QString name = command.value(0);
    const QStringList arguments = command.mid(1);
    const int count = int(arguments.size());
    int x = 0;
    int y = 0;

    if (name == QLatin1String("tab") && count == 1)
        return changeTab(arguments.at(0));
    if (name == QLatin1String("hide-main") && count == 0) {
        m_window->hide();
        return {};
    }
    if (name == QLatin1String("show-main") && count == 0) {
        m_window->show();
        return {};
    }
    if (name == QLatin1String("window-state") && count == 1 && toInt(arguments.at(0), &x)) {
        // The number is used as a set of flags, so they can be added up: 6 asks for maximised (2)
        // and full screen (4) together.
        m_window->setWindowState(Qt::WindowStates(x));
        return {};
    }
    if (name == QLatin1String("move") && count == 2 && toInt(arguments.at(0), &x) && toInt(arguments.at(1), &y)) {
        m_window->move(x, y);
        return {};
    }
    // A zero or negative size falls through to the wrong-arguments error, while move above accepts
    // negative positions, which exist on screens left of or above the primary one.
    if (name == QLatin1String("resize") && count == 2 && toInt(arguments.at(0), &x) && toInt(arguments.at(1), &y)
        && x > 0 && y > 0) {
        m_window->resize(x, y);
        return {};
    }
    if (name == QLatin1String("switch") && (count == 2 || count == 3)
        && (arguments.at(1) == QLatin1String("on") || arguments.at(1) == QLatin1String("off"))) {
        // Goes through the application rather than m_switches, since the settings may not be the
        // ones made here. Without a TYPE, value(2) passes an empty text.
        HostApplication::instance()->switchSettings()->setSwitch(arguments.at(0), arguments.at(1) == QLatin1String("on"), arguments.value(2));
        return {};
    }
    if (name == QLatin1String("recommend") && count == 1) {
        emit ShellApplication::instance()->notifyGeneralRecommendActionMsg(arguments.at(0));
        return {};
    }
    if (name == QLatin1String("mouse-leave") && count == 0) {
        const QList<QWidget *> popups = m_popups->popups();
        if (popups.isEmpty())
            return QStringLiteral("no pop-up is open");
        for (QWidget *popup : popups) {
            // sendEvent() delivers before it returns and does not take the event over, so it can
            // live on the stack.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(popup, &leave);
        }
        return {};
    }
    if (name == QLatin1String("message") && count > 0) {
        QString error;
        // The reply waits until the sending tool has ended, and the event loop stands still
        // meanwhile.
        return MessageFeed::send(arguments, &error) ? QString() : error;
    }
    if (name == QLatin1String("cfx") && count == 1) {
        QFile file(arguments.at(0));
        if (!file.open(QIODevice::ReadOnly))
            return arguments.at(0) + QLatin1String(": ") + file.errorString();
        QString error;
        if (!HostCfxCenter::getInstance()->loadFromJson(file.readAll(), &error))
            return arguments.at(0) + QLatin1String(": ") + error;
        // Emitted only after a successful load, when the new data can already be read.
        emit cfxDataLoaded();
        return {};
    }
    if (name == QLatin1String("modal") && count == 1)
        return openOrCloseModal(arguments.at(0));
    if (name == QLatin1String("login-bar") && count == 1)
        return endLoginBar(arguments.at(0));
    if (name == QLatin1String("quit") && count == 0) {
        // After the reply has gone out.
        QTimer::singleShot(0, this, &ShellControl::quitRequested);
        return {};
    }
    // Tells the two errors apart: tab without an argument is reported as wrong arguments, tabs as
    // an unknown command. A new command must be listed here as well as tested above.
    static const QByteArrayList known{"tab", "hide-main", "show-main", "window-state", "move", "resize", "switch",
                                   "recommend", "mouse-leave", "message", "cfx", "modal", "login-bar", "quit"};
    if (!known.contains(name.toUtf8()))
        return QStringLiteral("unknown command: ") + name + QLatin1String(" (kpivra-hostctl --help lists the commands)");
    return wrongArguments(name);
}

void ShellControl::serve(QLocalSocket *socket)
{
    // The socket starts as a child of the server; from here on it belongs to this object.
    socket->setParent(this);
    // Deleted later rather than at once, because the signal comes from inside the socket's own
    // code.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // One readyRead may bring several requests or part of one. An unfinished line stays in the
        // socket's buffer until its newline arrives.
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine();
            const QJsonDocument request = QJsonDocument::fromJson(line);
            QStringList command;
            // Text that is not valid JSON gives a null document, which is no array, so it gets the
            // same error as any other wrong form.
            bool texts = request.isArray();
            const QJsonArray array = request.array();
            for (const QJsonValue &value : array) {
                // Once false it stays false: ["tab", 1] is refused as a whole, and the number
                // appears as an empty text in the log entry.
                texts = texts && value.isString();
                command << value.toString();
            }
            const QString error = texts ? execute(command) : QStringLiteral("a request is a JSON array of texts");
            HostLog::writeInfo(QStringLiteral("host"),
                               QStringLiteral("control: ") + command.join(QLatin1Char(' '))
                                   + (error.isEmpty() ? QStringLiteral(": ok") : QStringLiteral(": ") + error));
            // A newline ends a reply, so those within an error text become spaces.
            socket->write(error.isEmpty() ? QByteArray("ok\n")
                                          : "error: " + error.toUtf8().replace('\n', ' ') + '\n');
            // Sends what it can now instead of waiting for the event loop, which the quit command
            // is about to end.
            socket->flush();
        }
        // The loop above has used up the complete lines, so what is left is one unfinished
        // request. More than 1,048,576 bytes of it end the connection, which keeps a client that
        // never sends a newline from filling memory.
        if (socket->bytesAvailable() > maxRequestBytes) {
            socket->write("error: request too long\n");
            socket->disconnectFromServer();
        }
    });
}

QString ShellControl::changeTab(const QString &which)
{
    ShellTabBar *bar = m_window->tabBar();
    const QList<ShellTab *> tabs = bar ? bar->tabs() : QList<ShellTab *>();
    if (tabs.isEmpty())
        return QStringLiteral("the main window has no tabs");
    // This is -1 when no tab is current; next then goes to index 0.
    const int current = int(tabs.indexOf(bar->currentTab()));
    const int size = int(tabs.size());
    int index = 0;
    // Both directions wrap around: with three tabs, next from 2 gives 3 % 3 = 0, and previous from
    // 0 gives (0 + 3 - 1) % 3 = 2. Adding the size first avoids a negative remainder. A number is
    // an index from 0, so here 0 to 2 are accepted.
    if (which == QLatin1String("next"))
        index = (current + 1) % size;
    else if (which == QLatin1String("previous"))
        index = (current + size - 1) % size;
    else if (!toInt(which, &index) || index < 0 || index >= size)
        return QStringLiteral("no tab %1 (there are %2)").arg(which).arg(size);
    bar->setCurrentTab(tabs.at(index));
    return {};
}

QString ShellControl::openOrCloseModal(const QString &action)
{
    if (action == QLatin1String("open")) {
        if (m_modal)
            return QStringLiteral("the modal window is open already");
        m_modal = new QDialog(m_window);
        m_modal->setWindowTitle(QStringLiteral("Modal window"));
        m_modal->setAttribute(Qt::WA_DeleteOnClose);
        m_modal->setModal(true);
        // show() returns at once, whereas exec() would hold back the reply until the dialog was
        // closed.
        m_modal->show();
        return {};
    }
    if (action == QLatin1String("close")) {
        if (!m_modal)
            return QStringLiteral("no modal window is open");
        m_modal->close();
        return {};
    }
    return wrongArguments(QStringLiteral("modal"));
}

QString ShellControl::endLoginBar(const QString &action)
{
    if (action != QLatin1String("close") && action != QLatin1String("sign-in"))
        return wrongArguments(QStringLiteral("login-bar"));
    // A bar that was shown earlier may be hidden by now, so its visibility is tested too. The
    // button is then clicked as a user would click it, and its usual handlers run.
    if (!m_loginBar || !m_loginBar->isVisible())
        return QStringLiteral("no sign-in prompt bar is shown");
    (action == QLatin1String("close") ? m_loginBar->closeButton() : m_loginBar->signInButton())->click();
    return {};
}
