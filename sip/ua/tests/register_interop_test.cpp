// Lines register through the whole agent (request queue, thread, destination
// lookup, the core's registrations and digest) at real kamailio registrars on
// loopback, fail over to the second registrar when the first does not
// answer (before or after registering), and unregister.
#include "agent_fixture.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "kamailio_peer.h"
#include "peer_process.h"
#include "sipp_peer.h"
#include "sipua_api_event.h"
#include "sipua_dns.h"
#include "ecore_event_internal.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
class RegisterInterop : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        std::string why;
        ASSERT_TRUE(first.start(why)) << why;
        ASSERT_TRUE(second.start(why)) << why;
        ASSERT_EQ(0, create(2));
    }
    void TearDown() override
    {
        agentTest::TearDown();
        first.stop();
        second.stop();
    }
    static sip_reason_info reasonOf(const recorded_event_t& e)
    {
        sip_reason_info r{};
        if (e.data.size() == sizeof r)
            memcpy(&r, e.data.data(), sizeof r);
        return r;
    }
    void failsOverAfterTheFirstRegistrarGoes(int transport);
    // When the last REGISTER to server `index` of line 0 started (the core's
    // transaction clock), 0 while none is out.
    int64_t lastRegisterStart(int index)
    {
        sipua_t* a = agent();
        sipua_lock(a, nullptr);
        const int rid = a->sip_lines[0].server_info[index].rid;
        eCore_reg_t* reg = rid ? eCore_reg_find(a->s_eCores[0], rid) : nullptr;
        const int64_t start = reg && reg->r_last_tr ? reg->r_last_tr->birth_time_ms : 0;
        sipua_unlock(a, nullptr);
        return start;
    }
    // Moves the core's clock on half a second at a time, each step given a
    // moment of real time, until the line has moved to server 1 (at most
    // `steps` steps). From the moment a REGISTER to server 1 is out the clock
    // stands still, so that the exchange with the second registrar runs in
    // real time however slow the machine: a clock going on could run out that
    // REGISTER's time too.
    ::testing::AssertionResult clockOnUntilSwitched(int steps);
    kamailioPeer first;
    kamailioPeer second;
};

TEST_F(RegisterInterop, RegistersWithDigestAndUnregisters)
{
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    EXPECT_EQ(0, rec.find(SIP_REG_UPDATE_REGISTER, 1));  // registering came first
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
    {
        sipua_lock(agent(), nullptr);
        EXPECT_EQ(2, agent()->sip_lines[0].server_info[0].status);
        sipua_unlock(agent(), nullptr);
    }

    ASSERT_EQ(0, sipua_register_close(ua, 0));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 5) >= 0));
    EXPECT_GE(rec.find(SIP_REG_UPDATE_REGISTER, 4), 0);
    EXPECT_EQ(0, agent()->sip_lines[0].server_info[0].rid);
}

TEST_F(RegisterInterop, RegistersOverTcp)
{
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}});
    line.server[0].transport = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    sipua_lock(agent(), nullptr);
    EXPECT_EQ(1, agent()->sip_lines[0].server_info[0].transport);  // as the answered REGISTER went
    sipua_unlock(agent(), nullptr);
}

TEST_F(RegisterInterop, WrongPasswordFailsWithTheRegistrarsReason)
{
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}}, "wrong");
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 3) >= 0));
    const int retry = rec.find(SIP_REG_UPDATE_RETRY_TIME, 30);
    EXPECT_GE(retry, 0);  // the line's retry time is reported before the failure
    const auto events = rec.events();
    const sip_reason_info reason = reasonOf(events[size_t(rec.find(SIP_REG_UPDATE_REGISTER, 3))]);
    EXPECT_EQ(401, reason.code);
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 2));
}

TEST_F(RegisterInterop, FailsOverToTheSecondRegistrarWhenTheFirstIsGone)
{
    const int deadPort = first.port();
    first.stop();
    // Two registrars need two names: the second one is found in the static DNS cache.
    sipua_dns_config_a("reg2.test", kamailioPeer::kHost, 3600);
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, deadPort}, {"reg2.test", second.port()}});
    line.prefer_local = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_SIP_SERVER, 1) >= 0));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    sipua_lock(agent(), nullptr);
    const sipua_line_t& l = agent()->sip_lines[0];
    EXPECT_EQ(1, l.server_idx);
    EXPECT_EQ(2, l.server_info[1].status);
    EXPECT_EQ(0, l.server_info[0].active);
    EXPECT_EQ(1, l.server_info[1].active);
    EXPECT_EQ(1, l.cfg->server[0].consecutive_failures_times);
    sipua_unlock(agent(), nullptr);
    // The line never reported itself failed: the second registrar took over.
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
}

// The core's clock, moved by the test: refreshes and time-outs come when the
// test says so, not after minutes.
std::atomic<int64_t> g_fake_ms{1000000};
int64_t fakeClock(void*) { return g_fake_ms.load(); }

::testing::AssertionResult RegisterInterop::clockOnUntilSwitched(int steps)
{
    eventRecorder& rec = eventRecorder::instance();
    const auto switched = [&] { return rec.find(SIP_REG_UPDATE_SIP_SERVER, 1) >= 0; };
    const auto secondAsked = [&] { return switched() || lastRegisterStart(1) != 0; };
    for (int step = 0; step < steps && !secondAsked(); ++step) {
        g_fake_ms += 500;
        // Not a failure when it does not happen in this step.
        (void)testSupport::waitUntil("a REGISTER to server 1", secondAsked, testSupport::yieldStep,
                                     std::chrono::milliseconds(100));
    }
    ::testing::AssertionResult r = WAIT_UNTIL(switched());
    if (!r)
        r << "\n" << rec.describe();
    return r;
}

// Registers at the first registrar over `transport`, stops it and moves the
// core's clock past the refresh: the line must move to the second registrar
// without ever reporting itself failed.
void RegisterInterop::failsOverAfterTheFirstRegistrarGoes(int transport)
{
    sipua_t* agent = this->agent();
    eCore_set_clock(agent->s_eCores[0], fakeClock, nullptr);
    sipua_dns_config_a("reg2.test", kamailioPeer::kHost, 3600);
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}, {"reg2.test", second.port()}});
    line.server[0].transport = transport;
    line.server[1].transport = transport;
    line.prefer_local = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_SIP_SERVER, 1));

    first.stop();
    // The refresh falls due one second before the 300 s expiry; the REGISTER
    // to the dead registrar then runs out of time (64 x T1) or finds its
    // connection refused.
    g_fake_ms += 299 * 1000;
    ASSERT_TRUE(clockOnUntilSwitched(200));
    const int switchedAt = rec.find(SIP_REG_UPDATE_SIP_SERVER, 1);
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(agent, nullptr);
        const sipua_server_info_t& info = agent->sip_lines[0].server_info[1];
        const bool ok = info.status == 2 && info.transport == transport;
        sipua_unlock(agent, nullptr);
        return ok;
    }()))) << rec.describe();
    // The line stayed registered throughout: no failure report after the switch.
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3, size_t(switchedAt)));
}

TEST_F(RegisterInterop, FailsOverWhenTheRegistrarDiesAfterRegistering)
{
    failsOverAfterTheFirstRegistrarGoes(0);
}

TEST_F(RegisterInterop, FailsOverWhenTheTcpConnectionToTheRegistrarDrops)
{
    failsOverAfterTheFirstRegistrarGoes(1);
}

// Fail-back: the first registrar is gone when the line starts, so the line
// moves to the second; the first comes back, and the line's REGISTER reaches
// it exactly when the fail-back time is up (not a second before), whatever the
// refresh margin, and then asks for the reload that returns the line to it.
struct failBackCase
{
    int fallback;
    int margin;
};
class RegisterFailBack : public RegisterInterop, public ::testing::WithParamInterface<failBackCase>
{
};

TEST_P(RegisterFailBack, FirstRegistrarIsTriedAgainExactlyWhenTheFallBackTimeIsUp)
{
    const failBackCase c = GetParam();
    sipua_t* agent = this->agent();
    g_fake_ms = 1000000;
    eCore_set_clock(agent->s_eCores[0], fakeClock, nullptr);
    const int firstPort = first.port();
    first.stop();
    sipua_dns_config_a("reg2.test", kamailioPeer::kHost, 3600);
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, firstPort}, {"reg2.test", second.port()}});
    line.prefer_local = 1;
    line.fallback_timeout = c.fallback;
    line.reg_refresh_before_expire = c.margin;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    auto firstReg = [&]() -> eCore_reg_t* {
        const int rid = agent->sip_lines[0].server_info[0].rid;
        return rid ? eCore_reg_find(agent->s_eCores[0], rid) : nullptr;
    };
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(agent, nullptr);
        eCore_reg_t* reg = firstReg();
        const bool sent = reg && reg->r_last_tr;
        sipua_unlock(agent, nullptr);
        return sent;
    }())));
    // The REGISTER to the dead registrar runs out of time (64 x T1 = 32 s).
    g_fake_ms += 30 * 1000;
    ASSERT_TRUE(clockOnUntilSwitched(60));
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(agent, nullptr);
        const bool ok = agent->sip_lines[0].server_info[1].status == 2;
        sipua_unlock(agent, nullptr);
        return ok;
    }()))) << rec.describe();
    // The fail-over timed the first server's next attempt from the moment it failed.
    long failedAt = 0;
    sipua_lock(agent, nullptr);
    eCore_reg_t* reg = firstReg();
    if (reg && reg->r_last_tr)
        failedAt = reg->r_last_tr->birth_time;
    sipua_unlock(agent, nullptr);
    ASSERT_GT(failedAt, 0);

    std::string why;
    ASSERT_TRUE(first.start(why, firstPort)) << why;
    const size_t mark = rec.events().size();
    auto reloaded = [&] { return rec.find(SIP_CMD_RELOAD_ACCOUNT, 0, mark) >= 0; };
    g_fake_ms = (failedAt + c.fallback - 1) * 1000 + 999;
    EXPECT_FALSE(testSupport::waitUntil("reload before the fail-back time", reloaded, testSupport::yieldStep,
                                        std::chrono::milliseconds(300)));
    g_fake_ms = (failedAt + c.fallback) * 1000;
    ASSERT_TRUE(WAIT_UNTIL(reloaded())) << rec.describe();
    sipua_lock(agent, nullptr);
    EXPECT_EQ(1, agent->sip_lines[0].server_idx);  // the reload, not the agent, moves the line back
    EXPECT_EQ(1, agent->sip_lines[0].server_info[1].active);
    sipua_unlock(agent, nullptr);
    // The line never reported itself failed.
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
}

INSTANTIATE_TEST_SUITE_P(EveryRuleOfTheRefresh, RegisterFailBack,
                         // -1 is the setting's default (no margin); line load turns 0 into 1.
                         ::testing::Values(failBackCase{120, -1},   // period 2u
                                           failBackCase{120, 0},    // margin 1
                                           failBackCase{120, 30},   // period u + margin
                                           failBackCase{120, 600},  // margin above the wait
                                           failBackCase{700, -1}),  // period u + 600
                         [](const ::testing::TestParamInfo<failBackCase>& info) {
                             return "After" + std::to_string(info.param.fallback) +
                                    (info.param.margin < 0 ? std::string("NoMargin")
                                                           : "Margin" + std::to_string(info.param.margin));
                         });

// TLS: the agent trusts only what its configuration folder holds. With the
// test CA stored there as "phoneca" the line registers with digest over TLS;
// with nothing there no certificate is trusted (there is no built-in one),
// so the registrar's certificate is refused and the line fails.
class RegisterTls : public agentTest
{
protected:
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/sipua-pki-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        s_pki = tmpl;
        const std::string T = s_pki;
        ASSERT_TRUE(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + T + "/ca.key -out " + T +
                        "/ca.pem -days 2 -subj '/CN=Loopback CA' -addext basicConstraints=critical,CA:TRUE "
                        "-addext keyUsage=critical,keyCertSign,cRLSign"));
        ASSERT_TRUE(run("openssl req -newkey rsa:2048 -nodes -keyout " + T + "/server.key -out " + T +
                        "/server.csr -subj /CN=localhost"));
        std::ofstream(T + "/server.ext") << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.2\n";
        ASSERT_TRUE(run("openssl x509 -req -in " + T + "/server.csr -CA " + T + "/ca.pem -CAkey " + T +
                        "/ca.key -CAcreateserial -days 2 -extfile " + T + "/server.ext -out " + T + "/server.pem"));
    }
    static void TearDownTestSuite() { run("rm -rf '" + s_pki + "'"); }
    void TearDown() override
    {
        agentTest::TearDown();
        registrar.stop();
        if (!m_config.empty())
            run("rm -rf '" + m_config + "'");
    }
    // A private configuration folder, with the CA as "phoneca" when asked.
    void configFolder(bool withCa)
    {
        char tmpl[] = "/tmp/sipua-config-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_config = tmpl;
        if (withCa) {
            ASSERT_TRUE(run("cp '" + s_pki + "/ca.pem' '" + m_config + "/phoneca'"));
        }
        snprintf(sipua_get_phone_cfg()->client_path, sizeof sipua_get_phone_cfg()->client_path, "%s", m_config.c_str());
        sipua_get_phone_cfg()->tls_use_ca_cert = 0;
    }
    static std::string s_pki;
    std::string m_config;
    kamailioPeer registrar;
};
std::string RegisterTls::s_pki;

TEST_F(RegisterTls, TrustComesOnlyFromTheConfigurationFolder)
{
    struct row_t
    {
        const char* what;
        bool withCa;
        int lineStatus;
    };
    const row_t rows[] = {{"CA in the folder", true, 2}, {"empty folder", false, 3}};
    registrar.set_tls(s_pki);
    std::string why;
    ASSERT_TRUE(registrar.start(why)) << why;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        if (ua) {
            agentTest::TearDown();
            run("rm -rf '" + m_config + "'");
        }
        eventRecorder::instance().clear();
        configFolder(r.withCa);
        ASSERT_EQ(0, create(1));
        line_cfg line = testLine("alice", {{kamailioPeer::kHost, registrar.tls_port()}});
        line.server[0].transport = 2;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        ASSERT_EQ(0, sipua_register_open(ua, 0));
        eventRecorder& rec = eventRecorder::instance();
        ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, r.lineStatus) >= 0)) << rec.describe();
        EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, r.lineStatus == 2 ? 3 : 2));
        if (r.lineStatus == 2) {
            sipua_lock(agent(), nullptr);
            EXPECT_EQ(2, agent()->sip_lines[0].server_info[0].transport);
            sipua_unlock(agent(), nullptr);
        }
    }
}

// A scripted registrar (sipp) playing one scenario, started on loopback in a
// private folder by the tests' peer-process helper.
class sippRegistrar
{
public:
    bool start(const std::string& scenario, std::string& why)
    {
        if (system("command -v sipp >/dev/null 2>&1") != 0) {
            why = "sipp is not installed";
            return false;
        }
        char dir[] = "/tmp/sipua-sipp-XXXXXX";
        if (!mkdtemp(dir)) {
            why = "mkdtemp failed";
            return false;
        }
        m_dir = dir;
        std::ofstream xml(m_dir + "/uas.xml");
        xml << scenario;
        xml.close();
        // A port can be taken by someone else between the look-up and sipp's
        // bind; sipp then exits, and the next free port is tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = freeLoopbackPort(kamailioPeer::kHost);
            if (!m_proc.start({"sipp", "-sf", m_dir + "/uas.xml", "-i", kamailioPeer::kHost, "-p",
                               std::to_string(m_port), "-m", "1", "-nostdin"},
                              m_dir + "/sipp.log"))
                return false;
            if (sippPeer::bound(m_proc, m_port))
                return true;
            if (m_proc.running())
                break;
        }
        why = "sipp did not bind its port; log in " + m_dir;
        m_keep = true;
        return false;
    }
    ~sippRegistrar()
    {
        m_proc.stop();
        if (::testing::Test::HasFailure())
            m_keep = true;  // the helper prints the end of sipp's log; the rest stays
        if (!m_dir.empty() && !m_keep)
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    int port() const { return m_port; }
    // sipp ends by itself after its one call: 0 when the scenario ran
    // through, -1 when it has not ended within 10 s.
    int wait_exit()
    {
        const int status = m_proc.waitExit(std::chrono::seconds(10));
        return status >= 0 && status < 128 ? status : -1;
    }

private:
    bool m_keep = false;
    std::string m_dir;
    int m_port = 0;
    testSupport::peerProcess m_proc;
};

TEST_F(RegisterInterop, A503MovesTheRegisterToTheServersNextAddress)
{
    sippRegistrar refusing;
    std::string why;
    ASSERT_TRUE(refusing.start(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refuse a REGISTER with 503">
  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 503 Service Unavailable
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)", why)) << why;
    // One server name whose SRV records list the refusing registrar first.
    sipua_dns_config_srv("_sip._udp.pbx.test", "a.pbx.test", refusing.port(), 10, 10, 3600);
    sipua_dns_config_srv("_sip._udp.pbx.test", "b.pbx.test", second.port(), 20, 10, 3600);
    sipua_dns_config_a("a.pbx.test", kamailioPeer::kHost, 3600);
    sipua_dns_config_a("b.pbx.test", kamailioPeer::kHost, 3600);
    sipua_dns_config_sort_cache();
    line_cfg line = testLine("alice", {{"pbx.test", 0}});
    line.prefer_local = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    EXPECT_EQ(0, refusing.wait_exit());  // the first address did get the REGISTER and answered 503
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_SIP_SERVER, 1));
}

TEST_F(RegisterInterop, TlsFailureWithNowhereElseToGoIsReported)
{
    // The registrar never answers (the core clock stands still), so the
    // REGISTER is still running when its connection fails.
    eCore_set_clock(agent()->s_eCores[0], fakeClock, nullptr);
    const int deadPort = first.port();
    first.stop();
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, deadPort}});
    line.server_type = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 1) >= 0));
    int rid = 0;
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(agent(), nullptr);
        rid = agent()->sip_lines[0].server_info[0].rid;
        eCore_reg_t* reg = rid ? eCore_reg_find(agent()->s_eCores[0], rid) : nullptr;
        const bool sent = reg && reg->r_last_tr && osip_list_size(&reg->r_last_tr->dest_list) == 1;
        sipua_unlock(agent(), nullptr);
        return sent;
    }())));
    eCore_event_t* ev = nullptr;
    ASSERT_EQ(0, _eCore_event_init(&ev, ECORE_SSL_ERROR));
    ev->linedata.lid = 0;
    ev->rid = rid;
    ev->reason_code = -3;
    sipua_process_eCore_event(agent(), agent()->s_eCores[0], ev);
    // One destination only: the line fails (and asks for a reload) instead of
    // waiting silently.
    EXPECT_GE(rec.find(SIP_REG_UPDATE_REGISTER, 3), 0);
    EXPECT_GE(rec.find(SIP_CMD_RELOAD_ACCOUNT, 0), 0);
}

// A registrar's step: the next REGISTER answered 423 with this minimum.
std::string tooBrief(int minExpires)
{
    return R"(  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 423 Interval Too Brief
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Min-Expires: )" +
           std::to_string(minExpires) + R"(
Content-Length: 0

]]></send>
)";
}

TEST_F(RegisterInterop, TooBriefIsRetriedWithTheRegistrarsMinimum)
{
    sippRegistrar registrar;
    std::string why;
    ASSERT_TRUE(registrar.start(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="423 then 200">
)" + tooBrief(600) + R"(  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=600
Content-Length: 0

]]></send>
</scenario>
)",
                                why))
        << why;
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, registrar.port()}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));  // asks for 300 s
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    EXPECT_EQ(0, registrar.wait_exit());
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
    sipua_lock(agent(), nullptr);
    eCore_reg_t* reg = eCore_reg_find(agent()->s_eCores[0], agent()->sip_lines[0].server_info[0].rid);
    ASSERT_NE(nullptr, reg);
    EXPECT_EQ(600, reg->r_reg_period);  // refreshed by the registrar's minimum, not the 300 asked
    sipua_unlock(agent(), nullptr);
}

// The answer a redirecting registrar gives, with these extra header lines.
std::string redirectScenario(const std::string& contact, const std::string& extra, int rounds)
{
    std::string xml = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="redirect a REGISTER">
)";
    for (int i = 0; i < rounds; ++i)
        xml += R"(  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 302 Moved Temporarily
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Contact: )" + contact + "\n" + extra + R"(Content-Length: 0

]]></send>
)";
    return xml + "</scenario>\n";
}

std::atomic<int64_t> g_timer_ms{0};
int64_t timerClock() { return g_timer_ms.load(); }

// Returns once the agent thread has run a whole round of its loop, timers
// included, after the call began. Its round ends by draining the request
// queue: a request without a handler is queued and waited for until taken,
// twice, so that one full round lies between the two.
::testing::AssertionResult agentRanARound(sipua_t* agent)
{
    for (int i = 0; i < 2; ++i) {
        sipua_api_event_t* marker = sipua_api_event_init(0, 0, -1);  // no such request: taken and freed
        if (!marker || sipua_api_event_add(&agent->api, marker) != 0)
            return ::testing::AssertionFailure() << "the agent's request queue refused the marker";
        const auto taken = [&] {
            std::lock_guard<std::mutex> guard(agent->api.lock);
            return agent->api.j_apievents.empty();
        };
        if (::testing::AssertionResult r = WAIT_UNTIL(taken()); !r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

// A registrar that answers 423 with a Min-Expires below what was asked would
// refuse every copy with its minimum: the REGISTER is not sent again at once
// (before, four copies followed back to back, and again at every refresh), the
// line fails and its back-off decides when to try again.
TEST_F(RegisterInterop, TooBriefWithLessThanAskedIsAFailureNotABurst)
{
    sippRegistrar registrar;
    std::string why;
    ASSERT_TRUE(registrar.start(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="423 asking for less">
)" + tooBrief(60) + R"(</scenario>
)",
                                why))
        << why;
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, registrar.port()}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0)); // asks for 300 s
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 3) >= 0)) << rec.describe();
    EXPECT_EQ(0, registrar.wait_exit()) << "one REGISTER, answered once";
    EXPECT_GE(rec.find(SIP_REG_UPDATE_RETRY_TIME, 30), 0) << "the line's back-off takes over";
    EXPECT_EQ(423, reasonOf(rec.events()[size_t(rec.find(SIP_REG_UPDATE_REGISTER, 3))]).code);
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 2));
}

TEST_F(RegisterInterop, A302SendsTheRegisterToTheContactAndKeepsItForNinetySeconds)
{
    g_timer_ms = 1000000;
    sipua_timer_set_clock(timerClock);
    struct restore_t
    {
        ~restore_t() { sipua_timer_set_clock(nullptr); }
    } restore;
    sippRegistrar redirecting;
    std::string why;
    const std::string target = "<sip:" + std::string(kamailioPeer::kHost) + ":" + std::to_string(second.port()) + ">";
    ASSERT_TRUE(redirecting.start(redirectScenario(target, "", 1), why)) << why;
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, redirecting.port()}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    // The second registrar (digest and all) took the REGISTER.
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();
    EXPECT_EQ(0, redirecting.wait_exit());
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
    sipua_lock(agent(), nullptr);
    const sipua_server_info_t& info = agent()->sip_lines[0].server_info[0];
    EXPECT_EQ(2, info.status);
    // No expiry in the answer: the redirect stays (90 s) for the refreshes.
    ASSERT_EQ(1u, info.redirect_list.size());
    EXPECT_STREQ(kamailioPeer::kHost, info.redirect_list[0].host);
    EXPECT_EQ(second.port(), info.redirect_list[0].port);
    EXPECT_TRUE(info.redirect_blocked.empty());  // forgotten at the first success
    sipua_unlock(agent(), nullptr);
    auto redirects = [&] {
        sipua_lock(agent(), nullptr);
        const size_t n = agent()->sip_lines[0].server_info[0].redirect_list.size();
        sipua_unlock(agent(), nullptr);
        return n;
    };
    g_timer_ms += 89000;
    ASSERT_TRUE(agentRanARound(agent()));  // its timers have seen the new time
    EXPECT_EQ(1u, redirects());
    g_timer_ms += 2000;
    EXPECT_TRUE(WAIT_UNTIL(redirects() == 0));
}

// Un-registration waits `delay_unreg_4_unsub` seconds (for the line's
// subscriptions to end) and not a moment less, then unregisters at the
// registrar and reports the line unregistered once the 200 is in.
TEST_F(RegisterInterop, UnregisterGoesOutWhenTheDelayForSubscriptionsIsUp)
{
    g_timer_ms = 1000000;
    sipua_timer_set_clock(timerClock);
    struct restore_t
    {
        ~restore_t() { sipua_timer_set_clock(nullptr); }
    } restore;
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}});
    line.unreg_timeout = 10;
    line.delay_unreg_4_unsub = 5;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0)) << rec.describe();

    ASSERT_EQ(0, sipua_register_close(ua, 0));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 4) >= 0));
    // The delay runs from when the agent armed it.
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(agent(), nullptr);
        const bool armed = !agent()->sip_lines[0].timers[0].timers.empty();
        sipua_unlock(agent(), nullptr);
        return armed;
    }())));
    auto serverStatus = [&] {
        sipua_lock(agent(), nullptr);
        const int status = agent()->sip_lines[0].server_info[0].status;
        sipua_unlock(agent(), nullptr);
        return status;
    };
    g_timer_ms += 4999;
    EXPECT_FALSE(testSupport::waitUntil("unregistered early", [&] { return serverStatus() != 2; },
                                        testSupport::yieldStep, std::chrono::milliseconds(300)));
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 5));
    g_timer_ms += 1;
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 5) >= 0)) << rec.describe();
    sipua_lock(agent(), nullptr);
    EXPECT_EQ(0, agent()->sip_lines[0].server_info[0].rid);  // the registration is gone
    sipua_unlock(agent(), nullptr);
}

TEST_F(RegisterInterop, ARedirectBackToABlockedAddressFailsTheLine)
{
    sippRegistrar redirecting;
    std::string why;
    // Both answers send the REGISTER back to the redirecting registrar itself.
    ASSERT_TRUE(redirecting.start(redirectScenario("<sip:[local_ip]:[local_port]>", "Expires: 0\n", 2), why)) << why;
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, redirecting.port()}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 3) >= 0)) << rec.describe();
    EXPECT_EQ(0, redirecting.wait_exit());  // the second REGISTER did reach it
    EXPECT_EQ("redirect register failed!",
              std::string(reasonOf(rec.events()[size_t(rec.find(SIP_REG_UPDATE_REGISTER, 3))]).text));
    sipua_lock(agent(), nullptr);
    EXPECT_TRUE(agent()->sip_lines[0].server_info[0].redirect_list.empty());  // Expires 0 kept nothing
    sipua_unlock(agent(), nullptr);
}
} // namespace
