#pragma once
// Starts a private kamailio registrar with digest authentication on a free
// loopback port, in its own temporary folder, run by the tests' peer-process
// helper.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "wait_until.h"

class kamailioPeer
{
public:
    // The registrar listens on 127.0.0.2: the core refuses 127.0.0.1 as a destination.
    static constexpr const char* kHost = "127.0.0.2";

    ~kamailioPeer() { stop(); }

    // Returns false (with a reason) when kamailio is missing or never becomes ready.
    // A registrar that comes back passes the port it had; 0 takes a free one.
    bool start(std::string& why, int port = 0)
    {
        // A free port can be taken by another program between the look and
        // kamailio's bind, and kamailio then ends at once: a port of our own
        // choosing is chosen again, a few times.
        for (int attempt = 1;; ++attempt)
        {
            if (start_once(why, port))
                return true;
            if (port > 0 || attempt == 3 || m_proc.running())
                return false;
            stop();
        }
    }

    bool start_once(std::string& why, int port)
    {
        char tmpl[] = "/tmp/sipcore-kam-XXXXXX";
        if (!mkdtemp(tmpl)) {
            why = "mkdtemp failed";
            return false;
        }
        m_dir = tmpl;
        m_port = port > 0 ? port : free_port();
        // A registrar that comes back waits until the old one's processes let
        // go of its port (its children may outlive it for a moment).
        const auto freeBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_free(m_port) && std::chrono::steady_clock::now() < freeBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream cfg(m_dir + "/kamailio.cfg");
        cfg << "#!KAMAILIO\n"
               "debug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
               "listen=udp:" << kHost << ":" << m_port << "\n"
               "listen=tcp:" << kHost << ":" << m_port << "\n";
        if (!m_tls_dir.empty())
            cfg << "enable_tls=yes\nlisten=tls:" << kHost << ":" << m_port + 1 << "\n";
        cfg << 
               "alias=\"" << kHost << ":" << m_port << "\"\nalias=\"localhost\"\n"
               "";
        if (!m_tls_dir.empty())
            cfg << "loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"" << m_dir << "/tls.cfg\")\n";
        cfg << "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"maxfwd.so\"\n"
               "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"sanity.so\"\n"
               "loadmodule \"htable.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n";
        if (m_request_log)
            cfg << "loadmodule \"xlog.so\"\n";
        if (m_presence)
            // Subscriptions and publications in memory only (no database).
            cfg << "loadmodule \"presence.so\"\nloadmodule \"presence_dialoginfo.so\"\nloadmodule \"presence_mwi.so\"\n"
                   "modparam(\"presence\", \"subs_db_mode\", 0)\nmodparam(\"presence\", \"publ_cache\", 2)\n"
                   "modparam(\"presence\", \"server_address\", \"sip:" << kHost << ":" << m_port << "\")\n";
        cfg << "modparam(\"usrloc\", \"db_mode\", 0)\n"
               "modparam(\"htable\", \"htable\", \"users=>size=4;\")\n"
               "modparam(\"auth\", \"nonce_count\", 0)\n";
        if (m_nonce_expire > 0)
            cfg << "modparam(\"auth\", \"nonce_expire\", " << m_nonce_expire << ")\n";
        if (m_max_expires > 0)
            cfg << "modparam(\"registrar\", \"min_expires\", 1)\nmodparam(\"registrar\", \"max_expires\", "
                << m_max_expires << ")\n";
        cfg << "event_route[htable:mod-init] {\n  $sht(users=>alice) = \"" << m_alice_password
            << "\";\n"
               "  $sht(users=>bob) = \"bobpw\";\n}\n"
               "request_route {\n";
        if (m_request_log)
            cfg << "  xlog(\"L_NOTICE\", \"request seen: $rm\\n\");\n";
        cfg << "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
               "  if (!sanity_check()) { exit; }\n"
               "  if (is_method(\"REGISTER\")) {\n"
               "    $var(pw) = $sht(users=>$au);\n"
               "    if ($var(pw) == $null || !pv_www_authenticate(\"loopback.test\", \"$var(pw)\", \"0\")) {\n"
               "      www_challenge(\"loopback.test\", \"" << m_qop << "\");\n      exit;\n    }\n"
               "    consume_credentials();\n"
               "    if (!save(\"location\")) { sl_reply_error(); }\n    exit;\n  }\n"
               "  if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n";
        if (m_presence)
            cfg << "  if (is_method(\"PUBLISH|SUBSCRIBE\")) {\n"
                   "    if (!t_newtran()) { sl_reply_error(); exit; }\n"
                   "    if (is_method(\"PUBLISH\")) { handle_publish(); } else { handle_subscribe(); }\n"
                   "    t_release();\n    exit;\n  }\n";
        if (m_proxy || m_challenge) {
            // Calls go to the registered contact of the Request-URI's user
            // (or, for a challenging proxy, to the Request-URI itself);
            // in-dialog requests too (no Record-Route; a transfer's REFER among
            // them), CANCEL with its INVITE.
            cfg << "  if (is_method(\"CANCEL\")) { if (t_check_trans()) { t_relay(); } exit; }\n";
            if (m_challenge)
                cfg << "  if (is_method(\"INVITE\") && !has_totag()) {\n"
                       "    $var(pw) = $sht(users=>$au);\n"
                       "    if ($var(pw) == $null || !pv_proxy_authenticate(\"loopback.test\", \"$var(pw)\", \"0\")) {\n"
                       "      proxy_challenge(\"loopback.test\", \"0\");\n      exit;\n    }\n"
                       "    consume_credentials();\n  }\n";
            cfg << "  if (is_method(\"INVITE|ACK|BYE|REFER\")) {\n";
            if (m_proxy)
                cfg << "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n";
            cfg << "    t_relay();\n    exit;\n  }\n";
        }
        cfg << "  sl_send_reply(\"403\", \"Forbidden\");\n}\n";
        cfg.close();
        if (!m_tls_dir.empty()) {
            std::ofstream tcfg(m_dir + "/tls.cfg");
            tcfg << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                    "private_key = " << m_tls_dir << "/server.key\ncertificate = " << m_tls_dir << "/server.pem\n";
        }
        const std::string log = m_dir + "/kam.log";
        if (!m_proc.start({"kamailio", "-f", m_dir + "/kamailio.cfg", "-DD", "-E", "-P", m_dir + "/kam.pid", "-Y",
                           m_dir, "-m", "32", "-M", "8"},
                          log)) {
            why = "kamailio could not be started";
            return false;
        }
        if (!wait_ready()) {
            why = "kamailio did not answer OPTIONS; log in " + log;
            return false;
        }
        return true;
    }

    void stop()
    {
        m_proc.stop();
        // A failed test keeps the folder: the helper prints the end of the
        // log, and the rest stays for a look.
        if (!m_dir.empty() && !::testing::Test::HasFailure())
            std::system(("rm -rf '" + m_dir + "'").c_str());
        m_dir.clear();
    }

    int port() const { return m_port; }
    int tls_port() const { return m_port + 1; }
    // Serves TLS on port() + 1 with server.pem and server.key of this folder.
    void set_tls(const std::string& dir) { m_tls_dir = dir; }
    void set_qop(bool on) { m_qop = on ? "1" : "0"; }
    // Also proxies calls to the registered users (alice, bob).
    void set_proxy(bool on) { m_proxy = on; }
    // Also relays calls to their Request-URI, challenging each new INVITE with 407.
    void set_challenging_proxy(bool on) { m_challenge = on; }
    // Writes a line for every request it receives, counted by requests_seen().
    void set_request_log(bool on) { m_request_log = on; }
    // How many requests of `method` reached it so far (with set_request_log).
    int requests_seen(const std::string& method) const
    {
        std::ifstream log(m_dir + "/kam.log");
        const std::string mark = "request seen: " + method;
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.size() >= mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
        return count;
    }
    // alice's password from the next start on ("alicepw" unless set).
    void set_alice_password(const std::string& password) { m_alice_password = password; }
    // A nonce lives this many seconds (kamailio's default is 300).
    void set_nonce_expire(int seconds) { m_nonce_expire = seconds; }
    // Grants a binding at most this many seconds, whatever was asked.
    void set_max_expires(int seconds) { m_max_expires = seconds; }
    // Also serves the dialog (BLF) and message-summary (MWI) events, with
    // PUBLISH as the way state comes in.
    void set_presence(bool on) { m_presence = on; }

    // A UDP socket of 127.0.0.3 (a client beside the registrar) on a free
    // port, written to `localPort`; a receive waits at most 100 ms.
    static int clientSocket(int& localPort)
    {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.3", &me.sin_addr);
        bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t len = sizeof me;
        getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
        localPort = ntohs(me.sin_port);
        return s;
    }
    // The registrar's UDP address.
    sockaddr_in address() const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(m_port));
        inet_pton(AF_INET, kHost, &to.sin_addr);
        return to;
    }

private:
    // A UDP port of kHost that is free for TCP too (kamailio listens on both).
    static int free_port()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, kHost, &a.sin_addr);
            bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t len = sizeof a;
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
            close(s);
            const int port = ntohs(a.sin_port);
            if (port_free(port))
                return port;
        }
        return 0;
    }

    // True when both a UDP and a listening TCP socket can take kHost:port.
    static bool port_free(int port)
    {
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            int s = socket(AF_INET, type, 0);
            int on = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, kHost, &a.sin_addr);
            const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (!ok)
                return false;
        }
        return true;
    }

    // Ready once it answers an OPTIONS request (deadline 10 s).
    bool wait_ready()
    {
        int myPort = 0;
        const int s = clientSocket(myPort);
        sockaddr_in to = address();
        const std::string req =
            "OPTIONS sip:" + std::string(kHost) + ":" + std::to_string(m_port) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" + std::to_string(myPort) +
            ";branch=z9hG4bKready\r\nMax-Forwards: 70\r\nTo: <sip:ping@" + kHost +
            ">\r\nFrom: <sip:ping@127.0.0.3>;tag=1\r\nCall-ID: ready@127.0.0.3\r\nCSeq: 1 OPTIONS\r\n"
            "Content-Length: 0\r\n\r\n";
        const bool ok = testSupport::waitUntil(
                            "kamailio answers OPTIONS",
                            [&] {
                                if (!m_proc.running())
                                    return true;
                                sendto(s, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                                char buf[2048];
                                const ssize_t n = recv(s, buf, sizeof buf - 1, 0);
                                return n > 12 && std::string(buf, size_t(n)).rfind("SIP/2.0 200", 0) == 0;
                            },
                            testSupport::yieldStep, std::chrono::seconds(10)) &&
                        m_proc.running();
        close(s);
        return ok;
    }

    std::string m_dir;
    int m_port = 0;
    testSupport::peerProcess m_proc;
    std::string m_qop = "0";
    bool m_proxy = false;
    bool m_challenge = false;
    bool m_presence = false;
    bool m_request_log = false;
    std::string m_alice_password = "alicepw";
    int m_nonce_expire = 0;
    int m_max_expires = 0;
    std::string m_tls_dir;
};
