// The read-only INI layer.
#include "ini_helper.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sip_cfg.h"

namespace
{
struct Row
{
    const char* path;
    const char* section;
    const char* key;
};

const Row kRows[INI_ROW_COUNT] = {
    {"/phone/version", "version", "FIRMWARE_VERSION"}, // 0
    {"/config/version.ini", "Version", "strHardware"}, // 1
    {"/config/user/voip/sipAccount0.cfg", "General", "UserAgent"}, // 2
    {"/config/user/user.ini", "Pickup", "Indication_BLFPickup"}, // 3
    {"/config/user/user.ini", "Pickup", "AllowBlfRing"}, // 4
    {"/config/user/user.ini", "Features", "bBroadsoftFeatureKeySync"}, // 5
    {"/config/user/user.ini", "Emergency", "strNumberList"}, // 6
    {"/config/user/user.ini", "Features", "AccessDomain"}, // 7
    {"/config/user/user.ini", "AlertInfo0", "Text"}, // 8
    {"/config/user/user.ini", "AlertInfo1", "Text"}, // 9
    {"/config/user/user.ini", "Features", "CallInviteFormatTel"}, // 10
    {"/config/system/system.ini", "System", "strSiteName"}, // 11
    {"/config/system/system.ini", "sipServerOptions", "nLogLevel"}, // 12
    {"/config/system/system.ini", "RTPPORT", "MaxRTPPort"}, // 13
    {"/config/system/system.ini", "RTPPORT", "MinRTPPort"}, // 14
    {"/config/system/system.ini", "SIPLimitPort", "MaxUDPPort"}, // 15
    {"/config/system/system.ini", "SIPLimitPort", "MinUDPPort"}, // 16
    {"/config/system/system.ini", "SIPLimitPort", "MaxTCPPort"}, // 17
    {"/config/system/system.ini", "SIPLimitPort", "MinTCPPort"}, // 18
    {"/config/system/system.ini", "ExternCapability", "FECCEnable"}, // 19
    {"/config/system/system.ini", "ExternCapability", "BFCPEnable"}, // 20
    {"/config/system/system.ini", "ExternCapability", "SigPassbackEnable"}, // 21
    {"/config/system/system.ini", "sipServerOptions", "LocalCodeclistReportAll"}, // 22
    {"/config/system/system.ini", "sipServerOptions", "ListeninPeerLocalip"}, // 23
    {"/config/system/system.ini", "sipServerOptions", "ExtvAddOnce"}, // 24
    {"/config/system/system.ini", "ExternCapability", "UserCapEnable"}, // 25
    {"/config/system/system.ini", "Network", "EnableSTUN"}, // 26
    {"/config/system/system.ini", "Network", "STUNServer"}, // 27
    {"/config/system/system.ini", "Network", "STUNPort"}, // 28
    {"/config/system/system.ini", "Network", "STUNKAInterval"}, // 29
    {"/config/system/system.ini", "Network", "StaticNAT"}, // 30
    {"/config/system/system.ini", "Network", "StaticNATAddr"}, // 31
    {"/config/system/system.ini", "Network", "StaticNatEffectType"}, // 32
    {"/config/system/system.ini", "Network", "StaticNATRTPAddr"}, // 33
    {"/config/system/system.ini", "sipServerOptions", "SipPort"}, // 34
    {"/config/system/system.ini", "sipServerOptions", "SipsPort"}, // 35
    {"/config/system/system.ini", "sipServerOptions", "BfcpPort"}, // 36
    {"/config/system/system.ini", "sipServerOptions", "MaxLine"}, // 37
    {"/config/system/system.ini", "sipServerOptions", "VoiceEncryptType"}, // 38
    {"/config/system/system.ini", "DNS", "DNSTimeout"}, // 39
    {"/config/system/system.ini", "DNS", "DNSTries"}, // 40
    {"/config/system/system.ini", "DNS", "DnsUsettl"}, // 41
    {"/config/system/system.ini", "REGSURGE", "UIThreadSyncTime"}, // 42
    {"/config/system/system.ini", "sipServerOptions", "BToEService"}, // 43
    {"/config/system/system.ini", "sipServerOptions", "BtoEPairingMode"}, // 44
    {"/config/system/system.ini", "sipServerOptions", "BToELineId"}, // 45
    {"/config/system/system.ini", "sipServerOptions", "BToEAsAudioDev"}, // 46
    {"/config/system/system.ini", "sipServerOptions", "BToESecurePin"}, // 47
    {"/config/system/system.ini", "sipServerOptions", "BToETransportSecure"}, // 48
    {"/config/system/system.ini", "sipServerOptions", "CallParkWithoutBLF"}, // 49
    {"/config/system/system.ini", "sipServerOptions", "bSubscribeIntercom"}, // 50
    {"/config/system/system.ini", "sipServerOptions", "ListenAdaptive"}, // 51
    {"/config/system/system.ini", "sipServerOptions", "iNotifyReboot"}, // 52
    {"/config/system/system.ini", "Network", "IPAddressMode"}, // 53
    {"/config/system/system.ini", "REGSURGE", "iSOLDelayToRun"}, // 54
    {"/config/system/system.ini", "REGSURGE", "RegSurgePrevention"}, // 55
    {"/config/system/system.ini", "https", "CNValidation"}, // 56
    {"/config/system/system.ini", "https", "TrustCertificates"}, // 57
    {"/config/system/system.ini", "https", "CaCert"}, // 58
    {"/config/system/system.ini", "https", "DevCert"}, // 59
    {"/config/system/system.ini", "sipServerOptions", "CallSessTimerUpdateFailHangup"}, // 60
    {"/config/system/system.ini", "sipServerOptions", "SIPTrustCtrl"}, // 61
    {"/config/system/system.ini", "sipServerOptions", "default_t1"}, // 62
    {"/config/system/system.ini", "sipServerOptions", "default_t2"}, // 63
    {"/config/system/system.ini", "sipServerOptions", "default_t4"}, // 64
    {"/config/system/system.ini", "sipServerOptions", "LimitServerName"}, // 65
    {"/config/system/system.ini", "sipServerOptions", "LimitServerReason"}, // 66
    {"/config/system/system.ini", "sipServerOptions", "bUse23AsPound"}, // 67
    {"/config/system/system.ini", "Profile", "VAD"}, // 68
    {"/config/system/system.ini", "sipServerOptions", "DispInCallToInfo"}, // 69
    {"/config/system/system.ini", "sipServerOptions", "bRFC2543Hold"}, // 70
    {"/config/system/system.ini", "sipServerOptions", "TlsPortRandom"}, // 71
    {"/config/system/system.ini", "sipServerOptions", "TcpPortRandom"}, // 72
    {"/config/system/system.ini", "QoS", "nSIPQoS"}, // 73
    {"/config/system/system.ini", "QoS", "nRTPQoS"}, // 74
    {"/config/system/system.ini", "sipServerOptions", "SendResponseByRequest"}, // 75
    {"/config/system/system.ini", "sipServerOptions", "bUseOutBoundInDialog"}, // 76
    {"/config/system/system.ini", "sipServerOptions", "SIPAllow"}, // 77
    {"/config/system/system.ini", "sipServerOptions", "SIPAllowEvent"}, // 78
    {"/config/system/system.ini", "sipServerOptions", "AllowDefaultLine"}, // 79
    {"/config/user/user.ini", "Features", "bEnableCstaControl"}, // 80
    {"/config/user/user.ini", "Features", "bEnableDirectIP"}, // 81
    {"/config/system/system.ini", "sipServerOptions", "ReferByHeaderAutoBuild"}, // 82
    {"/phone/factory/system/system.ini", "sipServerOptions", "srtp_forbid"}, // 83
    {"/config/system/system.ini", "sipServerOptions", "CharacterEscape"}, // 84
    {"/config/user/user.ini", "Language", "ActiveWebLanguage"}, // 85
    {"/config/system/system.ini", "sipServerOptions", "SubAfterTerminateNotify"}, // 86
    {"/config/system/system.ini", "sipServerOptions", "ConfSendAllRefer"}, // 87
    {"/config/system/system.ini", "PhoneSetting", "MaxCalloutBRate"}, // 88
    {"/config/system/system.ini", "PhoneSetting", "MaxCallinBRate"}, // 89
    {"/config/system/system.ini", "sipServerOptions", "CallReleaseTimeOut"}, // 90
    {"/config/system/system.ini", "sipServerOptions", "LDAPGetRootCA"}, // 91
    {"/config/system/system.ini", "sipServerOptions", "UseDHCPOption120"}, // 92
    {"/config/system/system.ini", "sipServerOptions", "UseAutoDiscover"}, // 93
    {"/config/system/system.ini", "sipServerOptions", "EnableLyncAutomation"}, // 94
    {"/config/system/system.ini", "sipServerOptions", "EnableIceLog"}, // 95
    {"/config/system/system.ini", "sipServerOptions", "EnableVideoHold"}, // 96
    {"/config/system/system.ini", "Network", "DynamicNatAddr"}, // 97
    {"/config/user/user.ini", "Features", "FortinetDnd"}, // 98
    {"/config/system/system.ini", "sipServerOptions", "TransferSwitchMedia"}, // 99
    {"/config/system/system.ini", "sipServerOptions", "NegSuccessType"}, // 100
    {"/config/system/system.ini", "sipServerOptions", "SSLCipherList"}, // 101
    {"/config/system/system.ini", "sipServerOptions", "LoopbackType"}, // 102
    {"/config/system/system.ini", "sipServerOptions", "LoopbackMode"}, // 103
    {"/config/system/system.ini", "sipServerOptions", "PktLoopbackMode"}, // 104
    {"/config/system/system.ini", "sipServerOptions", "PktEncapDynamicPayload"}, // 105
    {"/config/system/system.ini", "sipServerOptions", "PktDirectDynamicPayload"}, // 106
    {"/config/system/system.ini", "sipServerOptions", "EnableReliableProtocolTimerAE"}, // 107
    {"/config/user/user.ini", "Transfer", "bHangUpAfterSuccessTrans"}, // 108
    {"/config/system/system.ini", "sipServerOptions", "CallerAckDelay"}, // 109
    {"/config/system/system.ini", "sipServerOptions", "SendKeepaliveBySocket"}, // 110
    {"/config/system/system.ini", "sipServerOptions", "RedundancyHangupCall"}, // 111
    {"/config/system/system.ini", "sipServerOptions", "Establish200OK"}, // 112
    {"/config/system/system.ini", "sipServerOptions", "SwitchServerOn503Respons"}, // 113
    {"/config/system/system.ini", "sipServerOptions", "SubRefreshRandom"}, // 114
    {"/config/system/system.ini", "sipServerOptions", "LyncCheckSN"}, // 115
    {"/config/system/system.ini", "sipServerOptions", "DefaultUsername"}, // 116
    {"/config/system/system.ini", "sipServerOptions", "TcpKeepaliveSendByProtocol"}, // 117
    {"/config/system/system.ini", "sipServerOptions", "TcpKeepaliveIdleTransmitInterval"}, // 118
    {"/config/system/system.ini", "sipServerOptions", "TcpKeepaliveNoResponseTransmitInterval"}, // 119
    {"/config/system/system.ini", "sipServerOptions", "TcpKeepaliveRetryCount"}, // 120
    {"/config/system/system.ini", "sipServerOptions", "RequestUriWithTransport"}, // 121
    {"/config/system/system.ini", "sipServerOptions", "AckUseLastVia"}, // 122
    {"/config/system/system.ini", "sipServerOptions", "IPCallWithUserName"}, // 123
    {"/config/system/system.ini", "General", "UserAgent"}, // 124
    {"/config/system/system.ini", "sipServerOptions", "SDPEarlyAnswerOrOffer"}, // 125
    {"/config/system/system.ini", "DNS", "DNSUseExpiredCache"}, // 126
    {"/config/system/system.ini", "DNS", "DNSExpiredCacheTTL"}, // 127
    {"/config/system/system.ini", "sipServerOptions", "TlsUseDefaultPort"}, // 128
    {"/config/system/system.ini", "Diag", "bReportDiag"}, // 129
    {"/config/system/system.ini", "sipServerOptions", "SkipRedundantFailoverAddr"}, // 130
    {"/config/system/system.ini", "sipServerOptions", "SwitchServerOn500Respons"}, // 131
    {"/config/user/user.ini", "Genband", "PabBookEnable"}, // 132
    {"/config/user/user.ini", "Genband", "SoupUser"}, // 133
    {"/config/system/system.ini", "sipServerOptions", "ContactExtParam"}, // 134
    {"/config/system/system.ini", "sipServerOptions", "CallFailUseReason"}, // 135
    {"/config/system/system.ini", "sipServerOptions", "SkipFtpmapParamCheck"}, // 136
    {"/config/system/system.ini", "sipServerOptions", "DtmfWith3GPP"}, // 137
    {"/config/system/system.ini", "sipServerOptions", "ReSubscribeWith403Response"}, // 138
    {"/config/system/system.ini", "https", "DefaultSSLMethod"}, // 139
    {"/config/system/system.ini", "DNS", "AutoRefresh"}, // 140
    {"/config/system/system.ini", "sipServerOptions", "DisplayFromAnonymous"}, // 141
    {"/config/system/system.ini", "sipServerOptions", "RegContactExtParam"}, // 142
    {"/config/system/system.ini", "sipServerOptions", "NaptrIgnorePort"}, // 143
    {"/config/system/system.ini", "sipServerOptions", "ThirdPartRequestUseOutbound"}, // 144
    {"/config/system/system.ini", "sipServerOptions", "LyncSupportAuthMethod"}, // 145
    {"/config/system/system.ini", "sipServerOptions", "LyncDevicePairingUrl"}, // 146
    {"/config/user/user.ini", "Features", "MusicOnHold"}, // 147
    {"/config/system/system.ini", "sipServerOptions", "PcomEmergencyCall"}, // 148
    {"/config/system/system.ini", "sipServerOptions", "DefaultRtcpFb"}, // 149
    {"/config/system/system.ini", "sipServerOptions", "Reinvite200OKSendDelay"}, // 150
    {"/config/system/system.ini", "sipServerOptions", "CreateAuthinfoWithEmptyPasswd"}, // 151
    {"/config/system/system.ini", "sipServerOptions", "TlsServerUseFactoryCert"}, // 152
    {"/config/system/system.ini", "sipServerOptions", "srtp_mki_enable"}, // 153
    {"/config/system/system.ini", "DNS", "DnsTransportType"}, // 154
    {"/config/system/system.ini", "sipServerOptions", "ViaUseAlias"}, // 155
    {"/config/system/system.ini", "sipServerOptions", "UsePvalue"}, // 156
    {"/config/system/system.ini", "sipServerOptions", "UriSrcForCodePickup"}, // 157
    {"/config/system/system.ini", "sipServerOptions", "UseCompleteUriForRetrive"}, // 158
    {"/config/system/system.ini", "sipServerOptions", "RequestValidationSourceList"}, // 159
    {"/config/system/system.ini", "sipServerOptions", "RequestValidationDigestList"}, // 160
    {"/config/system/system.ini", "sipServerOptions", "RequestValidationDigestRealm"}, // 161
    {"/config/system/system.ini", "sipServerOptions", "RequestValidationEvent"}, // 162
    {"/config/system/system.ini", "sipServerOptions", "CidSourcePreference"}, // 163
    {"/config/system/system.ini", "Network", "EnableICE"}, // 164
    {"/config/system/system.ini", "Network", "EnableTURN"}, // 165
    {"/config/system/system.ini", "Network", "EnableTURNTCP"}, // 166
    {"/config/system/system.ini", "Network", "TURNServer"}, // 167
    {"/config/system/system.ini", "Network", "TURNUsername"}, // 168
    {"/config/system/system.ini", "Network", "TURNPassword"}, // 169
    {"/config/system/system.ini", "Network", "TURNPort"}, // 170
    {"/config/system/system.ini", "Network", "TURNTCPPort"}, // 171
    {"/config/system/system.ini", "sipServerOptions", "MacInUserAgent"}, // 172
};

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads the next line piece (at most INI_LINE_MAX characters, with its "\n"
// when it fits); false at the end of the file.
bool nextLine(FILE* file, char (&line)[INI_LINE_MAX + 1])
{
    return fgets(line, sizeof(line), file) != nullptr;
}

bool spanEquals(const char* line, int first, int last, const char* wanted)
{
    const size_t n = static_cast<size_t>(last - first + 1);
    return strlen(wanted) == n && strncasecmp(line + first, wanted, n) == 0;
}

int lookup(FILE* file, const char* section, const char* key, char* buffer, int size)
{
    const long at = peek_ini_section_offset(file, section);
    if (at < 0)
        return -1;
    return fetch_ini_value(file, at, key, buffer, size);
}

bool rowValid(int row)
{
    return row >= 0 && row < INI_ROW_COUNT;
}

// The row's file, resolved, with the suffix; false when it does not fit.
bool rowPath(int row, const char* suffix, char (&path)[512])
{
    char joined[256];
    snprintf(joined, sizeof(joined), "%s%s", kRows[row].path, suffix != nullptr ? suffix : "");
    return ini_resolve_path(joined, path, sizeof(path)) == 0;
}
} // namespace

extern "C" {

const char* ini_row_path(int row)
{
    return rowValid(row) ? kRows[row].path : nullptr;
}

const char* ini_row_section(int row)
{
    return rowValid(row) ? kRows[row].section : nullptr;
}

const char* ini_row_key(int row)
{
    return rowValid(row) ? kRows[row].key : nullptr;
}

int ini_resolve_path(const char* anchored, char* out, int size)
{
    if (anchored == nullptr || out == nullptr || size <= 0)
        return -1;
    int n;
    if (strncmp(anchored, "/config/", 8) == 0)
        n = snprintf(out, static_cast<size_t>(size), "%s/%s", sip_cfg_config_dir(), anchored + 8);
    else if (strncmp(anchored, "/tmp/", 5) == 0)
        n = snprintf(out, static_cast<size_t>(size), "%s/%s", sip_cfg_runtime_dir(), anchored + 5);
    else if (anchored[0] == '/')
        n = snprintf(out, static_cast<size_t>(size), "%s%s", sip_cfg_config_dir(), anchored);
    else
        return -1;
    // A name that climbs out of the folder is refused.
    if (n < 0 || n >= size || strstr(out, "/../") != nullptr)
        return -1;
    return 0;
}

int ini_text_to_int(const char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    long long v = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text)
        if (v <= 2147483648LL)
            v = v * 10 + (*text - '0');
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        v = 2147483647LL;
    if (v < -2147483647LL - 1)
        v = -2147483647LL - 1;
    return static_cast<int>(v);
}

void parse_ini_line(const char* line, ini_parsed_line* parsed)
{
    if (parsed == nullptr)
        return;
    *parsed = ini_parsed_line{};
    if (line == nullptr)
        return;
    const int length = static_cast<int>(strnlen(line, INI_LINE_MAX));
    int i = 0;
    while (i < length && isWhite(line[i]))
        ++i;
    if (i >= length)
        return;
    if (line[i] == '#' || line[i] == ';')
    {
        parsed->kind = INI_LINE_COMMENT;
        return;
    }
    if (line[i] == '[')
    {
        const char* close = static_cast<const char*>(memchr(line + i, ']', static_cast<size_t>(length - i)));
        if (close == nullptr)
            return;
        int first = i + 1;
        int last = static_cast<int>(close - line) - 1;
        while (first <= last && isWhite(line[first]))
            ++first;
        while (last >= first && isWhite(line[last]))
            --last;
        parsed->kind = INI_LINE_SECTION;
        parsed->name_first = first;
        parsed->name_last = last;
        return;
    }
    const char* eq = static_cast<const char*>(memchr(line + i, '=', static_cast<size_t>(length - i)));
    const char* end = static_cast<const char*>(memchr(line + i, '\n', static_cast<size_t>(length - i)));
    if (eq == nullptr || end == nullptr || end < eq)
        return;
    int keyLast = static_cast<int>(eq - line) - 1;
    while (keyLast >= i && isWhite(line[keyLast]))
        --keyLast;
    int valueFirst = static_cast<int>(eq - line) + 1;
    int valueLast = static_cast<int>(end - line) - 1;
    while (valueFirst <= valueLast && isWhite(line[valueFirst]))
        ++valueFirst;
    while (valueLast >= valueFirst && isWhite(line[valueLast]))
        --valueLast;
    if (keyLast < i || valueFirst > valueLast)
        return;
    parsed->kind = INI_LINE_KEY;
    parsed->name_first = i;
    parsed->name_last = keyLast;
    parsed->value_first = valueFirst;
    parsed->value_last = valueLast;
}

int ini_helper_init(void)
{
    return 0;
}

int ini_helper_exit(void)
{
    return 0;
}

FILE* ini_file_open(const char* path)
{
    return path != nullptr ? fopen(path, "rbe") : nullptr;
}

int ini_file_close(FILE* file)
{
    return file != nullptr ? fclose(file) : 0;
}

FILE* ini_helper_file_open(const char* path)
{
    return ini_file_open(path);
}

int ini_helper_file_close(FILE* file)
{
    return ini_file_close(file);
}

long peek_ini_section_offset(FILE* file, const char* section)
{
    if (file == nullptr || section == nullptr || fseek(file, 0, SEEK_SET) != 0)
        return -1;
    char line[INI_LINE_MAX + 1];
    ini_parsed_line parsed;
    while (nextLine(file, line))
    {
        parse_ini_line(line, &parsed);
        if (parsed.kind == INI_LINE_SECTION && spanEquals(line, parsed.name_first, parsed.name_last, section))
            return ftell(file);
    }
    return -1;
}

int fetch_ini_value(FILE* file, long position, const char* key, char* buffer, int size)
{
    if (file == nullptr || key == nullptr || buffer == nullptr || size <= 0 || position < 0 ||
        fseek(file, position, SEEK_SET) != 0)
        return -2;
    char line[INI_LINE_MAX + 1];
    ini_parsed_line parsed;
    while (nextLine(file, line))
    {
        parse_ini_line(line, &parsed);
        if (parsed.kind == INI_LINE_SECTION)
            return -2;
        if (parsed.kind != INI_LINE_KEY || !spanEquals(line, parsed.name_first, parsed.name_last, key))
            continue;
        memset(buffer, 0, static_cast<size_t>(size));
        const int n = parsed.value_last - parsed.value_first + 1;
        memcpy(buffer, line + parsed.value_first, static_cast<size_t>(n < size - 1 ? n : size - 1));
        return 0;
    }
    return -2;
}

int ini_file_read(FILE* file, const char* section, const char* key, char* buffer, int size)
{
    if (file == nullptr || section == nullptr || key == nullptr || buffer == nullptr || size <= 0)
        return -1;
    return lookup(file, section, key, buffer, size);
}

int read_ini_file(const char* path, const char* section, const char* key, char* buffer, int size)
{
    if (path == nullptr || section == nullptr || key == nullptr || buffer == nullptr || size <= 0)
        return -1;
    FILE* file = ini_file_open(path);
    if (file == nullptr)
        return -1;
    const int result = lookup(file, section, key, buffer, size);
    ini_file_close(file);
    return result;
}

int ini_file_write(void)
{
    return -1;
}

int write_ini_file(void)
{
    return -1;
}

int ini_helper_set_string(const char*, const char*, const char*, const char*)
{
    return -1;
}

int ini_helper_file_get_string2(FILE* file, const char* section, const char* key, char* buffer, int size,
                                const char* def)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    const int result = ini_file_read(file, section, key, buffer, size);
    if (result < 0)
        snprintf(buffer, static_cast<size_t>(size), "%s", def != nullptr ? def : "");
    return result;
}

int ini_helper_file_get_int2(FILE* file, const char* section, const char* key, int* out, int def)
{
    char text[256];
    const int value = ini_file_read(file, section, key, text, sizeof(text)) == 0 ? ini_text_to_int(text) : def;
    if (out != nullptr)
        *out = value;
    return value;
}

int ini_helper_get_string(int row, const char* suffix, char* buffer, int size, const char* def)
{
    if (!rowValid(row) || buffer == nullptr || size <= 0)
        return -1;
    char path[512];
    const int result = rowPath(row, suffix, path)
                           ? read_ini_file(path, kRows[row].section, kRows[row].key, buffer, size)
                           : -1;
    if (result < 0)
        snprintf(buffer, static_cast<size_t>(size), "%s", def != nullptr ? def : "");
    return result;
}

int ini_helper_get_int(int row, const char* suffix, int* out, int def)
{
    return ini_get_int(nullptr, row, suffix, out, def);
}

int ini_get_int(FILE* file, int row, const char* suffix, int* out, int def)
{
    if (!rowValid(row))
        return -1;
    char text[256];
    int result;
    if (file != nullptr)
        result = ini_file_read(file, kRows[row].section, kRows[row].key, text, sizeof(text));
    else
    {
        char path[512];
        result = rowPath(row, suffix, path) ? read_ini_file(path, kRows[row].section, kRows[row].key, text,
                                                            sizeof(text))
                                            : -1;
    }
    const int value = result == 0 ? ini_text_to_int(text) : def;
    if (out != nullptr)
        *out = value;
    return value;
}

int ini_helper_file_get_string(FILE* file, int row, const char* suffix, char* buffer, int size, const char* def)
{
    if (file == nullptr)
        return ini_helper_get_string(row, suffix, buffer, size, def);
    if (!rowValid(row))
        return -1;
    return ini_helper_file_get_string2(file, kRows[row].section, kRows[row].key, buffer, size, def);
}

int ini_helper_file_get_int(FILE* file, int row, const char* suffix, int* out, int def)
{
    return ini_get_int(file, row, suffix, out, def);
}

} // extern "C"
