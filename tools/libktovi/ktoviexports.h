#pragma once

#include "platform/callingconvention.h"

#include <QVariantMap>
#include <QtGlobal>

#include <cstdint>

// The growth service's library as the host loads it: the plug-in finds these by name.
extern "C" {

// Takes one report; `typeName` must be the build's report type name. Appends the report as
// one JSON line to the file named by KTOVI_REPORT_FILE and returns KTOVI_POST_RESULT (0); with
// KTOVI_POST_BLOCKS=1 it never returns after writing the line.
Q_DECL_EXPORT std::int32_t KPIVRA_STDCALL PostData(QVariantMap *report, const char16_t *typeName);

// Whether reports can be sent: KTOVI_CAN_POST (1); writes KTOVI_CAN_POST_CODE (0) into *code.
Q_DECL_EXPORT std::int32_t KPIVRA_STDCALL IsCanPost(std::int32_t *code);

// Tells every plug-in in the application's "__Ktovi_Plugin_List__" that the library's state
// changed, by calling each one's named export; returns how many were called.
Q_DECL_EXPORT std::int32_t KtoviAnnounceStateChange();
}
