#pragma once

// A unit of work that the host's scheduler runs once, off the GUI thread.
class HostAsyncTask
{
public:
    virtual ~HostAsyncTask();
    virtual void run() = 0;
};
