// A library for the module lookup test to load and find again.

extern "C" __attribute__((visibility("default"))) int kpivraProbeAnswer()
{
    return 42;
}
