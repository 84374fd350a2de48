#include "NetworkAdapter.h"

#include "zizReport.h"

#ifndef FALSE
#define FALSE 0
#endif

#define szNetworkAdapterModule "base/core/lib/UtilityLib/NetworkAdapter"

IPv4Info& IPv4Info::operator=(const IPv4Info& other)
{
    strIPv4 = other.strIPv4;
    strMask = other.strMask;
    listText = other.listText;
    return *this;
}

wAdapterObject& wAdapterObject::operator=(const wAdapterObject& other)
{
    strName = other.strName;
    strMac = other.strMac;
    nAttribute = other.nAttribute;
    listIPv4 = other.listIPv4;
    listDNS = other.listDNS;
    return *this;
}

bool wAdapterObject::operator==(const wAdapterObject&) const
{
    chASSERT_AT(szNetworkAdapterModule, FALSE);
    return false;
}

chReferenceStringT<char> wAdapterObject::getIPv4ByIndex(int iIndex) const
{
    chASSERT_AT(szNetworkAdapterModule, iIndex >= 0);
    return iIndex < listIPv4.size() ? listIPv4[iIndex].strIPv4 : chReferenceStringT<char>();
}

chReferenceStringT<char> wAdapterObject::getMaskByIndex(int iIndex) const
{
    chASSERT_AT(szNetworkAdapterModule, iIndex >= 0);
    return iIndex < listIPv4.size() ? listIPv4[iIndex].strMask : chReferenceStringT<char>();
}

chReferenceStringT<char> wAdapterObject::getDNSByIndex(int iIndex) const
{
    chASSERT_AT(szNetworkAdapterModule, iIndex >= 0);
    return iIndex < listDNS.size() ? listDNS[iIndex] : chReferenceStringT<char>();
}

int NetworkAdapterManager::scan()
{
    return 0;
}

wAdapterObject* NetworkAdapterManager::getDefaultAdapter()
{
    if (m_iDefaultAdapter < 0 || m_iDefaultAdapter >= m_listAdapter.size())
        m_iDefaultAdapter = 0;
    if (m_listAdapter.empty())
        return nullptr;
    return &m_listAdapter[m_iDefaultAdapter];
}

bool NetworkAdapterManager::isVirtualMacText(const chConstStringT<char>& strMac)
{
    static const char* const s_aVirtualPrefix[] = {"000569", "000C29", "001C14", "005056", "001C42",
                                                    "0003FF", "00240B", "00163E", "080027"};
    for (const char* lpszPrefix : s_aVirtualPrefix)
    {
        if (strMac.startWith(lpszPrefix))
            return true;
    }
    return false;
}

bool NetworkAdapterManager::IsVirtualAdapter(const chConstStringT<char>& strName)
{
    chReferenceStringT<char> strNameCopy(strName);
    return isVirtualMacText(GetPermanentPhyMacAddress(strNameCopy.GetBuffer(strNameCopy.length())));
}

chReferenceStringT<char> NetworkAdapterManager::GetPermanentPhyMacAddress(char*)
{
    return chReferenceStringT<char>();
}
