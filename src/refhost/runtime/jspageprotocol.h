#pragma once

// Names shared by the runtime and the client script it puts into every page (jspageshim.js).
// Keep in sync with the constants at the top of jspageshim.js.
namespace jspageprotocol {

// The page's one object from the host: a gate with the single entry point
// call(callName, argumentsJson, callbackId), and the signals resultSent(callbackId, resultJson)
// and eventSent(eventName, payloadJson) that the client script connects to.
inline constexpr char gateObject[] = "__kpivraGate";

} // namespace jspageprotocol
