// The STUN attribute table, looked up by code ranges.
#include "stun_attr_table.h"

namespace {
using K = StunAttrKind;

const StunAttrDesc kLow[] = {
    {"???", K::Binary}, // 0x0000 has no row (see below)
    {"MAPPED-ADDRESS", K::Address},
    {"RESPONSE-ADDRESS", K::Address},
    {"CHANGE-REQUEST", K::Uint},
    {"SOURCE-ADDRESS", K::Address},
    {"CHANGED-ADDRESS", K::Address},
    {"USERNAME", K::String},
    {"PASSWORD", K::String},
    {"MESSAGE-INTEGRITY", K::MsgIntegrity},
    {"ERROR-CODE", K::ErrorCode},
    {"UNKNOWN-ATTRIBUTES", K::UnknownAttrs},
    {"REFLECTED-FROM", K::Address},
    {"CHANNEL-NUMBER", K::Uint},
    {"LIFETIME", K::Uint},
    {"MS-ALTERNATE-SERVER", K::Address},
    {"MAGIC-COOKIE", K::Uint},
    {"BANDWIDTH", K::Uint},
    {"MS-DESTINAION-ADDR", K::Address},
    {"XOR-PEER-ADDRESS", K::XorAddress},
    {"DATA", K::Binary},
    {"REALM", K::String},
    {"NONCE", K::String},
    {"XOR-RELAYED-ADDRESS", K::XorAddress},
    {"REQUESTED-ADDRESS-TYPE", K::Uint},
    {"EVEN-PORT", K::Uint},
    {"REQUESTED-TRANSPORT", K::Uint},
    {"DONT-FRAGMENT", K::Empty},
    {nullptr, K::Binary}, // 0x001B
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary}, // 0x001F
    {"XOR-MAPPED-ADDRESS", K::XorAddress},
    {"TIMER-VAL", K::Uint},
    {"RESERVATION-TOKEN", K::Uint64},
    {"XOR-REFLECTED-FROM", K::XorAddress},
    {"PRIORITY", K::Uint},
    {"USE-CANDIDATE", K::Empty},
    {nullptr, K::Binary}, // 0x0026 .. 0x002F
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {nullptr, K::Binary},
    {"ICMP", K::Uint}, // 0x0030
};
static_assert(sizeof(kLow) / sizeof(kLow[0]) == 0x31, "low range covers 0x0000 to 0x0030");

const StunAttrDesc kMid[] = {
    {nullptr, K::Binary},                // 0x8021
    {"SOFTWARE", K::String},             // 0x8022
    {"ALTERNATE-SERVER", K::Address},    // 0x8023
    {"REFRESH-INTERVAL", K::Uint},       // 0x8024
    {nullptr, K::Binary},                // 0x8025
    {nullptr, K::Binary},                // 0x8026
    {nullptr, K::Binary},                // 0x8027
    {"FINGERPRINT", K::Uint},            // 0x8028
    {"ICE-CONTROLLED", K::Uint64},       // 0x8029
    {"ICE-CONTROLLING", K::Uint64},      // 0x802A
};

const StunAttrDesc kBwm[] = {
    {"MS_BWM_ADMISSION_CTRL_MSG", K::MsAdmissionCtrl},                          // 0x8056
    {"MS_BWM_RESERVATION_IDENTIFIER", K::MsReservationId},                      // 0x8057
    {"MS_BWM_RESERVATION_AMOUNT", K::MsReservationAmount},                      // 0x8058
    {"MS_BWM_REMOTE_SITE_ADDRESS", K::Address},                                 // 0x8059
    {"MS_BWM_REMOTE_RELAY_SITE_ADDRESS", K::Address},                           // 0x805A
    {"MS_BWM_LOCAL_SITE_ADDRESS", K::Address},                                  // 0x805B
    {"MS_BWM_LOCAL_RELAY_SITE_ADDRESS", K::Address},                            // 0x805C
    {"MS_BWM_REMOTE_SITE_ADDRESS_RESPONSE", K::MsSiteAddressResponse},          // 0x805D
    {"MS_BWM_REMOTE_RELAY_SITE_ADDRESS_RESPONSE", K::MsSiteAddressResponse},    // 0x805E
    {"MS_BWM_LOCAL_SITE_ADDRESS_RESPONSE", K::MsSiteAddressResponse},           // 0x805F
    {"MS_BWM_LOCAL_RELAY_SITE_ADDRESS_RESPONSE", K::MsSiteAddressResponse},     // 0x8060
    {"MS_BWM_SIP_DIALOG_IDENTIFIER", K::Uint},                                  // 0x8061
    {"MS_BWM_SIP_CALL_IDENTIFIER", K::Uint},                                    // 0x8062
};

const StunAttrDesc kMsVersion{"MS-VERSION", K::Uint};
const StunAttrDesc kMsXorMapped{"MS-XOR-MAPPED-ADDR", K::XorAddress};
const StunAttrDesc kMsSequence{"MS-SEQUENCE-NUMBER", K::MsSequenceNumber};
const StunAttrDesc kCandidateId{"CANDIDATE-IDENTIFIER", K::Uint};
const StunAttrDesc kServiceQuality{"MS-SERVICE-QUALITY", K::Uint};
const StunAttrDesc kLocationProfile{"MS_BWM_LOCATION_PROFILE", K::Uint};
const StunAttrDesc kImplVersion{"IMPLEMENTATION-VERSION", K::Uint};
const StunAttrDesc kRelayUuid{"SELVAR-RELAY-UUID", K::String};
const StunAttrDesc kPeerPlain{"XOR-PEER-ADDRESS", K::Address};
} // namespace

const StunAttrDesc* stunFindAttrDesc(unsigned code)
{
    const StunAttrDesc* d = nullptr;
    if (code >= 0x0001 && code <= 0x0030)
        d = &kLow[code];
    else if (code >= 0x8021 && code <= 0x802A)
        d = &kMid[code - 0x8021];
    else if (code >= 0x8056 && code <= 0x8062)
        d = &kBwm[code - 0x8056];
    else {
        switch (code) {
        case 0x8008: d = &kMsVersion; break;
        case 0x8020: d = &kMsXorMapped; break;
        case 0x8050: d = &kMsSequence; break;
        case 0x8054: d = &kCandidateId; break;
        case 0x8055: d = &kServiceQuality; break;
        case 0x8068: d = &kLocationProfile; break;
        case 0x8070: d = &kImplVersion; break;
        case 0xF001: d = &kRelayUuid; break;
        default: break;
        }
    }
    if (d && !d->name)
        return nullptr;
    if (d && code == PJ_STUN_ATTR_XOR_PEER_ADDR && pj_stun_get_use_lync())
        return &kPeerPlain;
    return d;
}

StunAttrKind stunWriteKind(unsigned code, StunAttrKind readKind)
{
    if (code == PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE)
        return StunAttrKind::MsLocationProfile;
    // Addresses are written as their record's XOR flag says.
    if (readKind == StunAttrKind::XorAddress)
        return StunAttrKind::Address;
    return readKind;
}
