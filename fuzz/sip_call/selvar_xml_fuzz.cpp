// Bytes from the cloud conference service read as a create answer, an
// invitation and a roster.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cu_selvar_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    selvar_create_result_t created;
    selvar_parse_create_response(body, &created);
    selvar_invitation_t invitation;
    if (selvar_parse_invitation(body, &invitation))
        selvar_invite_body(invitation.focus_uri, invitation.conv_id);
    selvar_roster_t roster;
    selvar_parse_roster(body, "sip:me@example.com", &roster);
    return 0;
}
