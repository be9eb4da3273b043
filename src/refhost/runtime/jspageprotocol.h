#pragma once

// Names shared by the runtime and the client script it puts into every page (jspageshim.js).
// Keep in sync with the constants at the top of jspageshim.js.
namespace jspageprotocol {

// The page's one object from the host: a gate with the single entry point
// call(callName, argumentsJson, callbackId).
inline constexpr char gateObject[] = "__kpivraGate";
// The client script's function that takes what the host sends:
// receiver(kind, key, json) with kind "result" (key: callback id) or "event" (key: event name).
inline constexpr char receiver[] = "__kpivraReceive";
inline constexpr char resultKind[] = "result";
inline constexpr char eventKind[] = "event";

} // namespace jspageprotocol
