#include "dns_answer.h"
#include "dns_wire.h"

#include <gtest/gtest.h>

using namespace dnstest;

namespace
{
dnsutils_answer_t parse(const std::vector<uint8_t>& b, bool additional, int expect)
{
    dnsutils_answer_t out;
    EXPECT_EQ(expect, dnsutils_parse_answer(b.data(), b.size(), additional, &out));
    return out;
}
}  // namespace

TEST(DnsAnswer, ReadsEveryKindAndSkipsUnknownTypes)
{
    Rr txt{"ex.test", 16, 60, {3, 'a', 'b', 'c'}};
    Rr aaaa{"h.ex.test", 28, 30, std::vector<uint8_t>(16, 0)};
    aaaa.rdata[15] = 1;
    const auto b = message(7, "ex.test", 35, 0,
                           {naptr("ex.test", 10, 20, "SIPS+D2T", "_sips._tcp.ex.test", 90), txt,
                            srv("_sip._udp.ex.test", 1, 2, 5070, "h.ex.test"), aaaa,
                            Rr{"ex.test", 2, 40, {}}},
                           {a("h.ex.test", "192.0.2.9", 77)});
    const auto out = parse(b, true, DNSUTILS_PARSE_MALFORMED);  // the empty NS name runs short
    EXPECT_TRUE(out.answers.empty());

    const auto good = message(7, "ex.test", 35, 0,
                              {naptr("ex.test", 10, 20, "SIPS+D2T", "_sips._tcp.ex.test", 90), txt,
                               srv("_sip._udp.ex.test", 1, 2, 5070, "h.ex.test"), aaaa,
                               Rr{"ex.test", 2, 40, {0xC0, 12}}},
                              {a("h.ex.test", "192.0.2.9", 77)});
    const auto ok = parse(good, true, DNSUTILS_PARSE_OK);
    ASSERT_EQ(4u, ok.answers.size());
    EXPECT_EQ(35, ok.answers[0].type);
    EXPECT_EQ("_sips._tcp.ex.test", ok.answers[0].text);
    EXPECT_EQ(2, ok.answers[0].transport);
    EXPECT_EQ(10, ok.answers[0].order);
    EXPECT_EQ(20, ok.answers[0].preference);
    EXPECT_EQ(90u, ok.answers[0].ttl);
    EXPECT_EQ("h.ex.test", ok.answers[1].text);
    EXPECT_EQ(5070, ok.answers[1].port);
    EXPECT_EQ("::1", ok.answers[2].text);
    EXPECT_EQ(2, ok.answers[3].type);
    EXPECT_EQ("ex.test", ok.answers[3].text);  // followed the compression pointer
    ASSERT_EQ(1u, ok.additional.size());
    EXPECT_EQ("192.0.2.9", ok.additional[0].text);
    EXPECT_TRUE(parse(good, false, DNSUTILS_PARSE_OK).additional.empty());
}

TEST(DnsAnswer, MalformedAnswersYieldNothing)
{
    const auto base = message(1, "ex.test", 1, 0, {a("ex.test", "192.0.2.1")});
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than a header", {0, 1, 0x81}});
    cases.push_back({"cut inside the record", {base.begin(), base.end() - 2}});
    cases.push_back({"A with six bytes", message(1, "ex.test", 1, 0, {Rr{"ex.test", 1, 9, {1, 2, 3, 4, 5, 6}}})});
    cases.push_back({"AAAA with four bytes", message(1, "ex.test", 28, 0, {Rr{"ex.test", 28, 9, {1, 2, 3, 4}}})});
    {
        auto srvShort = srv("s.ex.test", 1, 1, 5060, "h.ex.test");
        srvShort.rdata.resize(5);
        cases.push_back({"SRV data shorter than its fields", message(1, "s.ex.test", 33, 0, {srvShort})});
    }
    {
        auto srvLong = srv("s.ex.test", 1, 1, 5060, "h.ex.test");
        srvLong.rdata.push_back(0);
        cases.push_back({"SRV data longer than its fields", message(1, "s.ex.test", 33, 0, {srvLong})});
    }
    {
        auto n = naptr("ex.test", 1, 1, "SIP+D2U", "_sip._udp.ex.test");
        n.rdata[4] = 200;  // the flags string claims more than the data holds
        cases.push_back({"NAPTR string past its data", message(1, "ex.test", 35, 0, {n})});
    }
    {
        // An answer whose owner name points at itself.
        std::vector<uint8_t> loop(base.begin(), base.begin() + 12);
        loop[5] = 0;  // no question
        const size_t at = loop.size();
        loop.push_back(0xC0);
        loop.push_back(uint8_t(at));
        put16(loop, 1);
        put16(loop, 1);
        put32(loop, 9);
        put16(loop, 4);
        for (int i = 0; i < 4; ++i)
            loop.push_back(1);
        cases.push_back({"compression loop", loop});
    }
    {
        auto big = base;
        big[7] = 5;  // five answers announced, one present
        cases.push_back({"more answers announced than present", big});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto out = parse(c.bytes, true, DNSUTILS_PARSE_MALFORMED);
        EXPECT_TRUE(out.answers.empty());
    }
}

TEST(DnsAnswer, NaptrServicesMapToTransports)
{
    const std::pair<const char*, int> table[] = {
        {"SIP+D2U", 0}, {"sip+d2t", 1}, {"SIPS+D2T", 2}, {"SIPS+D2U", 3}, {"E2U+sip", 3}, {"", 3}};
    for (const auto& [service, transport] : table)
    {
        SCOPED_TRACE(service);
        EXPECT_EQ(transport, dnsutils_naptr_service_transport(service));
    }
}
