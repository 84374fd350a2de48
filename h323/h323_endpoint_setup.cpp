// The endpoint (h323_endpoint.h): its set-up, gatekeeper registration and
// the hooks the stack calls.
#include "h323_endpoint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfgInterface.h"
#include "h323_endpoint_internal.h"
#include "h323_log.h"

using h323::H323Connection;
using h323::IpPort;
using h323service::CopyText;
using h323service::IpText;
using h323service::ParseIpv4;
using h323service::ResolveHostPort;

// ---------------------------------------------------------------- set-up

void H323EndPointUA::ApplyCallOptions(h323::H323EndPoint& endpoint) const
{
    endpoint.DisableFastStart(disableFastStart_);
    endpoint.DisableH245Tunnelling(disableTunnelling_);
    endpoint.SetRtpIpPorts(static_cast<uint16_t>(rtpMin_), static_cast<uint16_t>(rtpMax_));
    endpoint.SetReceiveTcsOptimisation(recvTcsOptimize_ != 0);
    endpoint.SetH239ReleaseType(h239ReleaseType_);
    endpoint.SetContentCloseType(extVideoCloseType_);
    endpoint.SetH46018Enabled(h460_);
    endpoint.SetH235MediaEncryption(srtpType_ != 0 ? h323::MediaEncryptionMode::Request
                                                   : h323::MediaEncryptionMode::Off);
}

bool H323EndPointUA::OpenListeners(const IpPort& binding)
{
    auto endpoint = std::make_unique<Signalling>(*this);
    endpoint->SetTcpPortRange(static_cast<uint16_t>(tcpMin_), static_cast<uint16_t>(tcpMax_));
    endpoint->SetTcpTypeOfService(tos_);
    endpoint->SetInitialBandwidth(initialBandwidth_);
    ApplyCallOptions(*endpoint);
    // A caller that sends nothing after its SETUP never rings: it is released after
    // this time, and for the block time its address keeps one such call at a time
    // (milliseconds).
    int silentMs = static_cast<int>(endpoint->GetNoProgressTimeout());
    int blockMs = static_cast<int>(endpoint->GetSilentCallerBlock());
    cfg_get_int(nullptr, "h323.silent_call.timeout_ms", &silentMs, silentMs);
    cfg_get_int(nullptr, "h323.silent_call.block_ms", &blockMs, blockMs);
    endpoint->SetNoProgressTimeout(static_cast<unsigned>(std::clamp(silentMs, 0, 60000)));
    endpoint->SetSilentCallerBlock(static_cast<unsigned>(std::clamp(blockMs, 0, 24 * 3600 * 1000)));
    if (!endpoint->StartListener(binding))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Could not open H.323 listener port on IPV4\n");
        return false;
    }
    signalling_ = std::move(endpoint);
    return true;
}

bool H323EndPointUA::Initialse()
{
    if (initialised_)
        return true;
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 Version:%s\n", "8.0.1.50");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Local username: %s \n", localUserName_.c_str());
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Auto answer is %s \n",
             autoAnswer_ ? "TRUE" : "FALSE");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]FastConnect is %sabled\n",
             disableFastStart_ ? "Dis" : "En");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H245Tunnelling is %sabled \n",
             disableTunnelling_ ? "Dis" : "En");
    if (listenPort_.empty())
        listenPort_ = "1720";
    const int port = atoi(listenPort_.c_str());
    IpPort binding{};
    if (!ParseIpv4(iface_, binding.ip))
        memset(binding.ip, 0, 4);
    binding.port = static_cast<uint16_t>(port > 0 && port < 65536 ? port : 1720);
    if (!lineEnabled_)
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]H323 initialse warning, line disable!\n");
    else if (!signalling_ && !OpenListeners(binding))
        return false;
    initialised_ = true;
    return true;
}

void H323EndPointUA::Destory()
{
    if (signalling_)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 destory remove ipv4 listener!\n");
        signalling_.reset();
    }
    if (diagnose_)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 destory remove dnose listener!\n");
        diagnose_.reset();
    }
    diagnosePort_ = 0;
    initialised_ = false;
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 EndPoint has destory!\n");
}

void H323EndPointUA::SetNetWork(const h323_network_t* block)
{
    if (block == nullptr)
        return;
    network_ = *block;
    const std::string a4 = IpText(block->ip4);
    if (network_.status >= 1 && (a4 == "0.0.0.0" || a4 == "255.255.255.255" || a4 == "127.0.0.1"))
        network_.status = 0;
}

void H323EndPointUA::SetLineFeature(bool enable)
{
    int port = atoi(listenPort_.c_str());
    if (port <= 0 || port > 65535)
        port = 1720;
    if (enable)
    {
        IpPort binding{};
        ParseIpv4(iface_, binding.ip);
        binding.port = static_cast<uint16_t>(port);
        if (!signalling_ && !OpenListeners(binding))
            return;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 Enable Line Succ!\n");
        lineEnabled_ = true;
        return;
    }
    if (signalling_)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 line disable remove ipv4 listener!\n");
        signalling_.reset();
    }
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 Disable Line Succ!\n");
    lineEnabled_ = false;
}

void H323EndPointUA::SetDiagnoseProcess(int enable, int port)
{
    if (port <= 0)
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Set diagnose port:%d err\n", port);
    if (enable)
    {
        if (diagnose_ && diagnosePort_ == port)
            return;
        diagnose_.reset();
        // The diagnose listener answers on loopback unless an interface is
        // configured (option 4): it is no second door to the terminal.
        IpPort binding{{127, 0, 0, 1}, static_cast<uint16_t>(port)};
        if (!iface_.empty())
            ParseIpv4(iface_, binding.ip);
        auto endpoint = std::make_unique<Signalling>(*this);
        ApplyCallOptions(*endpoint);
        int reported = 0;
        if (port > 0 && port < 65536 && endpoint->StartListener(binding))
        {
            diagnose_ = std::move(endpoint);
            diagnosePort_ = port;
            reported = port;
            h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 set diagnose listen port:%d\n", port);
        }
        else
        {
            diagnosePort_ = 0;
            h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Set diagnose port:%d, binding err!\n",
                     port);
        }
        Raise(H323EventDiagnoseListenPort, 0, &reported);
    }
    else if (diagnose_)
    {
        diagnose_.reset();
        diagnosePort_ = 0;
        int zero = 0;
        Raise(H323EventDiagnoseListenPort, 0, &zero);
    }
}

IpPort H323EndPointUA::DiagnoseAddress() const
{
    return diagnose_ ? diagnose_->GetListenerAddress() : IpPort{};
}

// ---------------------------------------------------------------- registration

IpPort H323EndPointUA::RasBinding() const
{
    IpPort binding{};
    if (network_.status >= 1)
        memcpy(binding.ip, network_.is4vpn ? network_.vpn4 : network_.ip4, 4);
    return binding;
}

void H323EndPointUA::RegisterGk(const _H323LineCfg* lineIn, int server)
{
    if (lineIn == nullptr)
        return;
    _H323LineCfg line = *lineIn;
    // The copy's password is wiped on every way out.
    struct Wipe
    {
        _H323LineCfg& l;
        ~Wipe() { explicit_bzero(l.gk_password, sizeof(l.gk_password)); }
    } wipe{line};
    if (line.gk_auth == 0)
    {
        memset(line.gk_username, 0, sizeof(line.gk_username));
        memset(line.gk_password, 0, sizeof(line.gk_password));
    }
    gkUser_ = line.gk_username;
    gkPassword_ = line.gk_password;
    if (server == 0)
    {
        currentGk_ = line.gk_server;
        currentGkPort_ = line.gk_port;
    }
    else if (!currentGk_.empty() && currentGk_ != line.gk_backup_server)
    {
        currentGk_ = line.gk_backup_server;
        currentGkPort_ = line.gk_backup_port;
    }
    RemoveGatekeeper();
    if (line.gk_mode == 0 || (line.gk_mode == 2 && currentGk_.empty()))
    {
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323]H323 RegisterGk: Gk config disable, GkType=%d Server=%s\n", line.gk_mode,
                 currentGk_.empty() ? "NULL" : currentGk_.c_str());
        ReportRegistration(7);
        return;
    }
    if (line.extension[0] == 0)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 RegisterGk: Gk user name null\n");
        ReportRegistration(3);
        return;
    }
    IpPort gkAddress{};
    bool ok =
        (line.gk_mode == 1 || line.gk_mode == 2) && ResolveHostPort(currentGk_, currentGkPort_, gkAddress);
    std::shared_ptr<h323::H323Gatekeeper> gk;
    if (ok)
    {
        h323::H323Gatekeeper::Options options;
        options.localRas = RasBinding();
        options.localRas.port = 0;
        // The RAS socket within the UDP range of the options (option 13).
        if (udpMin_ > 0 && udpMax_ >= udpMin_ && udpMax_ < 65536)
        {
            options.rasPortBase = static_cast<uint16_t>(udpMin_);
            options.rasPortMax = static_cast<uint16_t>(udpMax_);
        }
        IpPort signal = ListenerAddress();
        if (network_.status >= 1)
            memcpy(signal.ip, options.localRas.ip, 4);
        else if (signal.ip[0] == 0 && signal.ip[1] == 0 && signal.ip[2] == 0 && signal.ip[3] == 0)
        {
            // An any-address listener announces the address the RAS socket
            // would use towards the gatekeeper: loopback for a local one.
            if (gkAddress.ip[0] == 127)
                ParseIpv4("127.0.0.1", signal.ip);
        }
        options.callSignalAddress = signal;
        if (!localUserName_.empty())
            options.aliases.push_back(localUserName_);
        if (!aliases_.empty() && aliases_ != localUserName_)
            options.aliases.push_back(aliases_);
        options.h46018Enabled = h460_;
        // H.235 authentication (empty when the line's gk_auth is off).
        options.authUser = gkUser_;
        options.authPassword = gkPassword_;
        gk = std::make_shared<h323::H323Gatekeeper>(*this, options);
        ok = gk->IsOpen();
    }
    // Why it failed, for the user: no answer, a rejection (of our
    // credentials, or another), or a name that resolved to nothing.
    int failure = ok                                                                ? H323_REG_FAIL_NONE
                  : (line.gk_mode == 1 || line.gk_mode == 2) && !currentGk_.empty() ? H323_REG_FAIL_DNS
                                                                                    : H323_REG_FAIL_REFUSED;
    if (ok)
    {
        const bool found = gk->StartDiscovery(gkAddress);
        found ? OnGatekeeperConfirm() : OnGatekeeperReject();
        if (found)
            gk->RegistrationRequest() ? OnRegistrationConfirm() : OnRegistrationReject();
        ok = gk->IsRegistered();
        if (!ok)
        {
            const std::string rejected = gk->GetLastRejectReason();
            failure = rejected.empty()               ? H323_REG_FAIL_NO_RESPONSE
                      : rejected == "securityDenial" ? H323_REG_FAIL_AUTH
                                                     : H323_REG_FAIL_REFUSED;
        }
    }
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 RegisterGk has done, %s and ret = %d!\n",
             ok ? "successed" : "failed", ok ? 1 : 0);
    const int value = gk ? (gk->IsRegistered() ? 0 : 9) : 7;
    {
        std::lock_guard<std::mutex> guard(gkLock_);
        gatekeeper_ = std::move(gk);
    }
    ReportRegistration(value, ok ? H323_REG_FAIL_NONE : failure);
}

void H323EndPointUA::RemoveGatekeeper()
{
    std::shared_ptr<h323::H323Gatekeeper> gone;
    {
        std::lock_guard<std::mutex> guard(gkLock_);
        gone = std::move(gatekeeper_);
    }
}

void H323EndPointUA::UnRegisterGk()
{
    currentGk_ = "0";
    std::shared_ptr<h323::H323Gatekeeper> gk;
    {
        std::lock_guard<std::mutex> guard(gkLock_);
        if (!gatekeeper_ || !gatekeeper_->IsRegistered())
        {
            h323_log(H323_LOG_H323, h323_log_level::info, "[H323]do unreg error, return!\n");
            ReportRegistration(1);
            return;
        }
        gk = std::move(gatekeeper_);
    }
    gk->UnregistrationRequest(0);
    const bool denied = gk->GetLastRejectReason() == "securityDenial";
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 UnRegisterGk has done, response=%d\n",
             denied ? 6 : 0);
    gk.reset();
    ReportRegistration(denied ? 6 : 1);
}

bool H323EndPointUA::IsRegistered() const
{
    std::lock_guard<std::mutex> guard(gkLock_);
    return gatekeeper_ && gatekeeper_->IsRegistered();
}

int H323EndPointUA::GetRegisterStatus() const
{
    std::lock_guard<std::mutex> guard(gkLock_);
    return !gatekeeper_ || gatekeeper_->IsRegistered() ? 0 : 3;
}

void H323EndPointUA::ReportRegistration(int value, int failure)
{
    const H323RegisterReport report{value, failure};
    Raise(H323EventRegister, 0, &report);
}

void H323EndPointUA::OnGatekeeperConfirm()
{
    ReportRegistration(0x8002);
}

void H323EndPointUA::OnGatekeeperReject()
{
    ReportRegistration(0x8003);
}

void H323EndPointUA::OnRegistrationConfirm()
{
    ReportRegistration(0x8004);
}

void H323EndPointUA::OnRegistrationReject()
{
    ReportRegistration(0x8005);
}

void H323EndPointUA::OnUnRegisterRequest()
{
    ReportRegistration(2); // UnregisteredByGatekeeper
}

void H323EndPointUA::OnRegisterTTLFail()
{
    ReportRegistration(3); // GatekeeperLostRegistration
}

// ---------------------------------------------------------------- hooks

void H323EndPointUA::OnRemoteCallHold()
{
    // The stack's hook names no call: with one call in progress the event
    // carries that call's id, otherwise 0.
    int call = 0;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (calls_.size() == 1)
            call = calls_.begin()->first;
    }
    Raise(H323EventRemoteHold, call, nullptr);
}

void H323EndPointUA::OnRemoteCallResume()
{
    int call = 0;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (calls_.size() == 1)
            call = calls_.begin()->first;
    }
    Raise(H323EventRemoteResume, call, nullptr);
}

void H323EndPointUA::TranslateTCPAddress(h323::IpAddress& local, const h323::IpAddress&)
{
    uint8_t ip[4];
    if (staticNatMode_ != 0 && !staticNatAddr_.empty() && ParseIpv4(staticNatAddr_, ip))
        local = h323::IpAddress::V4(ip[0], ip[1], ip[2], ip[3]);
}

bool H323EndPointUA::TranslateRTPAddress(h323::IpAddress& local, const h323::IpAddress&)
{
    uint8_t ip[4];
    if (forcedRtpAddr_.empty() || !ParseIpv4(forcedRtpAddr_, ip))
        return false;
    local = h323::IpAddress::V4(ip[0], ip[1], ip[2], ip[3]);
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]TranslateRTP Address : %s\n",
             forcedRtpAddr_.c_str());
    return true;
}

void H323EndPointUA::GetPhoneCfg(int kind, void* out)
{
    int value = 0;
    switch (kind)
    {
    case h323::kPhoneCfgH225KeepAliveMode:
        value = phone_.h225_keepalive_mode;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:h225_keeplive_mode:%d\n", value);
        break;
    case h323::kPhoneCfgH245KeepAliveMode:
        value = phone_.h245_keepalive_mode;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:h245_keeplive_mode:%d\n", value);
        break;
    case h323::kPhoneCfgH224KeepAliveMode:
        value = phone_.h224_keepalive_mode;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:h224_keeplive_mode:%d\n", value);
        break;
    case h323::kPhoneCfgKeepAliveInterval:
        value = phone_.keepalive_interval;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:keeplive_interval:%d\n", value);
        break;
    default:
        return;
    }
    if (out != nullptr)
        memcpy(out, &value, sizeof(value));
}

H323DiagnoseReport H323ParseDiagnoseInfo(const std::string& text, const std::string& application,
                                         const std::string& localIp, uint16_t localPort, int staticNatMode,
                                         const std::string& staticNatAddr, int natEffectType)
{
    H323DiagnoseReport report;
    char type[32] = {};
    H323GetParamFromStr(text.c_str(), "TYPE", type, sizeof(type));
    if (application.find("38/2") == std::string::npos)
        return report;
    auto value = [&text](const char* name, size_t size) {
        std::vector<char> out(size + 1, 0);
        H323GetParamFromStr(text.c_str(), name, out.data(), out.size());
        return std::string(out.data());
    };
    auto port = [&value](const char* name) { return static_cast<uint16_t>(atoi(value(name, 15).c_str())); };
    const std::string t = type;
    if (t == "AUDIO" || t == "VIDEO")
    {
        report.event = H323EventDiagnoseMedia;
        report.media.media_kind = t == "AUDIO" ? 1 : 2;
        report.media.rtp_port = port("SIGRTP");
        report.media.rtcp_port = port("SIGRTCP");
        CopyText(report.media.ip, sizeof(report.media.ip), value("SIGIP", sizeof(report.media.ip) - 1));
        h323_log(
            H323_LOG_H323, h323_log_level::info,
            "[H323][ Diagnose Type:%s ]: local media display in OLC, sdpIP:%s sdpRtpPort:%d sdpRtcpPort:%d\n",
            type, report.media.ip, report.media.rtp_port, report.media.rtcp_port);
    }
    else if (t == "H225" || t == "H245")
    {
        report.event = H323EventDiagnoseSignal;
        h323_diagnose_signal_info_t& s = report.signal;
        CopyText(s.sig_ip, sizeof(s.sig_ip), value("SIGIP", sizeof(s.sig_ip) - 1));
        CopyText(s.peer_ip, sizeof(s.peer_ip), value("PEERIP", sizeof(s.peer_ip) - 1));
        s.sig_port = port("SIGPORT");
        s.peer_port = port("PEERPORT");
        std::string local = localIp;
        if (local.rfind("::ffff:", 0) == 0)
            local = local.substr(7);
        CopyText(s.local_ip, sizeof(s.local_ip), local);
        s.local_port = localPort;
        auto privateAddress = [](const char* ip) {
            uint8_t a[4];
            return ParseIpv4(ip, a) &&
                   (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168));
        };
        if (staticNatMode == 0 || staticNatAddr.empty())
            s.route_type = local == s.sig_ip ? 1 : 2;
        else if (natEffectType == 0 && !privateAddress(s.peer_ip) && privateAddress(s.sig_ip))
            s.route_type = 3;
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323][ Diagnose Type:%s ]:display in Singnal, localIP:%s localPort:%d sigIP:%s sigPort:%d "
                 "peerIP:%s peerPort:%d routerType:%d\n",
                 type, s.local_ip, s.local_port, s.sig_ip, s.sig_port, s.peer_ip, s.peer_port, s.route_type);
    }
    else if (t == "XML")
    {
        report.event = H323EventUserCustomInfo;
        report.body = value("BODY", 1023);
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323][ Diagnose Type:%s ]:\n%s\n", type,
                 report.body.c_str());
    }
    return report;
}

void H323EndPointUA::OnRecvDiagnoseInfo(std::string text, H323Connection& connection)
{
    const int call = FindCidByToken(connection.GetCallToken());
    // The exchange runs only between terminals of this make, which the
    // peer's application text (its vendor identification) tells.
    const std::string application = connection.GetRemoteApplication();
    // The local side of the H.225 channel; the H.245 channel is the stack's
    // and not reachable yet, so both use the signalling channel's address.
    const IpPort local = ListenerAddress();
    const H323DiagnoseReport report = H323ParseDiagnoseInfo(text, application, IpText(local.ip), local.port,
                                                            staticNatMode_, staticNatAddr_, natEffectType_);
    switch (report.event)
    {
    case H323EventDiagnoseMedia:
        Raise(report.event, call, &report.media);
        break;
    case H323EventDiagnoseSignal:
        Raise(report.event, call, &report.signal);
        break;
    case H323EventUserCustomInfo:
        Raise(report.event, call, report.body.c_str());
        break;
    default:
        break;
    }
}
