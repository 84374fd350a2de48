#include "zizTraceShared.h"

#include "xBaseLinux.h"

#include <climits>
#include <cstring>

namespace
{
// The pool takes the rest of the object behind the manager's own fields.
int poolOffset()
{
    const int nOffset = (int)sizeof(chSystemTracerManager);
    return (nOffset + 7) & ~7;
}
} // namespace

chSystemTracerManager::chSystemTracerManager()
    : m_optSystem{INT_MAX, 1}, m_nProcesses(0), m_aProcesses(), m_iFirst(0), m_iLast(0), m_nLines(0)
{
    static_assert(sizeof(chSystemTracerManager) < kObjectSize / 4, "the pool needs the most of the object");
    m_header.InitHeader(kObjectSize, kVersion);
    m_pool.init_pool((char*)this + poolOffset(), kObjectSize - poolOffset());
}

TraceOutputOption* chSystemTracerManager::processOption(int idProcess)
{
    int nKept = 0;
    for (int i = 0; i < m_nProcesses; ++i)
    {
        if (m_aProcesses[i].idProcess != idProcess && !zizIsValidProcessID(m_aProcesses[i].idProcess))
            continue;
        m_aProcesses[nKept++] = m_aProcesses[i];
    }
    m_nProcesses = nKept;
    int iPlace = 0;
    while (iPlace < m_nProcesses && m_aProcesses[iPlace].idProcess < idProcess)
        ++iPlace;
    if (iPlace < m_nProcesses && m_aProcesses[iPlace].idProcess == idProcess)
        return &m_aProcesses[iPlace].option;
    if (m_nProcesses == kMaxProcesses)
        return nullptr;
    memmove(&m_aProcesses[iPlace + 1], &m_aProcesses[iPlace], sizeof(ProcessEntry) * (m_nProcesses - iPlace));
    ++m_nProcesses;
    m_aProcesses[iPlace] = ProcessEntry{idProcess, {-1, -1}};
    return &m_aProcesses[iPlace].option;
}

void chSystemTracerManager::dropOldest()
{
    RingEntry* pFirst = entryAt(m_iFirst);
    m_iFirst = pFirst->iNext;
    if (m_iFirst == 0)
        m_iLast = 0;
    --m_nLines;
    m_pool.free(pFirst);
}

bool chSystemTracerManager::pushLine(const char* lpszText, int nLength)
{
    if (nLength < 0 || nLength > kObjectSize)
        return false;
    const int nCell = nLength + 16;
    while (m_pool.find_big_enough_cell(nCell) == nullptr)
    {
        if (m_iFirst == 0)
            return false;
        dropOldest();
    }
    RingEntry* pEntry = static_cast<RingEntry*>(m_pool.alloc(nCell));
    pEntry->iNext = 0;
    pEntry->nLength = nLength;
    memcpy(pEntry->text, lpszText, (size_t)nLength);
    pEntry->text[nLength] = 0;
    const int iOffset = (int)((char*)pEntry - (char*)this);
    if (RingEntry* pLast = entryAt(m_iLast))
        pLast->iNext = iOffset;
    else
        m_iFirst = iOffset;
    m_iLast = iOffset;
    ++m_nLines;
    return true;
}

bool chSystemTracerManager::popLine(chReferenceStringT<char>& strLine)
{
    RingEntry* pFirst = entryAt(m_iFirst);
    if (!pFirst)
        return false;
    strLine = chReferenceStringT<char>(pFirst->text, pFirst->nLength);
    dropOldest();
    return true;
}
