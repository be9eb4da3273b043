#pragma once

class JsCallContext;

// What every page method asks first, before it reads an argument or does anything: whether
// the bridge serves the document that made the call. The bridge's gate answers; a method that
// is refused returns at once, its result already holding the refusal.
class KPivraCallGate
{
public:
    // False when the call of `method` (its full name, namespace included) is refused; the
    // refusal is then logged and written into the call's result.
    virtual bool admit(JsCallContext &context, const char *method) const = 0;

protected:
    ~KPivraCallGate() = default;
};
