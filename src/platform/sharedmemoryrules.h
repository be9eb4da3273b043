#pragma once

#include <QString>

#include <cstdint>

// What both backends' shared memory segments check before they touch the system, with the
// same words for the same refusals.
namespace platform::sharedmemoryrules {

// The refusal of a call that the segment's state does not allow: `state` is "is already open",
// "is not open" or "is not mapped".
QString stateError(const QString &name, const char *state);

// The object path that createOrOpen(size) creates or opens for the segment `name`; empty, with
// the reason in *error, when the segment is open already, `size` is zero, or `name` cannot name
// an object.
QString pathToCreateOrOpen(const QString &name, bool isOpen, std::uint32_t size, QString *error);

} // namespace platform::sharedmemoryrules
