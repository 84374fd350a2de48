// A stack endpoint with G.711 that answers calls at once and keeps the last
// one: the far end of the endpoint tests' calls.
#pragma once

#include <memory>
#include <mutex>

#include "h323_endpoint.h"

struct AnsweringPeer : h323::H323EndPoint
{
    AnsweringPeer()
    {
        GetCapabilities().SetCapability(
            0, h323::H323Capabilities::kNewSet,
            std::make_unique<h323::H323AudioCapability>("G.711-uLaw-64k", "g711Ulaw64k"));
    }
    ~AnsweringPeer() override { ShutDown(); }
    bool OnIncomingCall(h323::H323Connection& c, const h323::H323SignalPDU&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        call = FindConnectionWithLock(c.GetCallToken());
        return true;
    }
    std::shared_ptr<h323::H323Connection> Call()
    {
        std::lock_guard<std::mutex> guard(lock);
        return call;
    }
    std::mutex lock;
    std::shared_ptr<h323::H323Connection> call;
};
