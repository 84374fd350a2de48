#pragma once
// Blocks of the objects kept until the process is gone, counted apart by the
// heap counter (_chHeap.h) so that they are not reported as a leak at exit.

// While one lives on a thread, the blocks that thread takes are those of an
// object that is never destroyed (the trace helper, the message system) or of
// the registries it enters. Such a block (and what it grows into) is counted
// apart, taken and given back, wherever it is given back. Scopes nest.
class chHeapProcessLifetime
{
public:
    chHeapProcessLifetime();
    ~chHeapProcessLifetime();
    chHeapProcessLifetime(const chHeapProcessLifetime&) = delete;
    chHeapProcessLifetime& operator=(const chHeapProcessLifetime&) = delete;

    static bool active();
};

// The blocks counted apart so far: taken and given back.
struct chHeapKeptCounts
{
    int nAlloc;
    int nFree;
};
chHeapKeptCounts chHeapKeptCount();
