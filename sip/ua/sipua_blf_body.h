#pragma once
// Reading the bodies of busy-lamp-field NOTIFYs (dialog-info, the two PIDF
// dialects, XPIDF) into the dialogs they describe. "Local" is the watched
// party, "remote" its peer.
#include <string>
#include <vector>

struct sipua_blf_party_t
{
    std::string display;
    std::string identity;
    std::string target;
    std::string rendering;  // the +sip.rendering value of the target
};

struct sipua_blf_dialog_t
{
    std::string dialog_id;
    std::string call_id;
    std::string direction;
    std::string remote_tag;
    std::string local_tag;
    int state = 1;
    int mode = 0;  // '0' + the number of the mode element, 0 without one
    sipua_blf_party_t local;
    sipua_blf_party_t remote;
};

// The state value of a word of a body (ignoring case); 1 for an empty or
// unknown word.
int sipua_blf_state_to_enum(const char* word);

// Reads a body of the content subtype: 0 with the dialogs (and *full set when
// the document replaces everything known), -1 when nothing could be read.
// `group` is the reading of a group key's body (dialogs named by call id);
// `complete_local_uri` 0 reduces the local party's identity and target to
// their user part.
int sipua_blf_parse_body(const char* subtype, const char* body, int group, int complete_local_uri, int lid,
                         std::vector<sipua_blf_dialog_t>* dialogs, int* full);
