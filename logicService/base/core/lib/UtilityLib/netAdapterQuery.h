#pragma once
// Small adapter queries of the network state: the cable state and hardware
// address of "eth0", and a neighbour's hardware address asked by ARP.
#include <cstdint>

#include "_chString.h"

bool sysIsCableConnected();
// The 6-byte hardware address of "eth0" in a process-wide buffer that each
// call overwrites; all zero when there is no such adapter.
const unsigned char* sysGetMAC();
// The neighbour's hardware address as "xx:xx:xx:xx:xx:xx"; empty when it did
// not answer in time or raw Ethernet frames are not available (always so on
// this platform).
chReferenceStringT<char> getHardwareAddrByIPv4(uint32_t uAddress, int nTimeoutMs);
chReferenceStringT<char> getHardwareAddrByIPv4(const chConstStringT<char>& strAddress, int nTimeoutMs);
