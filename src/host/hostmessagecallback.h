#pragma once

// The object a host passes with each plug-in message. On the exit query the plug-in calls its
// first virtual operation. Deliberately no virtual destructor: `invoke` must stay first in the
// table of virtual operations.
class HostMessageCallback
{
public:
    virtual void invoke() = 0;

protected:
    ~HostMessageCallback() = default;
};
