#pragma once
// An index of objects by name that the objects themselves keep: a flat
// open-addressing table of {hash, object} pairs. The caller hashes the name
// and says whether an object carries it, so the table stores no copy of any
// name and makes no heap block per entry. Several objects may share a hash;
// the callers insert an object only when find() knows none of its name, so
// at most one is ever accepted.
#include <cstddef>
#include <cstdint>
#include <vector>

// The hash of a name as it is (XML names) or with ASCII letters folded to
// lower case (INI, registry and HTTP header names): names that compare equal
// under the matching comparison hash alike.
inline uint32_t chNameHash(const char* p, int n)
{
    uint32_t uHash = 2166136261u;
    for (int i = 0; i < n; ++i)
        uHash = (uHash ^ (unsigned char)p[i]) * 16777619u;
    return uHash;
}

inline uint32_t chNameHashNoCase(const char* p, int n)
{
    uint32_t uHash = 2166136261u;
    for (int i = 0; i < n; ++i)
    {
        unsigned char c = (unsigned char)p[i];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char)(c - 'A' + 'a');
        uHash = (uHash ^ c) * 16777619u;
    }
    return uHash;
}

template <class T> class chNameIndex
{
public:
    // The object under the hash that same(object) accepts, or nullptr.
    template <class Same> T* find(uint32_t uHash, Same same) const
    {
        if (m_nCount == 0)
            return nullptr;
        const size_t nMask = m_arrTable.size() - 1;
        for (size_t i = uHash & nMask;; i = (i + 1) & nMask)
        {
            const entry& e = m_arrTable[i];
            if (e.pObject == nullptr)
                return nullptr;
            if (e.uHash == uHash && same(e.pObject))
                return e.pObject;
        }
    }

    void insert(uint32_t uHash, T* pObject)
    {
        if ((size_t)(m_nCount + 1) * 2 > m_arrTable.size())
            grow();
        place(uHash, pObject);
        ++m_nCount;
    }

    void clear()
    {
        m_arrTable.clear();
        m_nCount = 0;
    }
    int size() const { return m_nCount; }

private:
    struct entry
    {
        uint32_t uHash;
        T* pObject;
    };

    void place(uint32_t uHash, T* pObject)
    {
        const size_t nMask = m_arrTable.size() - 1;
        size_t i = uHash & nMask;
        while (m_arrTable[i].pObject != nullptr)
            i = (i + 1) & nMask;
        m_arrTable[i] = entry{uHash, pObject};
    }

    void grow()
    {
        std::vector<entry> arrOld;
        arrOld.swap(m_arrTable);
        m_arrTable.assign(arrOld.empty() ? 16 : arrOld.size() * 2, entry{0, nullptr});
        for (const entry& e : arrOld)
            if (e.pObject != nullptr)
                place(e.uHash, e.pObject);
    }

    std::vector<entry> m_arrTable;
    int m_nCount = 0;
};
