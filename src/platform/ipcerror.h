#pragma once

#include <QString>

namespace platform {

// Why a call of a named object failed, for code that decides on a failure; the object's
// errorString() says the same to a person, with the object's name and the system's words.
enum class IpcError {
    None,
    NameRefused,      // the name or the scope cannot name an object, or the place of this
                      // user's named objects cannot be used
    WrongState,       // the call does not fit the object's state: already open, not open, not mapped
    InvalidSize,      // a size of zero, or an existing object of a size that cannot be mapped
    ObjectRefused,    // an object of that name exists but is not this user's own, private,
                      // of the right kind
    PermissionDenied, // the system denied access
    NotFound,         // the system found no such object
    OutOfResources,   // memory, disk space, handles or descriptors ran out
    SystemError,      // any other failure of a system call
};

// The last failure of an object: what code decides on, and what a person reads.
struct IpcFailure
{
    // Records a failure; always false, so that a step can `return failure.set(...)`.
    bool set(IpcError code, const QString &text)
    {
        error = code;
        errorString = text;
        return false;
    }
    void clear() { set(IpcError::None, QString()); }

    IpcError error = IpcError::None;
    QString errorString;
};

} // namespace platform
