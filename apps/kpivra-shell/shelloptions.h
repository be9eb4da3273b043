#pragma once

#include <QSize>
#include <QString>

#include <QStringList>

// What the command line of kpivra-shell asks for.
struct ShellOptions
{
    QString pluginPath;
    bool loadPlugin = true;
    QString registryRoot;
    QString ipcScope;
    QString logFile;
    QString telemetryFile;
    QString deviceUuid;
    QString dataRoot;
    QString screenshotFile;
    int quitAfterMsecs = -1; // < 0: run until closed or signalled
    bool background = false;
    QSize windowSize;

    bool servePages = true;
    QString pagesDir;
    quint16 pagePort = 0; // 0: any free port
    QString cfxFile;

    // The suite's state as the plug-in sees it. Either flag gives the shell a cloud service.
    bool signedIn = false;
    bool forceLogin = false;
    QString hostVersion; // empty: HostInfo's default
    int loginBarCloseAfterMsecs = -1; // < 0: the prompt bar stays until the user ends it

    // The growth service's library: loaded at start, after a delay, or on SIGUSR1 only.
    QString ktoviPath;
    bool loadKtoviAtStart = false;
    int ktoviAfterMsecs = -1; // < 0: not on a timer
    QString reportsFile;

    // Page authoring: a page shown at once in the parent pop-up (a file or an http URL), the
    // messages it is sent, a directory signed with the development key and watched, where
    // pictures go, and the control channel's socket.
    QString previewPage;
    QString messagesFile;
    QString watchDir;
    QString screenshotDir;
    QString controlSocket;

    // True for a --preview page given as an http or https URL rather than a file.
    static bool isHttpUrl(const QString &page);

    // True when the arguments include --help, --help-all or --version (or their short forms).
    static bool asksForHelpOrVersion(int argc, char **argv);

    // Qt's application object would take "--plugin PATH" for its own option (a platform
    // plug-in to load). Removes it from argv before the application object is built and
    // returns it, to be handed to parse() with the rest.
    static QStringList takeArgumentsFromQt(int &argc, char **argv);

    // Parses the arguments (the program name first). --help and --version print and exit
    // here; a bad value returns false with the reason in *error.
    static bool parse(const QStringList &arguments, ShellOptions *options, QString *error);
};
