// The aligned-PER codec against an independent one: Erlang/OTP's ASN.1 compiler in
// aligned PER over the same modules. Erlang encodes random values of every named type;
// we decode them and must encode the very same octets again. Messages we build are
// decoded and encoded again by Erlang, which must give back our octets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "erl_peer.h"
#include "h323/per.h"

using namespace h323::asn;

namespace {

class PerAgainstErlang : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!h323test::HaveErlang()) return;
    peer_ = new h323test::ChildProcess({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run",
                                        "per_peer", "main"},
                                       h323test::ErlDir());
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "Erlang is not installed";
  }
  static h323test::ChildProcess* peer_;
};
h323test::ChildProcess* PerAgainstErlang::peer_ = nullptr;

// "H225.RasMessage" -> "H225 RasMessage"
std::string PeerName(uint32_t type) {
  std::string n = TypeName(type);
  n[n.find('.')] = ' ';
  return n;
}

bool IsNamed(uint32_t type) {
  const std::string n = TypeName(type);
  return n.find('.') == n.rfind('.');
}

}  // namespace

// Each run draws other values; a failure names its seed, and
// CONFCLIENT_PER_SEED=<first seed> draws the same values again.
TEST_F(PerAgainstErlang, EveryNamedTypeDecodesAndReencodesErlangsOctets) {
    const char* fixed = std::getenv("CONFCLIENT_PER_SEED");
    const long first = fixed ? std::atol(fixed) : static_cast<long>(std::time(nullptr) % 1000000) * 3 + 1;
    std::printf("values from seed %ld on (CONFCLIENT_PER_SEED=%ld draws them again)\n", first, first);
    int checked = 0, failed = 0, skipped = 0, tooDeep = 0;
    for (uint32_t t = 0; t < kTypeCount; ++t)
    {
        if (!IsNamed(t))
            continue;
        for (long seed = first; seed < first + 3; ++seed)
        {
            SCOPED_TRACE(std::string(TypeName(t)) + " seed " + std::to_string(seed));
            const std::string reply = peer_->ask("gen " + PeerName(t) + " " + std::to_string(seed));
            if (reply.rfind("skip", 0) == 0)
            {
                ++skipped;
                continue;
            }
            ASSERT_EQ(reply.substr(0, 3), "ok ") << reply;
            const std::string wire = h323test::Unhex(reply.substr(3));
            Value v;
            std::string err;
            if (!Decode(t, wire, v, &err))
            {
                // Erlang's random values of the recursive generic-parameter types
                // now and then nest deeper than our decoder's bound, which keeps a
                // peer's PDU from driving the recursion: refused on purpose.
                if (err.rfind("nesting too deep", 0) == 0)
                {
                    ++tooDeep;
                    continue;
                }
                ADD_FAILURE() << "decode: " << err << " of " << reply.substr(3, 400);
                if (++failed > 20)
                    return;
                continue;
            }
            std::string again;
            ASSERT_TRUE(Encode(v, again, &err)) << err;
            if (again != wire)
            {
                ADD_FAILURE() << "ours:   " << h323test::Hex(again).substr(0, 400)
                              << "\nerlang: " << reply.substr(3, 400);
                if (++failed > 20)
                    return;
            }
            ++checked;
        }
    }
  std::printf("%d values checked, %d not generated in time, %d beyond the nesting bound\n", checked, skipped, tooDeep);
  EXPECT_GT(checked, 1000);
  EXPECT_LE(tooDeep, 3);
}
