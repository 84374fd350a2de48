// Other phones subscribing to this one, played by sipp on loopback: the
// answer by package and line state, the busy-lamp notifier's documents, a
// held call's change reaching every watcher, and the watchers ended with the
// line's subscriptions.
#include <arpa/inet.h>

#include "feature_fixture.h"
#include "sipp_peer.h"
#include "eCore_notify.h"
#include "sipua_insub.h"
#include "ecore_notify_internal.h"

#include <string>

namespace
{
// A watcher's SUBSCRIBE; `extra` holds its Event and Expires lines.
std::string subscribeStep(int cseq, const std::string& extra, bool inDialog)
{
    // No retransmission: loopback loses nothing, and a request waiting for
    // its answer would hold back a NOTIFY that comes first.
    return "  <send><![CDATA[\n"
           "SUBSCRIBE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:watcher@[local_ip]>;tag=[pid]w[call_number]\n"
           "To: <sip:alice@127.0.0.2>" +
           std::string(inDialog ? "[peer_tag_param]" : "") +
           "\n"
           "Call-ID: [call_id]\n"
           "CSeq: " +
           std::to_string(cseq) +
           " SUBSCRIBE\n"
           "Contact: <sip:watcher@[local_ip]:[local_port]>\n"
           "Max-Forwards: 70\n" +
           extra +
           "Content-Length: 0\n\n"
           "]]></send>\n";
}

// Receives a NOTIFY whose header and body match the regular expressions
// (empty: not checked), and answers it 200.
std::string notifyStep(const std::string& state, const std::string& body, int n)
{
    std::string checks;
    if (!state.empty())
        checks += "<ereg regexp=\"" + state +
                  "\" search_in=\"hdr\" header=\"Subscription-State:\" check_it=\"true\" assign_to=\"s" +
                  std::to_string(n) + "\"/>";
    if (!body.empty())
        checks += "<ereg regexp=\"" + body + "\" search_in=\"body\" check_it=\"true\" assign_to=\"b" +
                  std::to_string(n) + "\"/>";
    std::string used;
    if (!state.empty())
        used += "s" + std::to_string(n);
    if (!body.empty())
        used += (used.empty() ? "b" : ",b") + std::to_string(n);
    // sipp refuses a variable that is set and never read.
    return "  <recv request=\"NOTIFY\">" + (checks.empty() ? "" : "<action>" + checks + "</action>") +
           "</recv>\n" + (used.empty() ? "" : "  <Reference variables=\"" + used + "\"/>\n") +
           "  <send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
           "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n";
}

// The 200 to a SUBSCRIBE, before or after the NOTIFY that follows it (the
// agent may send that NOTIFY first); another answer fails the scenario.
const std::string kAccepted = "  <recv response=\"200\" optional=\"true\"/>\n";

// A scenario must not end on an optional step: sipp would wait for it.
std::string acceptedThenNotify(const std::string& notify, bool last = false)
{
    return kAccepted + notify + (last ? "" : kAccepted);
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n"
           "<scenario name=\"watcher\">\n" +
           steps + "</scenario>\n";
}

// The full document of a line without calls: its one placeholder element.
const std::string kFullPlaceholder = "&lt;state&gt;terminated&lt;/state&gt;&lt;/dialog&gt;";
} // namespace

class Watchers : public featureLineTest
{
protected:
    void SetUp() override
    {
        if (!sippPeer::available())
            GTEST_SKIP() << "sipp is not installed";
        featureLineTest::SetUp();
    }
    // Plays a scenario against the agent; sipp's exit code.
    void play(sippPeer& sipp, const std::string& steps)
    {
        std::string why;
        const std::string target = "127.0.0.3:" + std::to_string(cfg.sip_port);
        ASSERT_TRUE(sipp.start({target, "-sf", "{xml}", "-i", notifierPeer::kHost, "-p", "{port}", "-timeout",
                                "20s", "-timeout_error"},
                               scenario(steps), why))
            << why;
    }
    // The local CSeq of the line's first watcher, and the CSeq of its last
    // SUBSCRIBE once that is answered; -1 for what is not there.
    std::pair<int, int> watcherCseqs()
    {
        std::pair<int, int> out{-1, -1};
        locked(
            [&]
            {
                for (eCore_notify_t* n = eCore_notifies(core()); n; n = n->next)
                    if (eCore_dialog_t* d = n->n_dialogs; d && d->d_dialog)
                    {
                        const core_transaction_t* last = _eCore_find_last_inc_subscribe(n, d);
                        const bool answered =
                            last && (last->state == NIST_COMPLETED || last->state == NIST_TERMINATED);
                        out = {d->d_dialog->local_cseq, answered ? d->d_dialog->remote_cseq : -1};
                        break;
                    }
            });
        return out;
    }
};

TEST_F(Watchers, SubscribeIsAnsweredByPackageAndLineState)
{
    const struct
    {
        const char* name;
        std::string headers;
        bool registered;
        int status;
        std::string notify; // the NOTIFY that follows; empty: none is awaited
    } rows[] = {
        {"dialog", "Event: dialog\nExpires: 600\n", true, 200,
         notifyStep("active;expires=", kFullPlaceholder, 1)},
        {"ending", "Event: dialog\nExpires: 0\n", true, 200, notifyStep("terminated;reason=timeout", "", 1)},
        {"dialog in any case", "Event: Dialog\nExpires: 600\n", true, 200, notifyStep("active", "", 1)},
        {"presence", "Event: presence\nExpires: 600\n", true, 489, ""},
        {"shared line off", "Event: dialog;sla\nExpires: 600\n", true, 489, ""},
        {"no package", "Expires: 600\n", true, 400, ""},
        {"unregistered line", "Event: dialog\nExpires: 600\n", false, 404, ""},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        locked([&] { theLine()->status = r.registered ? SIPUA_LINE_STATUS_REGISTERED : 0; });
        sippPeer sipp;
        play(sipp, subscribeStep(1, r.headers, false) +
                       (r.status == 200 ? acceptedThenNotify(r.notify, true)
                                        : "  <recv response=\"" + std::to_string(r.status) + "\"/>\n"));
        EXPECT_EQ(0, sipp.wait_exit()) << sipp.messages();
    }
}

TEST_F(Watchers, HeldCallChangesReachWatchersAndTheLineEndsThem)
{
    sippPeer sipp;
    play(sipp, subscribeStep(1, "Event: dialog\nExpires: 600\n", false) +
                   acceptedThenNotify(notifyStep("active", kFullPlaceholder, 1)) +
                   notifyStep("active", kFullPlaceholder, 2) +
                   subscribeStep(2, "Event: dialog\nExpires: 600\n", true) +
                   acceptedThenNotify(
                       notifyStep("terminated;reason=deactivated", "state=&quot;full&quot;", 3), true));
    // Each change is made once the SUBSCRIBE before it is answered, so the
    // NOTIFY it causes comes after that answer.
    ASSERT_TRUE(WAIT_UNTIL(watcherCseqs().second == 1));
    int rc = 0;
    locked(
        [&]
        {
            // Only a move into or out of status 11 (held) is news to a watcher.
            EXPECT_EQ(-1, sipua_in_blf_call_status_update(core(), theLine(), 5, 5));
            rc = sipua_in_blf_call_status_update(core(), theLine(), 3, 5);
            rc += sipua_in_blf_call_status_update(core(), theLine(), 5, 11);
        });
    EXPECT_EQ(0, rc);
    // The watcher's refresh is answered without a NOTIFY of its own.
    ASSERT_TRUE(WAIT_UNTIL(watcherCseqs().second == 2)) << sipp.messages();
    locked([&] { sipua_do_line_unsubscribe(agent(), core(), nullptr, 0); });
    EXPECT_EQ(0, sipp.wait_exit()) << sipp.messages();
}
