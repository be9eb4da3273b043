/*
 * Tracks whether a compositing manager is running and signals when that changes. The constructor
 * connects to the X server, subscribes to owner changes of the manager's selection and then asks
 * for the current owner. From then on a socket notifier drains the connection's events, and a
 * relevant one leads to a fresh query of the owner. Without the xcb platform, or when the set-up
 * fails, the state stays at true and no signal comes.
 */
#include "platform/compositing.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

// On X11 a compositing manager owns the selection _NET_WM_CM_S<screen>. The monitor asks for
// the owner on a connection of its own and hears of every change of owner through XFixes.
// Other platforms (off screen, Wayland) always composite.
namespace platform {

struct CompositingMonitor::Private
{
    xcb_connection_t *connection = nullptr;
    xcb_atom_t selection = XCB_NONE;
    uint8_t selectionNotify = 0; // XFixes' event code
    bool compositing = true;

    ~Private()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    bool ownerExists() const
    {
        // A round trip to the server. A null reply, as after a lost connection, counts as no
        // owner; free() accepts null.
        xcb_get_selection_owner_reply_t *reply
            = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool exists = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return exists;
    }

    // False when there is no X display to watch.
    bool connect()
    {
        int screenNumber = 0;
        // xcb_connect() returns an object even when it fails, so the error is asked for separately
        // and the destructor disconnects in that case too.
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection))
            return false;
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (!atom)
            return false;
        selection = atom->atom;
        std::free(atom);

        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Steps to the default screen, whose root window the subscription below needs.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        // This reply belongs to the connection's cache and must not be freed, unlike the others
        // here.
        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (screens.rem == 0 || !xfixes || !xfixes->present)
            return false;
        // XFixes expects the client to negotiate a version before its other requests; the answer
        // itself is not needed.
        std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        // Extension event codes are assigned by the server at run time, so the code is the
        // extension's base plus the event's offset.
        selectionNotify = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        xcb_xfixes_select_selection_input(connection, screens.data->root, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(connection);
        return true;
    }

    // True when an owner change arrived.
    bool takeEvents()
    {
        bool changed = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            // The mask removes the top bit, which marks events sent by another client. The loop
            // goes on after a match so that the queue is emptied.
            changed = changed || (event->response_type & 0x7f) == selectionNotify;
            std::free(event);
        }
        return changed;
    }
};

CompositingMonitor::CompositingMonitor()
    : d(std::make_unique<Private>())
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !d->connect())
        return;
    // Asked after connect() has subscribed, so a change made between the two steps is already in
    // this answer.
    d->compositing = d->ownerExists();
    auto *notifier = new QSocketNotifier(xcb_get_file_descriptor(d->connection), QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
        if (!d->takeEvents())
            return;
        const bool compositing = d->ownerExists();
        // One manager replacing another changes the owner but not the state, so nothing is
        // emitted.
        if (compositing == d->compositing)
            return;
        d->compositing = compositing;
        emit compositingChanged(compositing);
    });
}

CompositingMonitor::~CompositingMonitor() = default;

bool CompositingMonitor::isCompositing() const
{
    return d->compositing;
}

} // namespace platform
