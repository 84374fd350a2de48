// The call-signalling listener and a call's resources under hostile or heavy use: peers
// that connect and send nothing (or a byte at a time), many idle connections, SETUPs
// that never get answered, the descriptor limit, and the sockets of ended calls. A real
// call is always answered promptly; each hostile case ends within its bound.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "call_endpoint.h"
#include "silent_setup.h"
#include "h323/endpoint.h"
#include "h323/h225.h"
#include "wait_until.h"

using namespace h323;
using h323test::CallEndPoint;
using h323test::Params;
using h323test::SilentSetup;

namespace {

using Clock = std::chrono::steady_clock;

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A TCP connection to the listener that sends what the test says.
int Connect(const IpPort& to) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, to.ip, 4);
  sa.sin_port = htons(to.port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True while the listener's side keeps the connection open (nothing to read, no end).
bool StillOpen(int fd) {
  char b;
  const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// True once the listener's side has closed the connection (within the wait).
bool ClosedByPeer(int fd, std::chrono::milliseconds within) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) > 0) {
      char b[256];
      const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    caller_ = std::make_unique<CallEndPoint>();
    callee_ = std::make_unique<CallEndPoint>();
    callee_->SetFirstPduTimeout(3000);
    ASSERT_TRUE(callee_->StartListener({{127, 0, 0, 1}, 0}));
  }
  void TearDown() override {
    caller_.reset();
    callee_.reset();
  }
  // Places a call and reports how long the callee took to offer it.
  void TimeToOffer(const char* what) {
    const int before = callee_->incoming;
    const auto start = Clock::now();
    std::string token;
    auto call = caller_->MakeCall(callee_->GetListenerAddress(), Params(), token);
    EXPECT_NE(call, nullptr) << what;
    EXPECT_TRUE(WAIT_UNTIL(callee_->incoming > before)) << what;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("[ measure ] %s: a real call was offered after %lld ms\n", what,
                static_cast<long long>(waited.count()));
    RecordProperty(what, static_cast<int>(waited.count()));
    caller_->ClearCall(token);
  }

  std::unique_ptr<CallEndPoint> caller_, callee_;
};

}  // namespace

// A peer that sends a TPKT header and then nothing, and one that trickles a byte every
// half second, hold no one up: a real call is offered while they wait, and each of them
// is dropped at the first-PDU deadline, counted from its connection, not from its last
// byte. (Before, the silent one delayed every call ~10 s and the trickler blocked all.)
// How long the call waited is printed, not asserted.
TEST_F(Listener, SlowPeersDelayNoRealCallAndAreDroppedAtTheirDeadline) {
  const int silent = Connect(callee_->GetListenerAddress());
  ASSERT_GE(silent, 0);
  ASSERT_EQ(send(silent, "\x03\x00\x00\x40", 4, MSG_NOSIGNAL), 4);
  const int trickle = Connect(callee_->GetListenerAddress());
  ASSERT_GE(trickle, 0);
  std::atomic<bool> stop{false}, cut{false};
  std::thread trickler([&] {
    // A SETUP announced long, a byte every half second: 14 bytes outlast the deadline.
    const char bytes[] = "\x03\x00\x01\x00\x08\x02\x00\x01\x05\x04\x03\x88\x90\xa5";
    for (size_t i = 0; i < sizeof bytes - 1 && !stop; ++i) {
      if (send(trickle, bytes + i, 1, MSG_NOSIGNAL) != 1) {
        cut = true;
        break;
      }
      pollfd none{-1, 0, 0};
      poll(&none, 1, 500);  // the attack's own pace
    }
  });
  TimeToOffer("slow peers holding connections");
  // The call was offered while both slow peers still held their connections.
  EXPECT_TRUE(StillOpen(silent));
  EXPECT_FALSE(cut);
  EXPECT_TRUE(ClosedByPeer(silent, std::chrono::seconds(10)));
  EXPECT_TRUE(ClosedByPeer(trickle, std::chrono::seconds(10)));
  trickler.join();
  // The trickler was cut off before its last byte: the deadline counts from the
  // connection, not from the last byte.
  EXPECT_TRUE(cut);
  stop = true;
  close(silent);
  close(trickle);
}

// 200 idle connections: the newest ones replace the oldest in the bounded list of
// connections awaiting their SETUP, a real call is offered at once, and every idle
// connection is closed by its deadline.
TEST_F(Listener, TwoHundredIdleConnectionsDelayNoRealCall) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(callee_->GetListenerAddress());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  TimeToOffer("200 idle connections");
  // Offered while the newest idle connections were still held.
  EXPECT_TRUE(StillOpen(idle.back()));
  for (int fd : idle) {
    EXPECT_TRUE(ClosedByPeer(fd, std::chrono::seconds(10)));
    close(fd);
  }
}

// A first PDU that is not a SETUP, or not TPKT at all, closes the connection at once.
TEST_F(Listener, FirstPduThatIsNoSetupClosesTheConnection) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not TPKT", std::string("GET / HTTP/1.0\r\n\r\n")},
      {"a STATUS ENQUIRY", std::string("\x03\x00\x00\x09\x08\x02\x00\x01\x75", 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = Connect(callee_->GetListenerAddress());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    EXPECT_TRUE(ClosedByPeer(fd, std::chrono::milliseconds(1000)));
    close(fd);
  }
  EXPECT_EQ(callee_->incoming, 0);
}

namespace {
// Leaves every incoming call ringing (ALERTING, no CONNECT).
class RingingEndPoint : public CallEndPoint {
 public:
  ~RingingEndPoint() override { ShutDown(); }
  AnswerCallResponse OnAnswerCall(H323Connection&, const std::string&) override {
    return AnswerCallResponse::AnswerCallPending;
  }
};
}  // namespace

// SETUPs without tunnelling, fast start or an H.245 address that nobody answers: at most
// the configured number wait at once (the next is released as congestion), and each ends
// when the ring time runs out, taking its thread and socket with it.
TEST(ListenerLimits, CallsAwaitingAnAnswerAreBoundedAndTimeOut) {
  CallEndPoint caller;
  caller.DisableFastStart(true);
  caller.DisableH245Tunnelling(true);
  RingingEndPoint callee;
  callee.SetMaxCallsAwaitingAnswer(2);
  callee.SetRingTimeout(1500);
  ASSERT_TRUE(callee.StartListener({{127, 0, 0, 1}, 0}));
  std::string t1, t2, t3;
  ASSERT_NE(caller.MakeCall(callee.GetListenerAddress(), Params(), t1), nullptr);
  ASSERT_NE(caller.MakeCall(callee.GetListenerAddress(), Params(), t2), nullptr);
  ASSERT_TRUE(WAIT_UNTIL(callee.incoming == 2));
  ASSERT_NE(caller.MakeCall(callee.GetListenerAddress(), Params(), t3), nullptr);
  // The third is released at once, as the callee's congestion.
  ASSERT_TRUE(WAIT_UNTIL(caller.cleared == 1));
  EXPECT_EQ(caller.lastReason, EndedByRemoteCongestion);
  EXPECT_EQ(callee.incoming, 2);
  // The two ringing ones end at the ring time.
  ASSERT_TRUE(WAIT_UNTIL(callee.cleared == 2 && caller.cleared == 3));
  EXPECT_EQ(callee.lastReason, EndedByNoAnswer);
  callee.ForgetIncoming();
  EXPECT_TRUE(WAIT_UNTIL(callee.GetConnectionCount() == 0 && caller.GetConnectionCount() == 0));
}

// The Q.931 message type of the first PDU the listener sends on `fd`, or -1 when none
// arrives in time or the connection closes first.
int FirstReply(int fd, std::chrono::milliseconds within = std::chrono::seconds(5))
{
    std::string got;
    const auto end = Clock::now() + within;
    while (Clock::now() < end)
    {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0)
            continue;
        char b[2048];
        const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            return -1;
        if (n > 0)
            got.append(b, static_cast<size_t>(n));
        if (got.size() >= 4)
        {
            const size_t len = (static_cast<uint8_t>(got[2]) << 8) | static_cast<uint8_t>(got[3]);
            if (len >= 4 && got.size() >= len)
            {
                H323SignalPDU pdu;
                return pdu.Decode(got.substr(4, len - 4)) ? pdu.q931pdu.GetMessageType() : -1;
            }
        }
    }
    return -1;
}

// More silent SETUPs from one address than the endpoint lets await an answer lock out no
// one: each one beyond the bound of one address takes the place of the oldest one still
// silent, which is released at once; the newest are held without ringing, and a real call
// from another address rings while they hold their connections; each silent one is
// released after the no-progress time, never having rung. (Before, 16 silent SETUPs
// filled every place for the 3-minute ring time and the real call was congestion; later
// each silent one still rang for 10 s and took the one ringing place of the call layer
// above; later still the newest SETUPs beyond the bound were refused, an honest one
// among them.)
TEST(ListenerLimits, SilentSetupsNeverRingAndLockOutNoOtherCaller)
{
    RingingEndPoint callee;
    callee.SetNoProgressTimeout(1500);
    ASSERT_TRUE(callee.StartListener({{127, 0, 0, 1}, 0}));
    const unsigned perSource = callee.GetMaxCallsAwaitingAnswerPerSource();
    const unsigned silentCount = callee.GetMaxCallsAwaitingAnswer() + 1;
    ASSERT_GT(perSource, 0u);
    ASSERT_LT(perSource, silentCount);
    std::vector<int> silent;
    for (unsigned i = 0; i < silentCount; ++i)
    {
        const int fd = SilentSetup("127.0.0.5", callee.GetListenerAddress(), 100 + i);
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    // The oldest gave their places to the newest at once: the newest are held.
    const unsigned held = silentCount - perSource;
    ASSERT_TRUE(WAIT_UNTIL(callee.GetConnectionCount() == perSource));
    for (unsigned i = held; i < silentCount; ++i)
        EXPECT_FALSE(ClosedByPeer(silent[i], std::chrono::milliseconds(200))) << i << " is held";
    for (unsigned i = 0; i < held; ++i)
        EXPECT_TRUE(ClosedByPeer(silent[i], std::chrono::seconds(5))) << i;

    CallEndPoint caller;
    caller.DisableFastStart(true);
    caller.DisableH245Tunnelling(true);
    std::string token;
    ASSERT_NE(caller.MakeCall(callee.GetListenerAddress(), Params(), token), nullptr);
    ASSERT_TRUE(WAIT_UNTIL(callee.incoming == 1)) << "the real call rings";
    EXPECT_EQ(caller.cleared, 0);

    // The silent ones end after the no-progress time without ringing; the real call outlives it.
    for (unsigned i = held; i < silentCount; ++i)
        EXPECT_TRUE(ClosedByPeer(silent[i], std::chrono::seconds(10))) << i;
    EXPECT_EQ(callee.lastReason, EndedByTimerExpiry);
    EXPECT_EQ(callee.incoming, 1) << "no silent call rang";
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * callee.GetNoProgressTimeout()));
    EXPECT_EQ(caller.cleared, 0) << "the real call still rings";
    for (int fd : silent)
        close(fd);
    EXPECT_TRUE(caller.ClearCall(token));
    ASSERT_TRUE(WAIT_UNTIL(caller.cleared == 1));
    callee.ForgetIncoming();
}

// An address whose call was released as silent is still heard: each SETUP from it gets
// CALL PROCEEDING, but for the block time it keeps one call awaiting its caller's word at
// a time, a new SETUP releasing the one before that is still silent. Other addresses keep
// their usual bound meanwhile, and after the block time so does this one. Each row is a
// SETUP, the first answer it gets and whether the previous SETUP from its address was
// released for it. (Before, every SETUP from the address was refused for five minutes.)
TEST(ListenerLimits, AnAddressWhoseCallStayedSilentKeepsOneSilentCallAtATime)
{
    RingingEndPoint callee;
    callee.SetNoProgressTimeout(400);
    callee.SetSilentCallerBlock(2500);
    ASSERT_TRUE(callee.StartListener({{127, 0, 0, 1}, 0}));
    enum class Before
    {
        Nothing,
        SilentCallReleased,
        BlockTimeOver
    };
    const struct
    {
        const char* what;
        Before before;
        const char* host;
        bool previousReleased;
    } rows[] = {
        {"a first SETUP from an address is heard", Before::Nothing, "127.0.0.5", false},
        {"once it stayed silent, that address is heard", Before::SilentCallReleased, "127.0.0.5", false},
        {"a further SETUP takes the place of the one still silent", Before::Nothing, "127.0.0.5", true},
        {"another address is heard meanwhile", Before::Nothing, "127.0.0.6", false},
        {"and keeps its earlier call beside a second one", Before::Nothing, "127.0.0.6", false},
        {"after the block time the address is heard again", Before::BlockTimeOver, "127.0.0.5", false},
        {"and keeps its earlier call beside a second one", Before::Nothing, "127.0.0.5", false},
    };
    std::map<std::string, int> last; // the latest SETUP's connection from each address
    std::vector<int> open;
    unsigned cr = 300;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (row.before == Before::SilentCallReleased)
        {
            ASSERT_TRUE(ClosedByPeer(last[row.host], std::chrono::seconds(5)));
            // The socket closes before the end of the call is reported.
            EXPECT_TRUE(WAIT_UNTIL(callee.lastReason == EndedByTimerExpiry)) << callee.lastReason;
            last.erase(row.host);
        }
        if (row.before == Before::BlockTimeOver)
        {
            // The address's last silent call ends too, and its block counts from then.
            ASSERT_TRUE(ClosedByPeer(last[row.host], std::chrono::seconds(5)));
            last.erase(row.host);
            std::this_thread::sleep_for(std::chrono::milliseconds(callee.GetSilentCallerBlock() + 200));
            callee.SetNoProgressTimeout(5000); // the next two stay held while the rows look
        }
        const int fd = SilentSetup(row.host, callee.GetListenerAddress(), cr++);
        ASSERT_GE(fd, 0);
        open.push_back(fd);
        EXPECT_EQ(FirstReply(fd), Q931::CallProceedingMsg);
        if (last.count(row.host))
        {
            // A place is given up before the new call answers: a release is there by now.
            EXPECT_EQ(ClosedByPeer(last[row.host], std::chrono::milliseconds(300)), row.previousReleased);
        }
        last[row.host] = fd;
    }
    EXPECT_EQ(callee.incoming, 0) << "no silent call rang";
    for (int fd : open)
        close(fd);
}

// An ended call's signalling socket and RTP/RTCP sockets are closed when it ends, not
// when the next call arrives: 50 calls with audio and video leave the process with the
// descriptors it had. RTP stays inside its range throughout.
TEST(ListenerLimits, EndedCallsGiveBackTheirSockets) {
  H323ExtendedVideoCapability::ClearRegisteredContentFormats();
  auto caller = std::make_unique<CallEndPoint>();
  auto callee = std::make_unique<CallEndPoint>();
  ASSERT_TRUE(callee->StartListener({{127, 0, 0, 1}, 0}));
  // Ranges of a dozen pairs each, below the ephemeral range: a leak would run out after a
  // few calls.
  const uint16_t base = static_cast<uint16_t>(20000 + (getpid() % 400) * 40);
  caller->SetRtpIpPorts(base, static_cast<uint16_t>(base + 23));
  callee->SetRtpIpPorts(static_cast<uint16_t>(base + 24), static_cast<uint16_t>(base + 39));
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    std::string token;
    auto call = caller->MakeCall(callee->GetListenerAddress(), Params(), token);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(WAIT_UNTIL(caller->Started(1, true) == static_cast<size_t>(i + 1) &&
                           caller->Started(2, true) == static_cast<size_t>(i + 1)));
    {
      auto lock = call->Lock();
      for (unsigned session : {1u, 2u}) {
        auto* channel = dynamic_cast<H323_RTPChannel*>(call->FindChannel(session, false));
        ASSERT_NE(channel, nullptr);
        const uint16_t port = channel->GetSession().GetLocalDataPort();
        EXPECT_TRUE(port >= base && port <= base + 23) << port;
      }
    }
    call.reset();
    ASSERT_TRUE(caller->ClearCall(token));
    ASSERT_TRUE(WAIT_UNTIL(callee->cleared == i + 1 && caller->cleared == i + 1));
    callee->ForgetIncoming();
  }
  ASSERT_TRUE(WAIT_UNTIL(callee->GetConnectionCount() == 0 && caller->GetConnectionCount() == 0));
  const size_t after = OpenDescriptors();
  std::printf("[ measure ] descriptors before 50 calls: %zu, after: %zu\n", before, after);
  RecordProperty("descriptors_before", static_cast<int>(before));
  RecordProperty("descriptors_after_50_calls", static_cast<int>(after));
  EXPECT_LE(after, before + 2);  // the timer threads' or the allocator's own, at most
}

// With every pair of the RTP range taken by another program, the call does not fall
// back to ports outside the range: it is released as congestion.
TEST(ListenerLimits, FullRtpRangeRefusesTheCall) {
  auto caller = std::make_unique<CallEndPoint>();
  auto callee = std::make_unique<CallEndPoint>();
  ASSERT_TRUE(callee->StartListener({{127, 0, 0, 1}, 0}));
  const uint16_t base = static_cast<uint16_t>(36000 + (getpid() % 400) * 8);
  std::vector<int> taken;
  for (uint16_t p = base; p <= base + 3; ++p) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(p);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << p;
    taken.push_back(fd);
  }
  caller->SetRtpIpPorts(base, static_cast<uint16_t>(base + 3));
  std::string token;
  auto call = caller->MakeCall(callee->GetListenerAddress(), Params(), token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(caller->cleared == 1));
  EXPECT_EQ(caller->lastReason, EndedByLocalCongestion);
  EXPECT_EQ(caller->Started(1, false), 0u);
  for (int fd : taken) close(fd);
}

// At the descriptor limit the listener neither spins nor stops: it waits between tries,
// and once descriptors are free again it accepts calls. Run in a child process whose
// limit the test lowers.
TEST(ListenerLimits, DescriptorLimitNeitherSpinsNorStopsTheListener) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "a forked child of a threaded process runs no threads under ThreadSanitizer";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = 0;
    {
      CallEndPoint callee;
      callee.SetFirstPduTimeout(60000);
      if (!callee.StartListener({{127, 0, 0, 1}, 0})) _exit(10);
      const IpPort to = callee.GetListenerAddress();
      // Fill the table: our own connections take two descriptors each side of loopback.
      rlimit lim{};
      getrlimit(RLIMIT_NOFILE, &lim);
      const rlim_t open = OpenDescriptors();
      rlimit low{open + 40, lim.rlim_max};
      setrlimit(RLIMIT_NOFILE, &low);
      std::vector<int> mine;
      for (;;) {
        const int fd = Connect(to);
        if (fd < 0) break;
        mine.push_back(fd);
      }
      // The listener meets EMFILE now; a second's CPU time shows whether it spins.
      rusage r0{}, r1{};
      getrusage(RUSAGE_SELF, &r0);
      pollfd none{-1, 0, 0};
      poll(&none, 1, 1000);
      getrusage(RUSAGE_SELF, &r1);
      const long cpuMs = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec + r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) * 1000 +
                         (r1.ru_utime.tv_usec - r0.ru_utime.tv_usec + r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1000;
      std::printf("[ measure ] CPU time of a second at the descriptor limit: %ld ms\n", cpuMs);
      // A spinning listener burns the whole second; a waiting one next to nothing.
      if (cpuMs > 500) failed |= 1;
      for (int fd : mine) close(fd);
      setrlimit(RLIMIT_NOFILE, &lim);
      CallEndPoint caller;
      std::string token;
      if (!caller.MakeCall(to, Params(), token)) failed |= 2;
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (callee.incoming == 0 && Clock::now() < end) std::this_thread::yield();
      if (callee.incoming == 0) failed |= 4;
    }
    std::fflush(stdout);
    _exit(failed);
  }
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the child did not finish in 60 s";
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code & 1, 0) << "the listener spun at the descriptor limit";
  EXPECT_EQ(code & 2, 0) << "no call could be placed after the limit";
  EXPECT_EQ(code & 4, 0) << "the listener accepted no call after the limit";
  EXPECT_NE(code, 10) << "the listener did not start";
}

// The called side alerts once per call: the application's own "ringing" after the
// stack's ALERTING sends nothing more, and its answer then connects the call.
TEST(ListenerLimits, OneAlertingPerCall) {
  CallEndPoint caller;
  RingingEndPoint callee;
  std::atomic<int> alerting{0};
  callee.signalLog = [&](bool sent, const std::string& tpkt) {
    H323SignalPDU pdu;
    if (sent && pdu.Decode(tpkt.substr(4)) && pdu.q931pdu.GetMessageType() == Q931::AlertingMsg) ++alerting;
  };
  ASSERT_TRUE(callee.StartListener({{127, 0, 0, 1}, 0}));
  std::string token;
  ASSERT_NE(caller.MakeCall(callee.GetListenerAddress(), Params(), token), nullptr);
  ASSERT_TRUE(WAIT_UNTIL(callee.Incoming() != nullptr && alerting == 1));
  callee.Incoming()->AnsweringCall(AnswerCallResponse::AnswerCallPending);
  callee.Incoming()->AnsweringCall(AnswerCallResponse::AnswerCallPending);
  callee.Incoming()->AnsweringCall(AnswerCallResponse::AnswerCallNow);
  ASSERT_TRUE(WAIT_UNTIL(caller.established == 1));
  EXPECT_EQ(alerting, 1);
}
