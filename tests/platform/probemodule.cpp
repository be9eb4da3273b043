// A library for the module lookup test to load and find again. Built without hidden
// visibility, so that its function is exported on every platform.

extern "C" int kpivraProbeAnswer()
{
    return 42;
}
