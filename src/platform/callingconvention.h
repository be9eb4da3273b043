#pragma once

// The standard Windows calling convention, in which the callee removes its arguments: that of
// the plug-in's message export and of the growth service's library functions. Nothing on
// other systems.
#ifdef _WIN32
#define KPIVRA_STDCALL __stdcall
#else
#define KPIVRA_STDCALL
#endif
