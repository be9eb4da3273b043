#pragma once

#include <QObject>
#include <QPointer>

// Puts `service` (or none) in an application object's slot: the one before is deleted and the
// new one becomes a child of `owner`.
template<typename Service>
void replaceOwnedService(QPointer<Service> &slot, Service *service, QObject *owner)
{
    if (service == slot)
        return;
    delete slot.data();
    slot = service;
    if (service)
        service->setParent(owner);
}
