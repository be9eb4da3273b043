/*
 * Drives the copy-data channel with real message-only windows in the test process. Messages reach
 * the endpoints either through sendCopyData or through a raw SendMessageW call, and the helpers
 * find the windows by the class and scoped title that both sides use. An endpoint reports a
 * message through a signal delivered by the event loop, so the tests wait or retry after sending
 * instead of reading the result at once.
 */
#include "platform/copydata.h"
#include "platform/ipcnamespace.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <QHash>
#include <QList>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <windows.h>

using platform::CopyDataEndpoint;
using platform::sendCopyData;

namespace {

const QString className = QStringLiteral("KpivraTestClass");
const QString windowName = QStringLiteral("test-window");

std::wstring wide(const QString &text)
{
    // The string is returned by value, so a c_str() taken from it inside a call's arguments stays
    // valid until that call has returned.
    return text.toStdWString();
}

// The window name that endpoints of this test's scope carry.
QString scopedWindowName()
{
    return platform::ipcObjectPath(windowName, "copydata");
}

// The pair's windows, in the order FindWindowExW lists them.
QList<HWND> listedWindows()
{
    QList<HWND> windows;
    // Each search starts behind the window found last. The first one passes null to begin at the
    // front, and the null result after the last match ends the loop.
    for (HWND found = nullptr; (found = FindWindowExW(HWND_MESSAGE, found, wide(className).c_str(),
                                                      wide(scopedWindowName()).c_str()));)
        windows << found;
    return windows;
}

} // namespace

// Endpoints are message-only windows that take WM_COPYDATA, as any Win32 program sends it.
class TestCopyDataWin32 : public QObject
{
    Q_OBJECT

private slots:
    void endpointIsAMessageOnlyWindow();
    void reachesEndpointsInTheOrderWindowsListsThem();
    void plainWmCopyDataIsTaken_data();
    void plainWmCopyDataIsTaken();
    void windowThatDoesNotAnswerTimesOutAndTheNextStillReceives();

private:
    TestEnvironment m_env{QStringLiteral("copydata_win32")};
};

void TestCopyDataWin32::endpointIsAMessageOnlyWindow()
{
    const CopyDataEndpoint endpoint(className, windowName);
    QVERIFY(endpoint.isListening());
    // With HWND_MESSAGE as the parent, the search covers message-only windows; an ordinary
    // top-level window would not be found here.
    const HWND found = FindWindowExW(HWND_MESSAGE, nullptr, wide(className).c_str(),
                                     wide(scopedWindowName()).c_str());
    QVERIFY(found);
}

void TestCopyDataWin32::reachesEndpointsInTheOrderWindowsListsThem()
{
    // Endpoints are QObjects and cannot be copied or moved, so the vector holds pointers. They
    // live until the test ends, which keeps the four windows listed together.
    std::vector<std::unique_ptr<CopyDataEndpoint>> endpoints;
    QHash<HWND, int> indexOfWindow;
    QList<int> reached;
    for (int i = 0; i < 4; ++i) {
        endpoints.push_back(std::make_unique<CopyDataEndpoint>(className, windowName));
        connect(endpoints.back().get(), &CopyDataEndpoint::received, this,
                [&reached, i] { reached << i; });
        // The one handle not yet in the hash belongs to the endpoint just created, so it gets
        // index i whatever position Windows lists it in.
        for (const HWND window : listedWindows()) {
            if (!indexOfWindow.contains(window))
                indexOfWindow.insert(window, i);
        }
    }
    // Four different handles show that endpoints with the same name each own a window.
    QCOMPARE(indexOfWindow.size(), 4);
    QList<int> listed;
    for (const HWND window : listedWindows())
        listed << indexOfWindow.value(window);

    // Each endpoint posts its signal before the next is contacted.
    QCOMPARE(sendCopyData(className, windowName, 1, "in order"), 4);
    // The slots run from the event loop, which the retry keeps turning until the order of arrival
    // matches the listing.
    QTRY_COMPARE(reached, listed);
}

void TestCopyDataWin32::plainWmCopyDataIsTaken_data()
{
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << quint32(3) << QByteArray("{\"id\":1}");
    // The largest 32-bit tag must come through unchanged although dwData is as wide as a pointer,
    // and a message may carry no bytes at all.
    QTest::newRow("empty") << quint32(0xFFFFFFFF) << QByteArray();
}

// A sender in any language: COPYDATASTRUCT with the tag in dwData, SendMessage, TRUE back.
void TestCopyDataWin32::plainWmCopyDataIsTaken()
{
    QFETCH(quint32, tag);
    QFETCH(QByteArray, data);
    CopyDataEndpoint endpoint(className, windowName);
    QSignalSpy received(&endpoint, &CopyDataEndpoint::received);
    const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, wide(className).c_str(),
                                      wide(scopedWindowName()).c_str());
    QVERIFY(window);

    COPYDATASTRUCT message {};
    message.dwData = tag;
    message.cbData = DWORD(data.size());
    message.lpData = data.isEmpty() ? nullptr : data.data();
    // The window belongs to this thread, so SendMessageW calls its procedure directly and the
    // structure has to stay valid just for the call.
    QCOMPARE(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)), LRESULT(TRUE));
    // The wait succeeds only for a signal that arrives after it began, so this also shows that the
    // endpoint does not emit while the sender is still blocked.
    QVERIFY(received.wait());
    QCOMPARE(received.at(0).at(0).value<quint32>(), tag);
    QCOMPARE(received.at(0).at(1).toByteArray(), data);
}

// A window of the pair whose thread never pumps its messages: the sender gives up on it after
// the timeout and still reaches the endpoint after it.
void TestCopyDataWin32::windowThatDoesNotAnswerTimesOutAndTheNextStillReceives()
{
    // This endpoint has to exist before the thread starts, because creating it registers the
    // window class that CreateWindowExW uses below.
    CopyDataEndpoint next(className, windowName);
    QSignalSpy received(&next, &CopyDataEndpoint::received);
    std::promise<void> release;
    std::promise<HWND> created;
    std::thread stuck([&] {
        // The endpoint registered the class in this process; this window shares it.
        const HWND window = CreateWindowExW(0, wide(className).c_str(),
                                            wide(scopedWindowName()).c_str(), 0, 0, 0, 0, 0,
                                            HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        created.set_value(window);
        // Messages from other threads are handled only when the owning thread pumps, and this one
        // blocks here. It must also destroy the window itself, as Windows lets no other thread do
        // so.
        release.get_future().wait();
        if (window)
            DestroyWindow(window);
    });
    const HWND hung = created.get_future().get();
    QVERIFY(hung);

    QElapsedTimer elapsed;
    elapsed.start();
    // The test also fails if this warning does not appear, so giving up on a window has to be
    // reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not take the message")));
    // The count covers windows that took the message: two are listed, one answers.
    QCOMPARE(sendCopyData(className, windowName, 8, "anyone?"), 1);
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    // The thread waits for this promise, so it must be set before join or the join would not
    // return.
    release.set_value();
    stuck.join();
    QVERIFY(received.wait());
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("anyone?"));
}

QTEST_GUILESS_MAIN(TestCopyDataWin32)
#include "tst_copydata_win32.moc"
