#include "platform/copydata.h"

#include "platform/copydatarules.h"
#include "platform/ipcnamespace.h"
#include "win32support.h"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

using copydatarules::maxLength;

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

} // namespace

// A message-only window (parent HWND_MESSAGE) of the pair's class and window name, owned by a
// thread of its own that pumps its messages: senders are answered while the endpoint's own
// thread is busy, even when that thread is the sender.
class CopyDataEndpoint::Listener
{
public:
    Listener(CopyDataEndpoint *owner, const QString &className, const QString &windowName);
    ~Listener();

    bool isListening() const { return m_window != nullptr; }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    bool createWindow(const QString &className, const QString &windowName, QString *error);
    void run(const QString &className, const QString &windowName, std::promise<QString> *setUp);
    bool take(const COPYDATASTRUCT &message);

    CopyDataEndpoint *const m_owner;
    std::wstring m_className;
    HWND m_window = nullptr;
    std::thread m_thread;
};

CopyDataEndpoint::Listener::Listener(CopyDataEndpoint *owner, const QString &className,
                                     const QString &windowName)
    : m_owner(owner)
{
    std::promise<QString> setUp;
    std::future<QString> result = setUp.get_future();
    m_thread = std::thread(
        [this, className, windowName, &setUp] { run(className, windowName, &setUp); });
    const QString error = result.get();
    if (!error.isEmpty()) {
        m_thread.join();
        copydatarules::warnCannotListen(className, windowName, error);
    }
}

CopyDataEndpoint::Listener::~Listener()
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

bool CopyDataEndpoint::Listener::createWindow(const QString &className, const QString &windowName,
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
        if (windowClass.lpfnWndProc != &Listener::windowProcedure) {
            *error = QLatin1String("the window class \"") + className
                     + QLatin1String("\" belongs to other code of this process");
            return false;
        }
    } else {
        windowClass.lpfnWndProc = &Listener::windowProcedure;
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

void CopyDataEndpoint::Listener::run(const QString &className, const QString &windowName,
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
bool CopyDataEndpoint::Listener::take(const COPYDATASTRUCT &message)
{
    if (message.cbData > maxLength || (message.cbData > 0 && !message.lpData))
        return false;
    copydatarules::post(m_owner, quint32(message.dwData),
                        QByteArray(static_cast<const char *>(message.lpData), int(message.cbData)));
    return true;
}

LRESULT CALLBACK CopyDataEndpoint::Listener::windowProcedure(HWND window, UINT message,
                                                             WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(creation->lpCreateParams));
    }
    auto *listener = reinterpret_cast<Listener *>(GetWindowLongPtrW(window, GWLP_USERDATA));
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

int sendCopyData(const QString &className, const QString &windowName, quint32 tag,
                 const QByteArray &data)
{
    if (!copydatarules::maySend(data))
        return 0;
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
                                UINT(copydatarules::exchangeTimeoutMs), &answer)
            && answer == TRUE)
            ++taken;
        else if (IsWindow(endpoint))
            qWarning("copy-data: window %p did not take the message (no acknowledgement in time)",
                     static_cast<void *>(endpoint));
    }
    return taken;
}

CopyDataEndpoint::CopyDataEndpoint(const QString &className, const QString &windowName,
                                   QObject *parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>(this, className, windowName))
{
}

CopyDataEndpoint::~CopyDataEndpoint() = default;

bool CopyDataEndpoint::isListening() const
{
    return m_listener->isListening();
}

} // namespace platform
