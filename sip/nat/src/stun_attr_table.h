#pragma once
// The attribute table: name and record kind of each known STUN attribute code.
#include <pjnath/stun_msg.h>

enum class StunAttrKind {
    Address,
    XorAddress,
    Uint,
    Uint64,
    String,
    Binary,
    Empty,
    ErrorCode,
    UnknownAttrs,
    MsgIntegrity,
    MsSequenceNumber,
    MsAdmissionCtrl,
    MsReservationId,
    MsReservationAmount,
    MsSiteAddressResponse,
    MsLocationProfile,
};

struct StunAttrDesc
{
    const char* name;
    StunAttrKind kind;
};

// The row of a code, or null when the code is unknown. The kind is the one
// used to read the attribute (it follows Lync mode for XOR-PEER-ADDRESS).
const StunAttrDesc* stunFindAttrDesc(unsigned code);
// The kind a record of this code is written as.
StunAttrKind stunWriteKind(unsigned code, StunAttrKind readKind);
