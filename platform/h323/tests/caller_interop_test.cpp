// Honest and silent callers (Erlang/OTP's aligned-PER codec, caller_peer.erl) from
// addresses of a private network of the test's own, against the real listener: a silent
// SETUP never locks out an honest caller behind the same address, and silent SETUPs
// that fill every place leave room for an honest caller from elsewhere. An honest
// caller answers STATUS ENQUIRY, as a terminal does; a silent one sends nothing after
// its SETUP. "Offered" is the caller's ALERTING: the endpoint rings every call it offers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "call_endpoint.h"
#include "erl_peer.h"
#include "h323/endpoint.h"
#include "private_network.h"
#include "wait_until.h"

using namespace h323;

namespace
{
const bool g_bNetwork = (privateNetwork::enter(), true);

// The callers' addresses beside the listener's (10.77.0.1), on the network's loopback.
const char* const kAddress[] = {"10.77.0.11", "10.77.0.12", "10.77.0.13",
                                "10.77.0.14", "10.77.0.15", "10.77.0.16"};

// Rings every call it is offered, and keeps its own clock of what it remembers about
// callers, which the test moves on; counts the reports of calls never offered.
class Callee : public h323test::CallEndPoint
{
public:
    Callee()
    {
        SetCallerClock([this] {
            std::lock_guard<std::mutex> lock(clockMutex_);
            return std::chrono::steady_clock::now() + offset_;
        });
    }
    ~Callee() override { ShutDown(); }
    AnswerCallResponse OnAnswerCall(H323Connection&, const std::string&) override
    {
        return AnswerCallResponse::AnswerCallPending;
    }
    void OnIncomingCallNotOffered(const IpPort& from, const std::string& user, const std::string&,
                                  CallEndReason) override
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        reports_.push_back(std::to_string(from.ip[3]) + " " + user);
    }
    void MoveClockTo(std::chrono::seconds since)
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        offset_ = since;
    }
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        return reports_;
    }

private:
    std::mutex clockMutex_;
    std::chrono::steady_clock::duration offset_{};
    std::vector<std::string> reports_;
};

class CallerInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bNetwork && privateNetwork::failure().empty()) << privateNetwork::failure();
        if (!h323test::HaveErlang())
            GTEST_SKIP() << "Erlang is not installed";
        std::string why;
        for (const char* a : kAddress)
            ASSERT_TRUE(privateNetwork::runIp({"addr", "replace", std::string(a) + "/32", "dev", "lo"}, why))
                << why;
        callee_.SetNoProgressTimeout(1000);
        ASSERT_TRUE(callee_.StartListener({{10, 77, 0, 1}, 0}));
        peer_ = std::make_unique<h323test::ChildProcess>(std::vector<std::string>{
            h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "caller_peer", "main"});
        ASSERT_TRUE(peer_->running());
    }
    // Calls from `from`; false when the peer could not even connect.
    bool Call(const std::string& name, const char* from, bool alive)
    {
        return peer_->send("call " + name + " " + from + " 10.77.0.1 " +
                           std::to_string(callee_.GetListenerAddress().port) +
                           (alive ? " alive " : " silent ") + std::to_string(++crv_));
    }
    // The first of `outcomes` ("got NAME alerting", "closed NAME", ...) that the caller
    // `name` reports; empty when none comes in time. Other callers' lines are kept.
    std::string Await(const std::string& name, const std::vector<std::string>& outcomes)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;)
        {
            for (size_t i = 0; i < seen_.size(); ++i)
                for (const std::string& o : outcomes)
                    if (seen_[i] == o + " " + name || seen_[i] == std::string("got ") + name + " " + o)
                    {
                        seen_.erase(seen_.begin() + long(i));
                        return o;
                    }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            std::string line;
            if (left.count() <= 0 || !peer_->readLine(line, left))
                return {};
            if (line.rfind("failed ", 0) == 0 || line.rfind("bad ", 0) == 0)
                ADD_FAILURE() << line;
            seen_.push_back(line);
        }
    }
    // Whether the honest caller `name` was offered: it rang, or was released first.
    bool Offered(const std::string& name)
    {
        const std::string got = Await(name, {"alerting", "releaseComplete", "closed"});
        EXPECT_FALSE(got.empty()) << name << " heard nothing";
        return got == "alerting";
    }
    // The silent caller `name` is released (its place given up, or silent too long).
    bool Released(const std::string& name) { return !Await(name, {"releaseComplete", "closed"}).empty(); }
    // The silent caller `name` is held: the listener asked for its STATUS.
    bool Held(const std::string& name)
    {
        return Await(name, {"statusEnquiry", "releaseComplete"}) == "statusEnquiry";
    }

    Callee callee_;
    std::unique_ptr<h323test::ChildProcess> peer_;
    std::vector<std::string> seen_;
    unsigned crv_ = 100;
};
} // namespace

// One silent SETUP from an address; then honest callers from that address and from
// another, at +5 s and +60 s by the endpoint's clock (the block the address gets lasts
// five minutes, so both fall inside it): each is offered. A second silent SETUP from the
// address is released when a third comes, and the user hears of the calls never
// offered once a minute for each address.
TEST_F(CallerInterop, ASilentSetupLocksOutNoHonestCallerBehindItsAddress)
{
    const char* same = kAddress[0];
    const char* other = kAddress[1];
    ASSERT_TRUE(Call("silent0", same, false));
    ASSERT_TRUE(Held("silent0"));
    ASSERT_TRUE(Released("silent0")) << "released after the no-progress time";
    // Reported after the release, at +0 s by the endpoint's clock.
    ASSERT_TRUE(WAIT_UNTIL(callee_.Reports().size() == 1));
    const struct
    {
        int since;
        const char* from;
        const char* label;
    } rows[] = {{5, same, "same address"},
                {5, other, "other address"},
                {60, same, "same address"},
                {60, other, "other address"}};
    std::map<std::string, std::string> table;
    for (const auto& row : rows)
    {
        const std::string name = "honest" + std::to_string(row.since) + "-" + std::string(row.from).substr(8);
        SCOPED_TRACE(name);
        callee_.MoveClockTo(std::chrono::seconds(row.since));
        ASSERT_TRUE(Call(name, row.from, true));
        const bool offered = Offered(name);
        EXPECT_TRUE(offered) << row.label << " at +" << row.since << " s";
        table[std::string(row.label) + " +" + std::to_string(row.since) + " s"] =
            offered ? "offered" : "refused";
        peer_->send("hangup " + name);
    }
    for (const auto& [cell, result] : table)
    {
        std::printf("[ measure ] honest caller %s after a silent SETUP: %s\n", cell.c_str(), result.c_str());
        RecordProperty(cell, result);
    }
    // The address's further silent SETUPs: a new one takes the place of the one still silent.
    ASSERT_TRUE(Call("silent1", same, false));
    ASSERT_TRUE(Held("silent1"));
    ASSERT_TRUE(Call("silent2", same, false));
    ASSERT_TRUE(Held("silent2"));
    EXPECT_TRUE(Released("silent1"));
    ASSERT_TRUE(Released("silent2"));
    // silent0 was reported at +0 s; silent1 and silent2, within the minute after +60 s,
    // once. The honest callers were all offered: never reported.
    EXPECT_TRUE(WAIT_UNTIL(callee_.Reports().size() >= 2));
    EXPECT_EQ(callee_.Reports(), (std::vector<std::string>{"11 silent0", "11 silent1"}));
}

// 20 silent SETUPs from five addresses (four each, the bound of one address) while 16
// may await an answer: the newest take the places of the oldest, and an honest caller
// from a sixth address is offered, the oldest silent call giving up its place.
TEST_F(CallerInterop, SilentSetupsFillingEveryPlaceLeaveRoomForAnHonestCaller)
{
    callee_.SetNoProgressTimeout(20000); // every silent call is held while the honest one calls
    const unsigned perSource = callee_.GetMaxCallsAwaitingAnswerPerSource();
    ASSERT_EQ(perSource, 4u);
    ASSERT_EQ(callee_.GetMaxCallsAwaitingAnswer(), 16u);
    std::vector<std::string> silent;
    for (unsigned a = 0; a < 5; ++a)
        for (unsigned i = 0; i < perSource; ++i)
        {
            const std::string name = "silent" + std::to_string(a) + "-" + std::to_string(i);
            ASSERT_TRUE(Call(name, kAddress[a], false));
            // One at a time, so that which call is the oldest is the test's to know.
            EXPECT_EQ(Await(name, {"callProceeding", "releaseComplete"}), "callProceeding") << name;
            silent.push_back(name);
        }
    ASSERT_TRUE(Call("honest", kAddress[5], true));
    const bool offered = Offered("honest");
    std::printf("[ measure ] honest caller from a sixth address beside 20 silent SETUPs from five: %s\n",
                offered ? "offered" : "refused");
    RecordProperty("honest_caller_beside_20_silent", offered ? "offered" : "refused");
    EXPECT_TRUE(offered);
    // The four SETUPs beyond the 16 places took the places of the four oldest, and the
    // honest caller that of the fifth oldest.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(Released(silent[i])) << silent[i];
    peer_->send("hangup honest");
    for (const std::string& name : silent)
        peer_->send("hangup " + name);
}
