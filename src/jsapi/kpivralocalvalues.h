#pragma once

#include <QByteArray>

// The pages' local value store: small values that pages keep for themselves, shared by all
// pages of the user and kept across restarts, in the registry key "...\plugins\kpivra\local".
// Both the name and the data of every registry value are encrypted, so the registry shows
// neither the pages' keys nor their values. The encryption is deterministic: a key always gives
// the same registry value name, which is how its value is found again.
class KPivraLocalValues
{
public:
    enum class SetResult {
        Stored,    // on disk (in the registry on Windows)
        Refused,   // an empty key or value, or one that cannot be encrypted: nothing written
        NotStored, // the store could not be written (logged): the store is as it was
    };
    // Stores `value` under `key`, replacing what was there.
    static SetResult setValue(const QByteArray &key, const QByteArray &value);
    // The value stored under `key`; false when there is none that decrypts.
    static bool value(const QByteArray &key, QByteArray *plain);
};
