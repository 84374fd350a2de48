#pragma once
// The process-wide record of the network state, its read-only getters, the
// MAC text and the core's local-time functions.
#include <netinet/in.h>

#include <cstdint>

#include "_chTime.h"

enum NETWORK_ERROR_CODE
{
    NETWORK_ERROR_NONE = 0,
};
enum IP_ADDR_MODE
{
    IP_ADDR_MODE_IPV6 = 16,
};
enum WAN_PORT_STA
{
    WAN_PORT_STA_UNKNOWN = 0,
    WAN_PORT_STA_CONNECTED = 2,
};
enum WAN_PORT_TYPE
{
    WAN_PORT_TYPE_UNKNOWN = 0,
    WAN_PORT_TYPE_IPV4 = 2,
};

struct networkData
{
    int idDaemonTask;
    unsigned char byMAC[6];
    NETWORK_ERROR_CODE eErrorCode;
    bool bWanCableConnected;
    IP_ADDR_MODE eWanIPMode;
    WAN_PORT_STA eWanIPv4Sta;
    WAN_PORT_TYPE eWanIPv4Type;
    bool bIPv4Conflicted;
    in_addr addWanIP;
    in_addr addWanMask;
    in_addr addWanGateway;
    in_addr addWanPrimaryDNS;
    in_addr addWanSecondaryDNS;
    WAN_PORT_STA eWanIPv6Sta;
    WAN_PORT_TYPE eWanIPv6Type;
    bool bIPv6Conflicted;
    in6_addr addWanIP_ipv6;
    in6_addr addWanMask_ipv6;
    in6_addr addWanGateway_ipv6;
    in6_addr addWanPrimaryDNS_ipv6;
    in6_addr addWanSecondaryDNS_ipv6;
    bool bBridgeMode;
    in_addr addLanIP;
    in_addr addLanMask;
    in6_addr addLanIP_ipv6;
    in6_addr addLanMask_ipv6;
    bool bIsTimeTrusted;
    int32_t offsetDSTSecond;
    int32_t offsetTZSeconds;
    int32_t nVPNStatus;

    // The record, constructed on first use and kept for the process.
    static networkData* getNetworkData();
    // Zeroes the record and sets the construction values.
    void construct();
    // Takes the machine's present offset from UTC (daylight saving included)
    // into offsetTZSeconds; offsetDSTSecond stays 0.
    void refreshTimeZone();
    // Reads the adapter state of the address: mask, DNS servers, MAC and the
    // cable flag (a usable address on an interface that is up and running).
    void refreshAdapterState(in_addr addr);
};

bool netServiceRuning();
int netGetNetworkErrorCode();
bool netIsCableConnected();
int netGetWanIPMode();
int netGetWanType_ipv4();
int netGetWanSta_ipv4();
bool netIsIPConflictting_ipv4();
in_addr netGetLocalIP_ipv4();
in_addr netGetWanNetmask_ipv4();
in_addr netGetWanGateway_ipv4();
in_addr netGetWanPrimaryDNS_ipv4();
in_addr netGetWanSecondaryDNS_ipv4();
int netGetWanType_ipv6();
int netGetWanSta_ipv6();
bool netIsIPConflictting_ipv6();
in6_addr netGetLocalIP_ipv6();
in6_addr netGetWanNetmask_ipv6();
in6_addr netGetWanGateway_ipv6();
in6_addr netGetWanPrimaryDNS_ipv6();
in6_addr netGetWanSecondaryDNS_ipv6();
int netGetVPNStatus();
bool timeIsTrusted();

// The MAC address as twelve lower-case hexadecimal digits, pairs joined by
// the separator unless it is 0. One process-wide buffer, overwritten by each
// call.
const char* netGetMACText(char chSeparator);
// The 6 bytes of the machine's MAC address (the default adapter's).
const unsigned char* netReadMachineMAC();

// Whether an address is usable (neither 0.0.0.0 nor 255.255.255.255).
bool netIsUsableIPv4(in_addr addr);

// The machine's offset from UTC in seconds at the given UTC second.
int32_t timeZoneOffsetAt(int64_t nUtcSeconds);
// System time in the machine's time zone.
chTime timeGetLocalTime();
// Sets the system clock from a local time; false when the clock could not be
// set (the process lacks the right), and then no time notice is posted.
bool timeSetLocalTime(const chTime& objLocal);
// Seconds since the epoch (UTC) of a local time.
int64_t timeToLocalSeconds(const chTime& objLocal);
