#include "platform/copydata.h"

#include "platform/copydata_p.h"
#include "platform/ipcnamespace.h"
#include "win32support.h"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

using copydatalimits::maxLength;

// The window name that is looked for: the pair's own name in the default scope, prefixed by a
// test scope (KPIVRA_IPC_SCOPE), so that scopes never reach each other.
QString scopedWindowName(const QString &windowName, QString *error)
{
    return ipcObjectPath(windowName, "copydata", error);
}

// Held while a window class is registered and its window created, or the class unregistered,
// so that one endpoint never unregisters the class between another's check and its window.
std::mutex &windowClassLock()
{
    static std::mutex *const lock = new std::mutex;
    return *lock;
}

HINSTANCE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                           | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t *>(&thisModule), &module);
    return module;
}

// A message-only window (parent HWND_MESSAGE) of the pair's class and window name, owned by a
// thread of its own that pumps its messages: senders are answered while the endpoint's own
// thread is busy, even when that thread is the sender.
class WindowListener : public CopyDataEndpoint::Listener
{
public:
    using Listener::Listener;
    ~WindowListener() override;

    // Starts the thread, which creates the window; the reason when it could not.
    QString start(const QString &className, const QString &windowName);

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    bool createWindow(const QString &className, const QString &windowName, QString *error);
    void run(const QString &className, const QString &windowName, std::promise<QString> *setUp);
    bool take(const COPYDATASTRUCT &message);

    std::wstring m_className;
    HWND m_window = nullptr;
    std::thread m_thread;
};

QString WindowListener::start(const QString &className, const QString &windowName)
{
    std::promise<QString> setUp;
    std::future<QString> result = setUp.get_future();
    m_thread = std::thread(
        [this, className, windowName, &setUp] { run(className, windowName, &setUp); });
    const QString error = result.get();
    if (!error.isEmpty())
        m_thread.join();
    return error;
}

WindowListener::~WindowListener()
{
    if (!m_thread.joinable())
        return;
    // WM_CLOSE destroys the window on its own thread, whose loop then ends.
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    m_thread.join();
    // Fails while other windows of the class exist; the last endpoint's goes, so that no
    // class points to this module's code after it is unloaded.
    const std::lock_guard<std::mutex> classLock(windowClassLock());
    UnregisterClassW(m_className.c_str(), thisModule());
}

bool WindowListener::createWindow(const QString &className, const QString &windowName,
                                  QString *error)
{
    const QString window = scopedWindowName(windowName, error);
    if (window.isEmpty())
        return false;
    if (className.isEmpty() || className.size() > 255) {
        *error = QStringLiteral("a class name needs 1 to 255 characters");
        return false;
    }
    m_className = win32::wide(className);
    const std::lock_guard<std::mutex> classLock(windowClassLock());
    const wchar_t *const classText = m_className.c_str();
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    if (GetClassInfoExW(thisModule(), classText, &windowClass)) {
        if (windowClass.lpfnWndProc != &WindowListener::windowProcedure) {
            *error = QLatin1String("the window class \"") + className
                     + QLatin1String("\" belongs to other code of this process");
            return false;
        }
    } else {
        windowClass.lpfnWndProc = &WindowListener::windowProcedure;
        windowClass.hInstance = thisModule();
        windowClass.lpszClassName = classText;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            *error = win32::systemError("cannot register the window class", className);
            return false;
        }
    }
    m_window = CreateWindowExW(0, classText, win32::wide(window).c_str(), 0, 0, 0, 0, 0,
                               HWND_MESSAGE, nullptr, thisModule(), this);
    if (!m_window) {
        *error = win32::systemError("cannot create the message-only window", window);
        return false;
    }
    return true;
}

void WindowListener::run(const QString &className, const QString &windowName,
                         std::promise<QString> *setUp)
{
    QString error;
    const bool created = createWindow(className, windowName, &error);
    setUp->set_value(error);
    if (!created)
        return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The acknowledgement is the window procedure's TRUE; a message over the limit is refused.
bool WindowListener::take(const COPYDATASTRUCT &message)
{
    if (message.cbData > maxLength || (message.cbData > 0 && !message.lpData))
        return false;
    post(quint32(message.dwData),
         QByteArray(static_cast<const char *>(message.lpData), int(message.cbData)));
    return true;
}

LRESULT CALLBACK WindowListener::windowProcedure(HWND window, UINT message,
                                                 WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(creation->lpCreateParams));
    }
    auto *listener = reinterpret_cast<WindowListener *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_COPYDATA:
        return listener && lParam
               && listener->take(*reinterpret_cast<const COPYDATASTRUCT *>(lParam));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

std::unique_ptr<CopyDataEndpoint::Listener> copydatabackend::listen(CopyDataEndpoint *endpoint,
                                                                  const QString &className,
                                                                  const QString &windowName,
                                                                  QString *error)
{
    auto listener = std::make_unique<WindowListener>(endpoint);
    *error = listener->start(className, windowName);
    if (!error->isEmpty())
        return nullptr;
    return listener;
}

int copydatabackend::sendToEach(const QString &className, const QString &windowName, quint32 tag,
                                const QByteArray &data)
{
    QString error;
    const QString window = scopedWindowName(windowName, &error);
    if (window.isEmpty()) {
        qWarning("copy-data: %s", qPrintable(error));
        return 0;
    }
    const std::wstring classText = win32::wide(className);
    const std::wstring windowText = win32::wide(window);
    // The windows are listed first, so that one closing during a send cannot end the listing.
    std::vector<HWND> endpoints;
    for (HWND found = nullptr;
         (found = FindWindowExW(HWND_MESSAGE, found, classText.c_str(), windowText.c_str()));)
        endpoints.push_back(found);

    COPYDATASTRUCT message {};
    message.dwData = tag;
    message.cbData = DWORD(data.size());
    message.lpData = const_cast<char *>(data.constData());
    int taken = 0;
    for (const HWND endpoint : endpoints) {
        DWORD_PTR answer = FALSE;
        if (SendMessageTimeoutW(endpoint, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                                SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                UINT(copydatalimits::exchangeTimeoutMs), &answer)
            && answer == TRUE)
            ++taken;
        else if (IsWindow(endpoint))
            qWarning("copy-data: window %p did not take the message (no acknowledgement in time)",
                     static_cast<void *>(endpoint));
    }
    return taken;
}

} // namespace platform
