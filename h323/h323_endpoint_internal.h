#pragma once
// What the endpoint's source files share beside its header: the stack's
// endpoint the service runs its line on, and address and text helpers.
// Private to the service, not part of its interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "h323/endpoint.h"
#include "h323_endpoint.h"
#include "h323_log.h"

namespace h323service
{
// An IPv4 literal into its four octets; false for anything else.
bool ParseIpv4(const std::string& text, uint8_t out[4]);
// A host name or IPv4 literal, optionally ":port", resolved to IPv4.
bool ResolveHostPort(const std::string& text, uint16_t defaultPort, h323::IpPort& out);
std::string IpText(const uint8_t ip[4]);
// Copies text into a fixed field, cut and always terminated.
void CopyText(char* out, size_t size, const std::string& text);
} // namespace h323service

// The stack's endpoint of the line (and of the diagnose listener): it hands
// the stack's callbacks to the service's endpoint.
class H323EndPointUA::Signalling : public h323::H323EndPoint
{
public:
    explicit Signalling(H323EndPointUA& ua) : ua_(ua) {}
    ~Signalling() override { ShutDown(); }

    // Each call's connection, with the capabilities and call options as they are now.
    std::shared_ptr<h323::H323Connection> CreateConnection(unsigned callReference, const std::string& token,
                                                           bool incoming) override;
    bool OnStartLogicalChannel(h323::H323Connection& c, h323::H323Channel& channel) override
    {
        ua_.OnChannelStarted(c, channel);
        return true;
    }
    void OnClosedLogicalChannel(h323::H323Connection& c, const h323::H323Channel& channel) override
    {
        ua_.OnChannelClosed(c, channel);
    }
    void OnH239ChannelStart(h323::H323Connection& c, int direction) override
    {
        ua_.OnH239ChannelStart(ua_.FindCidByToken(c.GetCallToken()), direction);
    }
    void CloseExtendedVideoChannel(h323::H323Connection& c, bool quiet) override
    {
        ua_.CloseExtendedVideoChannel(ua_.FindCidByToken(c.GetCallToken()), quiet);
    }
    void OnMiscellaneousIndication(h323::H323Connection& c, int type) override
    {
        // On the far end's audio channel: 1 inactive (muted), 0 active.
        int value = type;
        ua_.Raise(H323EventFarMute, ua_.FindCidByToken(c.GetCallToken()), &value);
    }
    void OnMiscellaneousCommand(h323::H323Connection& c, h323::H323Channel* channel, int type) override
    {
        // videoFastUpdatePicture on one of our video channels.
        if (type != 5 || channel == nullptr)
            return;
        int session = channel->GetSessionID() == 32 ? 4 : 2;
        ua_.Raise(H323EventVideoFastUpdate, ua_.FindCidByToken(c.GetCallToken()), &session);
    }
    void OnFlowControl(h323::H323Connection& c, h323::H323Channel* channel, long bitRate) override
    {
        if (channel == nullptr)
            return;
        h323_flow_ctrl_para_t para{channel->GetSessionID() == 32 ? 4 : 2,
                                   static_cast<int32_t>(bitRate * 100)};
        ua_.Raise(H323EventFlowControlRate, ua_.FindCidByToken(c.GetCallToken()), &para);
    }
    void OnUserInputString(h323::H323Connection& c, const std::string& text) override
    {
        if (!text.empty())
            ua_.Raise(H323EventReceiveUserInputString, ua_.FindCidByToken(c.GetCallToken()), text.c_str());
    }
    // The far end asks us to transfer ourselves: the call it wants made would
    // have no id the core knows (nothing could show or end it), so it is refused.
    bool OnCallTransferInitiate(h323::H323Connection&, const std::string&) override
    {
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]transfer asked by the far end is refused\n");
        return false;
    }
    // The far end's camera requests, as the H.281 handler passes them on.
    void OnStartAction(h323::H323Connection& c, int pan, int tilt, int zoom, int focus) override
    {
        ua_.OnStartAction(ua_.FindCidByToken(c.GetCallToken()), static_cast<uint8_t>(pan),
                          static_cast<uint8_t>(tilt), static_cast<uint8_t>(zoom),
                          static_cast<uint8_t>(focus));
    }
    void OnStopAction(h323::H323Connection& c) override
    {
        ua_.OnStopAction(ua_.FindCidByToken(c.GetCallToken()));
    }
    void OnStoreAsPreset(h323::H323Connection& c, int preset) override
    {
        ua_.OnStoreAsPreset(ua_.FindCidByToken(c.GetCallToken()), preset);
    }
    void OnActivatePreset(h323::H323Connection& c, int preset) override
    {
        ua_.OnActivatePreset(ua_.FindCidByToken(c.GetCallToken()), preset);
    }

    h323::AnswerCallResponse OnAnswerCall(h323::H323Connection& c, const std::string&) override
    {
        return ua_.OnAnswerCall(c);
    }
    bool OnIncomingCall(h323::H323Connection& c, const h323::H323SignalPDU&) override
    {
        return ua_.OnIncomingCall(c);
    }
    void OnIncomingCallNotOffered(const h323::IpPort& from, const std::string& user,
                                  const std::string& display, h323::CallEndReason) override
    {
        ua_.OnIncomingCallNotOffered(from, user, display);
    }
    void OnAlerting(h323::H323Connection& c) override { ua_.OnAlerting(c); }
    void OnConnectionEstablished(h323::H323Connection& c) override { ua_.OnConnectionEstablished(c); }
    void OnConnectionCleared(h323::H323Connection& c, h323::CallEndReason reason) override
    {
        ua_.OnCallClearing(c, reason);
    }
    void OnRecvDiagnoseInfo(std::string text, h323::H323Connection& c) override
    {
        ua_.OnRecvDiagnoseInfo(text, c);
    }
    bool IsDiagnoseEnable() override { return ua_.IsDiagnoseEnable(); }
    bool NeedCheckSecureCall() override { return ua_.NeedCheckSecureCall(); }
    unsigned GetMaxCallinBand() override { return ua_.GetMaxCallinBand(); }
    void GetPhoneCfg(int kind, void* out) override { ua_.GetPhoneCfg(kind, out); }
    void OnRemoteCallHold() override { ua_.OnRemoteCallHold(); }
    void OnRemoteCallResume() override { ua_.OnRemoteCallResume(); }
    void TranslateTCPAddress(h323::IpAddress& l, const h323::IpAddress& r) override
    {
        ua_.TranslateTCPAddress(l, r);
    }
    bool TranslateRTPAddress(h323::IpAddress& l, const h323::IpAddress& r) override
    {
        return ua_.TranslateRTPAddress(l, r);
    }
    int GetNatEffectType() override { return ua_.GetNatEffectType(); }
    // Calls are admitted by the gatekeeper the service registered with, as it is now.
    std::shared_ptr<h323::H323Gatekeeper> GetGatekeeper() override
    {
        std::lock_guard<std::mutex> guard(ua_.gkLock_);
        return ua_.gatekeeper_;
    }

private:
    H323EndPointUA& ua_;
    std::mutex capsLock_;
};
