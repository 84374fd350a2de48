#include "PhoneBookData.h"

#include <stdio.h>

#include <new>

#include "PhoneBookManager.h"
#include "_chConvert.h"
#include "_chStringCompare.h"
#include "zizReport.h"

namespace
{
const char szModule[] = "PhoneBookD/PhoneBookData";

bool sameText(const chConstStringT<char>& a, const chConstStringT<char>& b)
{
    return a.length() == b.length() && uCTextHelper<char, true>::equ(a, b);
}

template <class T> void destroyInPool(void* p)
{
    static_cast<T*>(p)->~T();
    pbPool()->free(p);
}
} // namespace

// ------------------------------------------------------------------ records

bool dataContact::containNumber(const chConstStringT<char>& strNumber) const
{
    for (auto it = m_listNumber.begin(); it.hasData(); ++it)
        if (sameText(chConstStringT<char>((*it).value), strNumber))
            return true;
    return false;
}

bool dataConferenceContact::matchNumbers(const pbNumberList& list) const
{
    if (list.size() != m_listNumber.size())
        return false;
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        bool bFound = false;
        for (auto mine = m_listNumber.begin(); !bFound && mine.hasData(); ++mine)
            bFound = sameText(chConstStringT<char>(*mine), chConstStringT<char>(*it));
        if (!bFound)
            return false;
    }
    return true;
}

bool dataConferenceContact::matchNumbers(const pbNumberArray& list) const
{
    if (list.size() != m_listNumber.size())
        return false;
    for (int i = 0; i < list.size(); ++i)
    {
        bool bFound = false;
        for (auto mine = m_listNumber.begin(); !bFound && mine.hasData(); ++mine)
            bFound = sameText(chConstStringT<char>(*mine), chConstStringT<char>(list[i]));
        if (!bFound)
            return false;
    }
    return true;
}

chReferenceStringT<char> dataCallLog::getDisplayName() const
{
    const pbString* p = &m_strNumber;
    if (const dataContact* pContact = getContact())
        p = &pContact->m_strDisplayName;
    else if (!m_strCloudName.empty())
        p = &m_strCloudName;
    else if (!m_strName.empty())
        p = &m_strName;
    return chReferenceStringT<char>(p->c_str(), p->length());
}

bool dataCallLog::operator==(const dataCallLog& other) const
{
    return this == &other || sameText(chConstStringT<char>(m_strNumber), chConstStringT<char>(other.m_strNumber));
}

chReferenceStringT<char> dataConferenceLog::getDisplayName() const
{
    if (const dataConferenceContact* p = getConferenceContact())
        return chReferenceStringT<char>(p->m_strDisplayName.c_str(), p->m_strDisplayName.length());
    return pb_getNumberString(m_listNumber);
}

bool dataConferenceLog::operator==(const dataConferenceLog& other) const
{
    if (this == &other)
        return true;
    if (m_listNumber.size() != other.m_listNumber.size())
        return false;
    auto a = m_listNumber.begin();
    auto b = other.m_listNumber.begin();
    for (; a.hasData() && b.hasData(); ++a, ++b)
        if (!sameText(chConstStringT<char>(*a), chConstStringT<char>(*b)))
            return false;
    return true;
}

// ------------------------------------------------------------------ element

template <class T> T* dataPhoneBook::make(int eType)
{
    chASSERT_AT(szModule, m_eType == PBDT_UNKNOW);
    void* p = pbPool()->has_room_for((int)sizeof(T)) ? pbPool()->alloc((int)sizeof(T)) : nullptr;
    if (p == nullptr)
        return nullptr;
    T* pRecord = new (p) T();
    m_eType = eType;
    setData(pRecord);
    return pRecord;
}

dataContact* dataPhoneBook::newContact()
{
    return make<dataContact>(PBDT_CONTACT);
}
dataConferenceContact* dataPhoneBook::newConferenceContact()
{
    return make<dataConferenceContact>(PBDT_CONFERENCE);
}
dataCallLog* dataPhoneBook::newCallLog()
{
    return make<dataCallLog>(PBDT_CALLLOG);
}
dataConferenceLog* dataPhoneBook::newConferenceLog()
{
    return make<dataConferenceLog>(PBDT_CONFERENCE_LOG);
}

void dataPhoneBook::clear()
{
    void* p = getData();
    if (p != nullptr)
    {
        switch (m_eType)
        {
        case PBDT_CONTACT: destroyInPool<dataContact>(p); break;
        case PBDT_CONFERENCE: destroyInPool<dataConferenceContact>(p); break;
        case PBDT_CALLLOG: destroyInPool<dataCallLog>(p); break;
        case PBDT_CONFERENCE_LOG: destroyInPool<dataConferenceLog>(p); break;
        default: chASSERT_SAYS(szModule, false, "FALSE");
        }
    }
    release();
}

// ------------------------------------------------------------- number lists

void pb_setNumberList(const pbNumberArray& array, pbNumberList& list)
{
    list.clear();
    for (int i = 0; i < array.size(); ++i)
        if (!array[i].empty())
            *list.alloc_push_back() = chConstStringT<char>(array[i]);
}

pbNumberArray pb_getNumberArray(const pbNumberList& list)
{
    pbNumberArray array;
    for (auto it = list.begin(); it.hasData(); ++it)
        array.push_back(chReferenceStringT<char>((*it).c_str(), (*it).length()));
    return array;
}

void pb_setContactNumberList(const pbContactNumberArray& array, pbContactNumberList& list)
{
    list.clear();
    for (auto it = array.begin(); it.hasData(); ++it)
    {
        const auto& pair = *it;
        if (!pair.value.empty())
            *list.alloc_push_back(pair.key) = chConstStringT<char>(pair.value);
    }
}

pbContactNumberArray pb_getContactNumberArray(const pbContactNumberList& list)
{
    pbContactNumberArray array;
    for (auto it = list.begin(); it.hasData(); ++it)
        array.push_back((*it).key, chReferenceStringT<char>((*it).value.c_str(), (*it).value.length()));
    return array;
}

chReferenceStringT<char> pb_getNumberString(const pbNumberList& list)
{
    std::string str;
    bool bFirst = true;
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        if (!bFirst)
            str += ",";
        bFirst = false;
        str.append((*it).c_str(), (*it).length());
    }
    return chReferenceStringT<char>(str.c_str(), (int)str.size());
}

// --------------------------------------------------------------- text forms

chReferenceStringT<char> pbToText(int nValue)
{
    return fmtString<char>("%d", nValue);
}
chReferenceStringT<char> pbToText(unsigned int uValue)
{
    return fmtString<char>("%u", uValue);
}
chReferenceStringT<char> pbToText(bool bValue)
{
    return chReferenceStringT<char>(bValue ? "true" : "false");
}
chReferenceStringT<char> pbToText(const chTime& time)
{
    // The zero date-time (a log without a time) has no text form that reads
    // back as itself: it is written empty, which reads back as unchanged.
    if (time == chTime())
        return chReferenceStringT<char>();
    return fmtString<char>("%d-%d-%d %d:%d:%d", time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(),
                           time.GetMinute(), time.GetSecond());
}

bool pbReadValue(const chReferenceStringT<char>* pText, int& nValue)
{
    if (pText == nullptr || pText->empty())
        return false;
    nValue = txtToi<char>(chConstStringT<char>(*pText));
    return true;
}
bool pbReadValue(const chReferenceStringT<char>* pText, unsigned int& uValue)
{
    if (pText == nullptr || pText->empty())
        return false;
    uValue = (unsigned int)txtToi<char>(chConstStringT<char>(*pText));
    return true;
}
bool pbReadValue(const chReferenceStringT<char>* pText, bool& bValue)
{
    if (pText == nullptr || pText->empty())
        return false;
    bValue = uCTextHelper<char, false>::equ(chConstStringT<char>(*pText), chConstStringT<char>("true"));
    return true;
}
bool pbReadValue(const chReferenceStringT<char>* pText, chTime& time)
{
    if (pText == nullptr || pText->empty())
        return false;
    int y, mo, d, h, mi, s;
    if (sscanf(pText->c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    time = chTime(y, mo, d, h, mi, s, 0);
    return true;
}
bool pbReadValue(const chReferenceStringT<char>* pText, pbString& str)
{
    if (pText == nullptr || pText->empty())
        return false;
    str = chConstStringT<char>(*pText);
    return true;
}
