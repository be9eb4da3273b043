#pragma once

// A counter of 32-bit cells shared by the processes of the suite. An index outside the cells,
// or a block that could not be mapped, makes an operation do nothing.
class IKToviTicker
{
public:
    virtual ~IKToviTicker() = default;
    virtual bool set(int index, int value) = 0;
    virtual int get(int index, int defaultValue) = 0;
    // lock() and unlock() make a sequence of operations atomic across processes; the lock is
    // recursive, so the operations inside take it again without blocking.
    virtual bool lock() = 0;
    virtual bool unlock() = 0;
    virtual bool compareAndSet(int index, int expected, int value) = 0;
    virtual void add(int index, int delta) = 0;
};
