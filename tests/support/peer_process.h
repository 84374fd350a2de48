#pragma once
// A peer program a test runs beside itself (baresip, sipp, kamailio, coturn,
// ffmpeg, tshark, ...): started from PATH with standard input on /dev/null
// and its output in a log file of the test's private folder (0600); readiness
// and exit are bounded waits that fail at the caller's line; the stop is
// SIGTERM, then waitpid within a grace time, SIGKILL after it. The peer leads
// a process group of its own: whatever it started and left running is ended
// with it (process_group.h). When the
// running test has failed by the time the object goes, the end of the peer's
// log is printed into the test's output, since the private folder goes with
// the test. The starting and stopping are peer_process_core.h's, which
// benchmarks without GoogleTest use alone.
//
//   testSupport::peerProcess peer;
//   ASSERT_TRUE(peer.start({"tshark", "-i", "lo", ...}, dir + "/tshark.log"));
//   ASSERT_TRUE(peer.waitForLog("Capturing on"));
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "peer_process_core.h"
#include "wait_until.h"

namespace testSupport
{
class peerProcess : public peerProcessCore
{
public:
    peerProcess() = default;
    ~peerProcess()
    {
        stop();
        if (!logPath().empty() && ::testing::Test::HasFailure())
            printLogTail();
    }

    // Ready once its log holds `text`; fails at once when the peer has ended.
    ::testing::AssertionResult waitForLog(const std::string& text,
                                          std::chrono::steady_clock::duration limit = kWaitLimit)
    {
        bool bEnded = false;
        ::testing::AssertionResult r = waitUntil(
            "peer log holds the text",
            [&] {
                if (log().find(text) != std::string::npos)
                    return true;
                bEnded = !running();
                return bEnded;
            },
            yieldStep, limit);
        if (r && bEnded)
            return ::testing::AssertionFailure() << name() << " ended before its log showed \"" << text << "\"";
        if (!r)
            r << " (" << name() << " never logged \"" << text << "\")";
        return r;
    }

private:
    void printLogTail() const
    {
        constexpr size_t kTail = 8192;
        const std::string strLog = log();
        const size_t nFrom = strLog.size() > kTail ? strLog.size() - kTail : 0;
        fprintf(stderr, "---- %s (%s), the test failed; its log%s:\n%s\n---- end of %s's log\n", name().c_str(),
                logPath().c_str(), nFrom > 0 ? " from its end" : "", strLog.c_str() + nFrom, name().c_str());
    }
};
} // namespace testSupport
