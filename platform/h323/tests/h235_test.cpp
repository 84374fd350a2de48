// H.235: the password hash token, the Diffie-Hellman exchange with its wrapped media keys,
// and the media-encryption decision.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "h323/h235.h"
#include "h323/rtp.h"

using namespace h323;

TEST(H235PwdHash, VerifiesOnlyWithTheRightPasswordAndTime) {
  const asn::Value token = H235CreatePwdHashToken("1001", "secret", 1700000000);
  // The token's alias is an h323-ID even for digits (authenticate with the H.323 ID).
  EXPECT_EQ(token.path("cryptoEPPwdHash.alias")->choiceName(), "h323-ID");
  std::string wire, err;
  ASSERT_TRUE(asn::Encode(token, wire, &err)) << err;
  asn::Value back;
  ASSERT_TRUE(asn::Decode(asn::H225_CryptoH323Token, wire, back, &err)) << err;
  EXPECT_TRUE(H235VerifyPwdHashToken(back, "secret"));
  EXPECT_FALSE(H235VerifyPwdHashToken(back, "Secret"));
  asn::Value replayed = back;
  replayed.alt().field("timeStamp").setInt(1700000001);
  EXPECT_FALSE(H235VerifyPwdHashToken(replayed, "secret"));
}

TEST(H235MediaKeys, BothSidesAgreeAndTheSessionKeyCrossesWrapped) {
  H235DiffieHellman a, b;
  ASSERT_TRUE(a.IsValid() && b.IsValid());
  // Tokens cross through their encodings, as they do in the signalling.
  auto cross = [](const asn::Value& token) {
    std::string wire;
    EXPECT_TRUE(asn::Encode(token, wire));
    asn::Value back;
    EXPECT_TRUE(asn::Decode(asn::H235_ClearToken, wire, back));
    return back;
  };
  ASSERT_TRUE(a.OnReceivedClearToken(cross(b.BuildClearToken())));
  ASSERT_TRUE(b.OnReceivedClearToken(cross(a.BuildClearToken())));
  const std::string key = H235NewSessionKey();
  ASSERT_EQ(key.size(), 16u);
  asn::Value wrapped;
  ASSERT_TRUE(a.WrapSessionKey(key, wrapped));
  EXPECT_EQ(wrapped.find("encryptedSessionKey")->octets().find(key), std::string::npos);
  std::string got;
  ASSERT_TRUE(b.UnwrapSessionKey(wrapped, got));
  EXPECT_EQ(got, key);
  // A changed octet, or a third party's master key, fails the integrity check.
  asn::Value tampered = wrapped;
  std::string w = tampered.find("encryptedSessionKey")->octets();
  w[5] = static_cast<char>(w[5] ^ 1);
  tampered.field("encryptedSessionKey").setOctets(w);
  EXPECT_FALSE(b.UnwrapSessionKey(tampered, got));
  H235DiffieHellman c;
  ASSERT_TRUE(c.OnReceivedClearToken(cross(b.BuildClearToken())));
  EXPECT_FALSE(c.UnwrapSessionKey(wrapped, got));
}

TEST(H235MediaKeys, RefusesHalfKeysOutsideTheGroup) {
  H235DiffieHellman a, b;
  struct Case {
    const char* what;
    std::function<void(asn::Value&)> spoil;
  };
  const Case cases[] = {
      {"half key 1", [](asn::Value& t) { t.field("dhkey").field("halfkey").setBits(std::string(255, '\0') + '\x01', 2048); }},
      {"half key 0", [](asn::Value& t) { t.field("dhkey").field("halfkey").setBits(std::string(256, '\0'), 2048); }},
      {"another modulus", [](asn::Value& t) { t.field("dhkey").field("modSize").setBits(std::string(256, '\x7f'), 2048); }},
      {"short half key", [](asn::Value& t) { t.field("dhkey").field("halfkey").setBits(std::string(16, '\x42'), 128); }},
      {"no DH set", [](asn::Value& t) { t.remove("dhkey"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asn::Value token = b.BuildClearToken();
    c.spoil(token);
    EXPECT_FALSE(a.OnReceivedClearToken(token));
    EXPECT_FALSE(a.HasMasterKey());
  }
}

TEST(H235MediaKeys, EncryptionRequestFallingBackToClearIsItsOwnResult) {
  EXPECT_EQ(NegotiateMediaEncryption(MediaEncryptionMode::Request, false), MediaEncryptionResult::ClearFallback);
  EXPECT_EQ(NegotiateMediaEncryption(MediaEncryptionMode::Request, true), MediaEncryptionResult::Encrypted);
  EXPECT_EQ(NegotiateMediaEncryption(MediaEncryptionMode::Required, false), MediaEncryptionResult::Failed);
  EXPECT_EQ(NegotiateMediaEncryption(MediaEncryptionMode::Off, true), MediaEncryptionResult::Clear);
}

// The RTP payload cipher: every payload size comes back whole with the key, the header
// stays clear, and another key or a cut packet is refused.
TEST(H235Media, RtpPayloadsRoundTripWithTheirKeyOnly) {
  const std::string key = H235NewSessionKey(), other = H235NewSessionKey();
  ASSERT_EQ(key.size(), 16u);
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 160u, 1200u}) {
    SCOPED_TRACE(n);
    RTP_DataFrame f;
    f.SetSequenceNumber(static_cast<uint16_t>(n));
    f.SetTimestamp(1234);
    f.SetPayload(std::string(n, 'x'));
    std::string wire = f.GetPacket();
    ASSERT_TRUE(H235EncryptRtp(key, wire, 12));
    EXPECT_EQ(wire.substr(1, 11), f.GetPacket().substr(1, 11));
    EXPECT_EQ((wire.size() - 12) % 16, 0u);
    std::string wrong = wire, cut = wire.substr(0, wire.size() - 1), right = wire;
    // Another key gives garbage, which the missing integrity check lets through one
    // time in sixteen; an empty payload (a block of padding only) is then rebuilt one
    // time in 256 with nothing to recover, so only payloads with content are asked.
    if (n > 0)
    {
        EXPECT_FALSE(H235DecryptRtp(other, wrong, 12) && wrong == f.GetPacket());
    }
    EXPECT_FALSE(H235DecryptRtp(key, cut, 12));
    ASSERT_TRUE(H235DecryptRtp(key, right, 12));
    EXPECT_EQ(right, f.GetPacket());
  }
}
