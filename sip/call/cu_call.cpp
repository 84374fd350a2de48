// Call records, the RTP port allocator, SDP side records and the
// classification of media lines.
#include "cu_call.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <osipparser2/osip_port.h>

#include "sip_log.h"

// ---- SDP with side records

int cu_sdp_t::media_count() const
{
    return msg != nullptr ? osip_list_size(&msg->m_medias) : 0;
}

sdp_media_t* cu_sdp_t::media(int i) const
{
    return msg != nullptr ? static_cast<sdp_media_t*>(osip_list_get(&msg->m_medias, i)) : nullptr;
}

cu_media_ext_t* cu_sdp_t::media_ext(int i)
{
    if (i < 0)
        return nullptr;
    if (static_cast<size_t>(i) >= ext.size())
        ext.resize(static_cast<size_t>(i) + 1);
    return &ext[static_cast<size_t>(i)];
}

const cu_media_ext_t* cu_sdp_t::media_ext(int i) const
{
    static const cu_media_ext_t kNone;
    return i >= 0 && static_cast<size_t>(i) < ext.size() ? &ext[static_cast<size_t>(i)] : &kNone;
}

cu_sdp_t* cu_sdp_new(sdp_message_t* msg)
{
    if (msg == nullptr)
        return nullptr;
    auto* sdp = new cu_sdp_t;
    sdp->msg = msg;
    sdp->ext.resize(static_cast<size_t>(sdp->media_count()));
    return sdp;
}

cu_sdp_t* cu_sdp_parse(const char* body)
{
    sdp_message_t* msg = core_sdp_parse(body);
    return msg ? cu_sdp_new(msg) : nullptr;
}

cu_sdp_t* cu_sdp_clone(const cu_sdp_t* sdp)
{
    if (sdp == nullptr || sdp->msg == nullptr)
        return nullptr;
    sdp_message_t* copy = nullptr;
    if (sdp_message_clone(sdp->msg, &copy) != 0)
        return nullptr;
    cu_sdp_t* out = cu_sdp_new(copy);
    for (size_t i = 0; i < sdp->ext.size() && i < out->ext.size(); ++i)
        out->ext[i] = sdp->ext[i];
    if (sdp->whole != nullptr && (out->whole = cu_sdp_clone(sdp->whole)) == nullptr)
    {
        cu_sdp_free(out);
        return nullptr;
    }
    return out;
}

void cu_sdp_free(cu_sdp_t* sdp)
{
    if (sdp == nullptr)
        return;
    if (sdp->msg != nullptr)
        sdp_message_free(sdp->msg);
    cu_sdp_free(sdp->whole);
    delete sdp;
}

// ---- RTP ports

bool cu_udp_pair_bindable(uint16_t port)
{
    if (port == 0 || port == 0xFFFF)
        return false;
    int fds[2] = {-1, -1};
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i)
    {
        fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port + i));
        ok = fds[i] >= 0 && bind(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    return ok;
}

namespace
{
bool pairBit(const sipua_port_pool_t* pool, int port, size_t* byte, uint8_t* mask)
{
    if (port < pool->min_port || port > pool->max_port)
        return false;
    const unsigned bit = static_cast<unsigned>(port - pool->min_port) / 2;
    if (bit / 8 >= pool->bit_mask_tab.size())
        return false;
    *byte = bit / 8;
    *mask = static_cast<uint8_t>(1u << (bit % 8));
    return true;
}
} // namespace

uint16_t cu_alloc_rtp_port(sipua_port_pool_t* pool, const std::function<bool(uint16_t)>& bindable)
{
    if (pool == nullptr || pool->max_port <= pool->min_port)
        return 0;
    if (pool->next_port < pool->min_port || pool->next_port + 1 > pool->max_port)
        pool->next_port = pool->min_port;
    // The walk ends where it started; the start is taken after the wrap so
    // that a cursor past the range cannot make it walk for ever.
    const uint16_t start = pool->next_port;
    for (;;)
    {
        const uint16_t candidate = pool->next_port;
        size_t byte = 0;
        uint8_t mask = 0;
        bool taken = false;
        if (pairBit(pool, candidate, &byte, &mask) && (pool->bit_mask_tab[byte] & mask) == 0 &&
            (bindable ? bindable(candidate) : cu_udp_pair_bindable(candidate)))
        {
            pool->bit_mask_tab[byte] |= mask;
            taken = true;
        }
        pool->next_port = static_cast<uint16_t>(pool->next_port + 2);
        if (pool->next_port + 1 > pool->max_port || pool->next_port < candidate)
            pool->next_port = pool->min_port;
        if (taken)
            return candidate;
        if (pool->next_port == start)
            return 0;
    }
}

void cu_free_rtp_port(sipua_port_pool_t* pool, int port)
{
    size_t byte = 0;
    uint8_t mask = 0;
    if (pool != nullptr && port != 0 && pairBit(pool, port, &byte, &mask))
        pool->bit_mask_tab[byte] &= static_cast<uint8_t>(~mask);
}

// ---- media lines

sdp_attribute_t* cu_media_attr(const sdp_media_t* media, const char* field)
{
    if (media == nullptr)
        return nullptr;
    auto* list = const_cast<osip_list_t*>(&media->a_attributes);
    for (int i = 0; i < osip_list_size(list); ++i)
    {
        auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(list, i));
        if (attr->a_att_field != nullptr && strcasecmp(attr->a_att_field, field) == 0)
            return attr;
    }
    return nullptr;
}

int cu_get_channel_type(const sdp_media_t* media)
{
    if (media == nullptr || media->m_media == nullptr)
        return SIP_CALL_CHANNEL_TYPE_NONE;
    const char* proto = media->m_proto != nullptr ? media->m_proto : "";
    if (strcasecmp(media->m_media, "audio") == 0)
        return SIP_CALL_CHANNEL_TYPE_AUDIO;
    if (strcasecmp(media->m_media, "video") == 0)
    {
        const sdp_attribute_t* content = cu_media_attr(media, "content");
        return content != nullptr && content->a_att_value != nullptr && strcasecmp(content->a_att_value, "slides") == 0
                   ? SIP_CALL_CHANNEL_TYPE_EXTVIDEO
                   : SIP_CALL_CHANNEL_TYPE_VIDEO;
    }
    if (strcasecmp(media->m_media, "application") == 0 && strcasecmp(proto, "RTP/AVP") == 0)
        return SIP_CALL_CHANNEL_TYPE_H224;
    if (strcasestr(proto, "bfcp") != nullptr)
        return SIP_CALL_CHANNEL_TYPE_BFCP;
    return SIP_CALL_CHANNEL_TYPE_NONE;
}

int cu_channel_type_to_port_idx(int type)
{
    switch (type)
    {
    case SIP_CALL_CHANNEL_TYPE_AUDIO:
        return LOCAL_AUDIO_PORT;
    case SIP_CALL_CHANNEL_TYPE_VIDEO:
        return LOCAL_VIDEO_PORT;
    case SIP_CALL_CHANNEL_TYPE_EXTVIDEO:
        return LOCAL_CONTENT_PORT;
    case SIP_CALL_CHANNEL_TYPE_BFCP:
        return LOCAL_BFCP_PORT;
    default:
        return -1;
    }
}

namespace
{
const char* const kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

sdp_attribute_t* findDirection(const osip_list_t* list, unsigned* index, unsigned* direction)
{
    auto* l = const_cast<osip_list_t*>(list);
    for (unsigned d = 0; d < 4; ++d)
        for (int i = 0; i < osip_list_size(l); ++i)
        {
            auto* attr = static_cast<sdp_attribute_t*>(osip_list_get(l, i));
            if (attr->a_att_field != nullptr && strcasecmp(attr->a_att_field, kDirections[d]) == 0)
            {
                if (index != nullptr)
                    *index = static_cast<unsigned>(i);
                if (direction != nullptr)
                    *direction = d;
                return attr;
            }
        }
    if (index != nullptr)
        *index = static_cast<unsigned>(-1);
    if (direction != nullptr)
        *direction = 0;
    return nullptr;
}
} // namespace

const char* cu_get_direction_string(int direction)
{
    return direction >= 0 && direction < 4 ? kDirections[direction] : "sendrecv";
}

sdp_attribute_t* cu_find_media_direction(const sdp_media_t* media, unsigned* index, unsigned* direction)
{
    if (media == nullptr)
    {
        if (direction != nullptr)
            *direction = 0;
        return nullptr;
    }
    return findDirection(&media->a_attributes, index, direction);
}

sdp_attribute_t* cu_sdp_find_attr_direction(const sdp_message_t* sdp, unsigned* direction)
{
    if (sdp == nullptr)
    {
        if (direction != nullptr)
            *direction = 0;
        return nullptr;
    }
    return findDirection(&sdp->a_attributes, nullptr, direction);
}
