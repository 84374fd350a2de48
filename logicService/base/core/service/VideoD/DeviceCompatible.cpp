#include "DeviceCompatible.h"

#include <strings.h>

#include <cstring>

#include "ZIZXmlFile.h"
#include "_chMisc.h"

CompatDeviceArg GetCompatDeviceArgFromFile(const chConstStringT<char>& file, bool sip, const char* userAgent)
{
    CompatDeviceArg arg;
    if (userAgent == nullptr)
        return arg;
    chXmlFile doc;
    if (!doc.LoadFromFile(file))
        return arg;
    const size_t uaLength = std::strlen(userAgent);
    chXmlElement list = doc.FindChildElement("deviceList");
    for (chXmlElement device = list.FindChildElement("device"); device.hasData();
         device = device.FindNextElement("device"))
    {
        const chReferenceStringT<char> name = device.GetAttributeValue("name", chConstStringT<char>());
        const size_t nameLength = static_cast<size_t>(name.length());
        if (nameLength == 0 || nameLength > uaLength || strncasecmp(userAgent, name.c_str(), nameLength) != 0)
            continue;
        arg.device_name = name;
        arg.audioByteOrder =
            device.GetOption(sip ? "sip_audio_byte_order" : "h323_audio_byte_order", chConstStringT<char>());
        arg.keyframe_content = device.GetOption("keyframe_content", chConstStringT<char>());
    }
    return arg;
}

CompatDeviceArg GetCompatDeviceArgByUserAgent(bool sip, const char* userAgent)
{
    chReferenceStringT<char> file = zizGetAppRootPath();
    file += "/phone/resource/deviceCompatible.xml";
    return GetCompatDeviceArgFromFile(file, sip, userAgent);
}
