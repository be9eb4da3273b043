/*
 * Defines the task's virtual-call-free default clean-up in one place.
 */
#include "host/hostasynctask.h"

HostAsyncTask::~HostAsyncTask() = default;
