#pragma once

#include <QtGlobal>

// The QObject classes of the reference host's two libraries: exported by the library that
// defines them, imported by every other module. On Windows the address of a signal taken
// outside its library is then the library's own, so that connections by member pointer
// find the signal.
#ifdef KPIVRA_BUILDING_HOSTRUNTIME
#define HOSTRUNTIME_API Q_DECL_EXPORT
#else
#define HOSTRUNTIME_API Q_DECL_IMPORT
#endif

#ifdef KPIVRA_BUILDING_HOSTSHELL
#define HOSTSHELL_API Q_DECL_EXPORT
#else
#define HOSTSHELL_API Q_DECL_IMPORT
#endif
