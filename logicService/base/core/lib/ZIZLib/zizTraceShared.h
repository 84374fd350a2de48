#pragma once
// The trace facility's named shared object "ipc_system_trace": the system
// trace option, the trace options of the processes, and the ring of recent
// lines kept in a fixed pool inside the object (storing a line allocates
// nothing on the heap). Every member is touched only under the object's
// named mutex.
#include "_chAlloc.h"
#include "_chNamedMemory.h"
#include "_chString.h"

// Level and output method; -1 in a field means "take the system option's".
struct TraceOutputOption
{
    int nLevel;
    int nMethod;
};

class chSystemTracerManager
{
public:
    static const int kObjectSize = 65536;
    static const int kVersion = 4104;
    static const int kMaxProcesses = 16;

    chSystemTracerManager();

    // The entry of the process, inserted in ascending process id with both
    // fields -1 when missing (after the entries of ended processes were
    // dropped). Null only when the table is full of live processes.
    TraceOutputOption* processOption(int idProcess);
    // Appends a line, dropping the oldest lines while there is no room.
    // False when the line does not fit even into the empty pool.
    bool pushLine(const char* lpszText, int nLength);
    // Moves the oldest line into the string; false when the ring is empty.
    bool popLine(chReferenceStringT<char>& strLine);
    int lineCount() const { return m_nLines; }

    ipcObjectHeader m_header;
    TraceOutputOption m_optSystem;

private:
    struct ProcessEntry
    {
        int idProcess;
        TraceOutputOption option;
    };
    struct RingEntry
    {
        int iNext; // offset from the manager; 0 ends the ring
        int nLength;
        char text[1];
    };

    RingEntry* entryAt(int iOffset)
    {
        return iOffset ? reinterpret_cast<RingEntry*>((char*)this + iOffset) : nullptr;
    }
    void dropOldest();

    basePoolAlloc m_pool;
    int m_nProcesses;
    ProcessEntry m_aProcesses[kMaxProcesses];
    int m_iFirst;
    int m_iLast;
    int m_nLines;
};
