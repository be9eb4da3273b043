#pragma once

// Names of the objects shared with the growth service and the other processes of the suite.
// They are a contract with other programs (docs/ipc.md): never change them.
namespace sharednames {

inline constexpr char messageBlock[] = "__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}";
inline constexpr char messageEvent[] = "ktovi_full_{6c3bb555-e7ce-4568-90f2-b50a8c1e239d}";
inline constexpr char tickCounter[] = "__KTOVI_TK__{896f8aee-3d02-4bd9-a548-4cbf718bbba4}";
inline constexpr char checkMutex[] = "__KTOVI_CHECK__{51dd7e42-3189-4264-b3e2-f7ad2a08a0a1}";
// Appended to a block's name to name the mutex that guards it.
inline constexpr char blockLockSuffix[] = "_wqs_lock_";

// Cells of the tick counter.
inline constexpr int activityCell = 0;
inline constexpr int consumedFlagsCell = 1;

} // namespace sharednames
