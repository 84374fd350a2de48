#pragma once
// The machine's network adapters as the core sees them: each adapter with its
// IPv4 addresses, net masks and DNS servers, the choice of a default adapter,
// and the test that tells virtual-machine adapters by the vendor prefix of
// their permanent MAC address.
#include "_chArray.h"
#include "_chString.h"

class IPv4Info
{
public:
    IPv4Info& operator=(const IPv4Info& other);

    chReferenceStringT<char> strIPv4;
    chReferenceStringT<char> strMask;
    chObjArray_reference<chReferenceStringT<char>, true, 32, true> listText;
};

class wAdapterObject
{
public:
    wAdapterObject() : nAttribute(0) {}
    wAdapterObject& operator=(const wAdapterObject& other);
    // Adapter records have no order or identity; comparing them is a mistake.
    bool operator==(const wAdapterObject& other) const;

    int getIPv4Count() const { return listIPv4.size(); }
    int getDNSCount() const { return listDNS.size(); }
    // Empty text when the index is not below the count; a negative index is
    // a caller's mistake.
    chReferenceStringT<char> getIPv4ByIndex(int iIndex) const;
    chReferenceStringT<char> getMaskByIndex(int iIndex) const;
    chReferenceStringT<char> getDNSByIndex(int iIndex) const;
    chReferenceStringT<char> getDefaultIPv4() const { return getIPv4ByIndex(0); }
    chReferenceStringT<char> getDefaultMask() const { return getMaskByIndex(0); }
    chReferenceStringT<char> getMac() const { return strMac; }

    chReferenceStringT<char> strName;
    chReferenceStringT<char> strMac;
    int nAttribute;
    chObjArray_reference<IPv4Info, true, 4, true> listIPv4;
    chObjArray_reference<chReferenceStringT<char>, true, 32, true> listDNS;
};

class NetworkAdapterManager
{
public:
    NetworkAdapterManager() : m_iDefaultAdapter(-1) {}

    // Refreshes the list from the system. The desktop build keeps no adapter
    // list of its own (the adapter queries of the socket layer serve the
    // system), so the list stays empty.
    int scan();
    wAdapterObject* getDefaultAdapter();
    bool IsVirtualAdapter(const chConstStringT<char>& strName);
    // The factory MAC of the named adapter as twelve hexadecimal digits; the
    // desktop has no source for it and answers empty text.
    chReferenceStringT<char> GetPermanentPhyMacAddress(char* lpszName);

    // Whether a permanent MAC text starts with a virtual-machine vendor prefix
    // (exact, case-sensitive comparison).
    static bool isVirtualMacText(const chConstStringT<char>& strMac);

    chObjArray_reference<wAdapterObject, true, 4, true> m_listAdapter;
    int m_iDefaultAdapter;
};
