#pragma once
// SDP bodies parsed with oSIP2 for the call layer's tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include "cu_call.h"

struct SdpDeleter
{
    void operator()(sdp_message_t* sdp) const { sdp_message_free(sdp); }
};
using SdpPtr = std::unique_ptr<sdp_message_t, SdpDeleter>;

// Parses a body written with "\n" line ends (turned into CRLF).
inline SdpPtr parseSdp(const std::string& body)
{
    std::string crlf;
    for (char c : body)
    {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    sdp_message_t* sdp = nullptr;
    EXPECT_EQ(sdp_message_init(&sdp), 0);
    const int rc = sdp_message_parse(sdp, crlf.c_str());
    EXPECT_EQ(rc, 0) << body;
    if (rc != 0)
    {
        sdp_message_free(sdp);
        return nullptr;
    }
    return SdpPtr(sdp);
}

inline std::string printSdp(const sdp_message_t* sdp)
{
    char* text = nullptr;
    if (sdp_message_to_str(const_cast<sdp_message_t*>(sdp), &text) != 0 || text == nullptr)
        return {};
    std::string out(text);
    osip_free(text);
    return out;
}

inline sdp_media_t* mediaAt(const sdp_message_t* sdp, int i)
{
    return static_cast<sdp_media_t*>(osip_list_get(&sdp->m_medias, i));
}

inline std::string sdpHead()
{
    return "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n";
}

// The call layer's own SDP record, from a body written with "\n" line ends.
inline cu_sdp_t* cuSdp(const std::string& body)
{
    std::string crlf;
    for (char c : body)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cu_sdp_t* sdp = cu_sdp_parse(crlf.c_str());
    EXPECT_NE(sdp, nullptr) << body;
    return sdp;
}

// "media port proto payloads..." of an m-line.
inline std::string mline(const sdp_media_t* m)
{
    std::string s = std::string(m->m_media) + " " + m->m_port + " " + m->m_proto;
    for (int i = 0; i < osip_list_size(&m->m_payloads); ++i)
        s += std::string(" ") + static_cast<const char*>(osip_list_get(&m->m_payloads, i));
    return s;
}

// The values of the line's attributes named `field`, joined by "|".
inline std::string attrs(const sdp_media_t* m, const char* field)
{
    std::string s;
    for (int i = 0; i < osip_list_size(&m->a_attributes); ++i)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, i));
        if (strcmp(a->a_att_field, field) == 0)
            s += std::string(s.empty() ? "" : "|") + (a->a_att_value ? a->a_att_value : "");
    }
    return s;
}
