#include "frame_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FrameLimits, CountsFieldsAndViaValuesOfTheHeaderSection)
{
    const struct
    {
        const char* name;
        std::string text;
        int headers, vias;
    } cases[] = {
        {"plain", "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nTo: <sip:a@b>\r\n\r\n", 2, 1},
        {"compact and comma-separated Via", "OPTIONS sip:a@b SIP/2.0\r\nv: SIP/2.0/UDP a, SIP/2.0/UDP b\r\nVIA: SIP/2.0/UDP c\r\n\r\n", 2, 3},
        {"a folded line is one field", "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP a,\r\n SIP/2.0/UDP b\r\nTo: x\r\n\r\n", 2, 2},
        {"quoted comma", "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP a;x=\"1,2\"\r\n\r\n", 1, 1},
        {"body lines are not headers", "MESSAGE sip:a@b SIP/2.0\r\nTo: x\r\n\r\nVia: body\r\nA: b\r\n", 1, 0},
        {"bare line feeds", "OPTIONS sip:a@b SIP/2.0\nVia: SIP/2.0/UDP a\nTo: x\n\n", 2, 1},
        {"start line only", "OPTIONS sip:a@b SIP/2.0", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core_frame_counts_t n = core_frame_count_headers(c.text.data(), c.text.size(), 1000);
        EXPECT_EQ(c.headers, n.headers);
        EXPECT_EQ(c.vias, n.vias);
    }
}

TEST(FrameLimits, AnswerableRequestKeepsWhatAnAnswerNeeds)
{
    const std::string req = "INVITE sip:a@b SIP/2.0\r\nX-A: 1\r\nv: SIP/2.0/UDP first;branch=z9hG4bK1, SIP/2.0/UDP second\r\n"
                            "Via: SIP/2.0/UDP third\r\nf: <sip:c@d>;tag=1\r\nt: <sip:a@b>\r\ni: abc\r\nCSeq: 5 INVITE\r\n"
                            "Content-Length: 3\r\n\r\nxyz";
    EXPECT_EQ("INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP first;branch=z9hG4bK1\r\nFrom: <sip:c@d>;tag=1\r\n"
              "To: <sip:a@b>\r\nCall-ID: abc\r\nCSeq: 5 INVITE\r\nContent-Length: 0\r\n\r\n",
              core_frame_answerable_request(req.data(), req.size()));
    const std::string resp = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a\r\nFrom: x\r\nTo: y\r\nCall-ID: z\r\nCSeq: 1 A\r\n\r\n";
    EXPECT_EQ("", core_frame_answerable_request(resp.data(), resp.size())) << "responses are never answered";
    const std::string noCallId = "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP a\r\nFrom: x\r\nTo: y\r\nCSeq: 1 OPTIONS\r\n\r\n";
    EXPECT_EQ("", core_frame_answerable_request(noCallId.data(), noCallId.size()));
}

} // namespace
