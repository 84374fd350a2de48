// The aligned-PER codec on hand-checked octets and on malformed PDUs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "h323/per.h"

using namespace h323::asn;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

Value IpAddress(int a, int b, int c, int d, int port) {
  Value t(H225_TransportAddress);
  Value& ip = t.select("ipAddress");
  ip.field("ip").setOctets(Bytes({a, b, c, d}));
  ip.field("port").setInt(port);
  return t;
}

}  // namespace

// Octets worked out by hand from X.691's aligned rules.
TEST(PerEncode, HandCheckedOctets) {
  struct Case {
    const char* what;
    Value value;
    std::string octets;
  };
  Value seq(H225_RequestSeqNum);  // INTEGER (1..65535): two aligned octets of v - 1
  seq.setInt(258);
  Value digits(H225_AliasAddress);  // extensible CHOICE, dialledDigits: IA5String (SIZE (1..128)) FROM ("0123456789#*,")
  digits.select("dialledDigits").setStr("12");
  Value guid(H225_CallIdentifier);
  guid.field("guid").setOctets(std::string(16, '\x11'));
  Value boolean(H245_MasterSlaveDetermination);
  boolean.field("terminalType").setInt(50);
  boolean.field("statusDeterminationNumber").setInt(12345);
  Value emptyId(H4502_CTSetupArg);
  emptyId.field("callIdentity").setStr("");
  emptyId.field("transferringNumber");
  const Case cases[] = {
      // CHOICE of 7 root alternatives (ext bit, 3 bits), SEQUENCE of OCTET STRING (SIZE (4)) and INTEGER (0..65535)
      {"TransportAddress", IpAddress(127, 0, 0, 1, 1720), Bytes({0x00, 0x7f, 0x00, 0x00, 0x01, 0x06, 0xb8})},
      {"RequestSeqNum", seq, Bytes({0x01, 0x01})},
      // ext bit 0, index 0 of 2 (1 bit), length 2-1 in 7 bits, then, octet-aligned (128 x 4 bits > 16),
      // the 4-bit indices of '1' and '2' in the sorted alphabet "#*,0123456789" (4 and 5)
      {"AliasAddress dialledDigits", digits, Bytes({0x00, 0x80, 0x45})},
      // SEQUENCE {guid OCTET STRING (SIZE (16)), ...}: ext bit, then 16 aligned octets
      {"CallIdentifier", guid, Bytes({0x00}) + std::string(16, '\x11')},
      // ext bit, terminalType INTEGER (0..255) aligned octet, number INTEGER (0..16777215): length 1..3 in 2 bits
      {"MasterSlaveDetermination", boolean, Bytes({0x00, 0x32, 0x40, 0x30, 0x39})},
      // CTSetupArg: ext bit, two OPTIONAL bits (transferringNumber present), callIdentity NumericString
      // (SIZE (0..4)) empty: 3-bit length 0 and the padding to the octet all the same; then
      // EndpointAddress: ext bit, OPTIONAL bit, and the aligned length 0 of destinationAddress
      {"empty constrained string", emptyId, Bytes({0x40, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    ASSERT_TRUE(Encode(c.value, out, &err)) << err;
    EXPECT_EQ(Hex(out), Hex(c.octets));
    Value back;
    ASSERT_TRUE(Decode(c.value.type(), out, back, &err)) << err;
    EXPECT_EQ(back, c.value) << back.toText();
  }
}

TEST(PerEncode, RefusesValuesTheTypeDoesNotAdmit) {
  struct Case {
    const char* what;
    Value value;
  };
  Value range(H225_RequestSeqNum);
  range.setInt(0);
  Value alphabet(H225_AliasAddress);
  alphabet.select("dialledDigits").setStr("12x");
  Value size(H225_AliasAddress);
  size.select("dialledDigits").setStr(std::string(129, '1'));
  Value fixed = IpAddress(1, 2, 3, 4, 5);
  fixed.alt().field("ip").setOctets("12345");
  Value choice(H225_TransportAddress);
  const Case cases[] = {{"integer below its range", range},
                        {"character outside the alphabet", alphabet},
                        {"string longer than its size", size},
                        {"octets of the wrong fixed size", fixed},
                        {"no alternative chosen", choice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    EXPECT_FALSE(Encode(c.value, out, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(PerDecode, KeepsAnUnknownAlternativeAndPassesItOn) {
  // ext bit 1, normally small index 20 (0 + 6 bits), open type of one octet 0xff.
  const std::string wire = Bytes({0x80 | 20, 0x01, 0xff});
  Value v;
  std::string err;
  ASSERT_TRUE(Decode(H225_TransportAddress, wire, v, &err)) << err;
  EXPECT_TRUE(v.choiceName().empty());
  std::string again;
  ASSERT_TRUE(Encode(v, again, &err)) << err;
  EXPECT_EQ(Hex(again), Hex(wire));
}

// An addition our tables lack stays with its SEQUENCE through copies and moves, and
// counts in equality: it is passed on as received.
TEST(PerDecode, KeepsAnUnknownAdditionThroughCopiesAndMoves)
{
    // TerminalCapabilitySetAck (one addition known): ext bit 1, sequenceNumber 5, a
    // bitmap of two (count - 1 = 1 in a normally small number; bits 0 1), the second
    // addition's open type of one octet 0xab.
    const std::string wire = Bytes({0x80, 0x05, 0x02, 0x80, 0x01, 0xab});
    Value v;
    std::string err;
    ASSERT_TRUE(Decode(H245_TerminalCapabilitySetAck, wire, v, &err)) << err;
    EXPECT_EQ(v.field("sequenceNumber").asInt(), 5);
    Value copy(v);
    Value moved(std::move(copy));
    Value assigned;
    assigned = moved;
    Value plain(H245_TerminalCapabilitySetAck);
    plain.field("sequenceNumber").setInt(5);
    EXPECT_EQ(assigned, v);
    EXPECT_FALSE(plain == v);
    for (const Value* each : {&v, &moved, &assigned})
    {
        std::string again;
        ASSERT_TRUE(Encode(*each, again, &err)) << err;
        EXPECT_EQ(Hex(again), Hex(wire));
    }
}

// A list longer than the decoder's first run (256 items) grows as it is read.
TEST(PerDecode, ListsLongerThanTheFirstRunReadBackWhole)
{
    Value rrq(H225_RegistrationRequest);
    rrq.field("requestSeqNum").setInt(2);
    rrq.field("protocolIdentifier").setOid({0, 0, 8, 2250, 0, 7});
    rrq.field("rasAddress").append() = IpAddress(127, 0, 0, 1, 1719);
    rrq.field("terminalType").field("terminal");
    rrq.field("endpointVendor").field("vendor").field("t35CountryCode").setInt(9);
    for (int i = 0; i < 300; ++i)
        rrq.field("terminalAlias").append().select("h323-ID").setStr("alias " + std::to_string(i));
    std::string wire, err;
    ASSERT_TRUE(Encode(rrq, wire, &err)) << err;
    Value back;
    ASSERT_TRUE(Decode(H225_RegistrationRequest, wire, back, &err)) << err;
    EXPECT_EQ(back, rrq);
    ASSERT_EQ(back.find("terminalAlias")->size(), 300u);
    EXPECT_EQ(back.find("terminalAlias")->at(299).alt().str(), "alias 299");
}

TEST(PerDecode, MalformedPdusFailCleanly) {
  struct Case {
    const char* what;
    uint32_t type;
    std::string wire;
  };
  const Case cases[] = {
      {"empty", H225_RasMessage, ""},
      // dialledDigits claiming 128 characters in one octet
      {"string longer than the PDU", H225_AliasAddress, Bytes({0x00, 0xfe})},
      // open type length 0x3fff with two octets behind it
      {"open type longer than the PDU", H225_TransportAddress, Bytes({0x94, 0xbf, 0xff, 0x01, 0x02})},
      // a fragment count of 5 x 16K is not a length
      {"bad fragment", H225_TransportAddress, Bytes({0x94, 0xc5, 0x01})},
      // Numeric index past the end of the alphabet: IA5String digits use indices 0..12
      {"index outside the alphabet", H225_AliasAddress, Bytes({0x00, 0x00, 0xf0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value v;
    std::string err;
    EXPECT_FALSE(Decode(c.type, c.wire, v, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(v.valid());
  }
}

TEST(PerDecode, EveryPrefixOfAPduIsHandled) {
  Value ras(H225_RasMessage);
  Value& rrq = ras.select("registrationRequest");
  rrq.field("requestSeqNum").setInt(2);
  rrq.field("protocolIdentifier").setOid({0, 0, 8, 2250, 0, 7});
  rrq.field("discoveryComplete").setBool(true);
  rrq.field("callSignalAddress").append() = IpAddress(127, 0, 0, 1, 1720);
  rrq.field("rasAddress").append() = IpAddress(127, 0, 0, 1, 1719);
  rrq.field("terminalType").field("terminal");
  rrq.field("terminalAlias").append().select("h323-ID").setStr("confclient");
  rrq.field("endpointVendor").field("vendor").field("t35CountryCode").setInt(9);
  rrq.field("timeToLive").setInt(60);
  rrq.field("keepAlive").setBool(false);
  rrq.field("willSupplyUUIEs").setBool(false);
  rrq.field("maintainConnection").setBool(false);
  std::string wire, err;
  ASSERT_TRUE(Encode(ras, wire, &err)) << err;
  Value back;
  ASSERT_TRUE(Decode(H225_RasMessage, wire, back, &err)) << err;
  EXPECT_EQ(back, ras);
  EXPECT_EQ(back.path("registrationRequest.terminalAlias")->at(0).alt().str(), "confclient");
  // A cut PDU never decodes into something, and never reads past its end (ASan).
  for (size_t n = 0; n < wire.size(); ++n) {
    SCOPED_TRACE(n);
    Value v;
    const std::string cut = wire.substr(0, n);
    EXPECT_FALSE(Decode(H225_RasMessage, cut, v, &err));
  }
}

// A value keeps characters as UTF-8 and an object identifier as its encoded arcs: what
// is set reads back the same, on the wire and through the accessors.
TEST(PerValue, CharactersAndArcsReadBackAsSet)
{
    struct Case
    {
        const char* what;
        std::u32string chars;
        bool encodes; // BMPString: only code points up to U+FFFF
    };
    const Case cases[] = {
        {"ASCII", U"confclient", true},
        {"two- and three-octet forms", U"Zo\u00eb \u4e2d\u6587 \uffff", true},
        {"outside the BMP", U"a\U0001f600", false},
        {"beyond Unicode", U"\x7fffffff", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Value alias(H225_AliasAddress);
        Value& id = alias.select("h323-ID");
        id.setChars(c.chars);
        EXPECT_EQ(id.chars(), c.chars);
        // UTF-8 reaches U+10FFFF: str() then spells what setStr() reads back.
        if (std::all_of(c.chars.begin(), c.chars.end(), [](char32_t ch) { return ch <= 0x10ffff; }))
        {
            EXPECT_EQ(Value(H225_AliasAddress).select("h323-ID").setStr(id.str()).chars(), c.chars);
        }
        std::string wire, err;
        ASSERT_EQ(Encode(alias, wire, &err), c.encodes) << err;
        if (!c.encodes)
            continue;
        Value back;
        ASSERT_TRUE(Decode(H225_AliasAddress, wire, back, &err)) << err;
        EXPECT_EQ(back, alias);
        EXPECT_EQ(back.alt().chars(), c.chars);
    }
    // Octets that are not UTF-8 stand for themselves, as they always did.
    EXPECT_EQ(Value(H225_AliasAddress).select("h323-ID").setStr("a\x80").str(), "a\xc2\x80");
    // Characters set on an OCTET STRING leave its octets alone.
    EXPECT_EQ(Value(H225_CallIdentifier).field("guid").setStr("x").octets(), std::string(16, '\0'));

    Value id(H225_ProtocolIdentifier);
    const std::vector<uint64_t> arcs{0, 0, 8, 2250, 0, 7, uint64_t{1} << 40};
    id.setOid(arcs);
    EXPECT_EQ(id.oid(), arcs);
    std::string wire, err;
    ASSERT_TRUE(Encode(id, wire, &err)) << err;
    Value back;
    ASSERT_TRUE(Decode(H225_ProtocolIdentifier, wire, back, &err)) << err;
    EXPECT_EQ(back, id);
    EXPECT_EQ(back.oid(), arcs);
    // Arcs without an encoding are kept as given, and refused by the encoder.
    for (const std::vector<uint64_t>& bad : {std::vector<uint64_t>{}, {1}, {3, 1}, {0, 40, 1}})
    {
        SCOPED_TRACE(bad.size());
        id.setOid(bad);
        EXPECT_EQ(id.oid(), bad);
        err.clear();
        EXPECT_FALSE(Encode(id, wire, &err));
        EXPECT_NE(err.find("object identifier"), std::string::npos) << err;
    }
}

// Bit strings of every length modulo 8, unaligned in the PDU (after a preamble bit
// and the 12-bit lengths of the fields before them).
TEST(PerValue, BitStringsReadBackBitForBit)
{
    for (size_t bits : {0, 1, 7, 8, 9, 63, 64, 65, 2047, 2048})
    {
        SCOPED_TRACE(bits);
        std::string packed((bits + 7) / 8, '\0');
        for (size_t i = 0; i < packed.size(); ++i)
            packed[i] = static_cast<char>(0xa5 ^ (i * 37));
        if (bits % 8)
            packed.back() = static_cast<char>(packed.back() & (0xff00 >> (bits % 8)));
        Value dh(H235_DHset);
        dh.field("halfkey").setBits(std::string(1, '\x80'), 1);
        dh.field("modSize").setBits(packed, bits);
        dh.field("generator").setBits(packed, bits);
        std::string wire, err;
        ASSERT_TRUE(Encode(dh, wire, &err)) << err;
        Value back;
        ASSERT_TRUE(Decode(H235_DHset, wire, back, &err)) << err;
        EXPECT_EQ(back, dh);
        EXPECT_EQ(back.find("generator")->bitLength(), bits);
        EXPECT_EQ(Hex(back.find("generator")->octets()), Hex(packed));
    }
}

// Decoded values live on after the thread that decoded them ends, and a thread may
// drop values another one made (their arrays come from per-thread caches; ASan and
// LeakSanitizer see any block used after its release or lost at a thread's end).
TEST(PerValue, ValuesOutliveTheThreadThatDecodedThem)
{
    Value ras(H225_RasMessage);
    Value& rrq = ras.select("registrationRequest");
    rrq.field("protocolIdentifier").setOid({0, 0, 8, 2250, 0, 7});
    rrq.field("callSignalAddress").append() = IpAddress(127, 0, 0, 1, 1720);
    rrq.field("rasAddress").append() = IpAddress(127, 0, 0, 1, 1719);
    rrq.field("terminalType").field("terminal");
    rrq.field("terminalAlias").append().select("h323-ID").setStr("confclient");
    rrq.field("endpointVendor").field("vendor").field("t35CountryCode").setInt(9);
    const std::string wire = EncodeOrEmpty(ras);
    ASSERT_FALSE(wire.empty());

    std::vector<Value> decoded(64);
    std::thread decoder([&] {
        for (Value& v : decoded)
            ASSERT_TRUE(Decode(H225_RasMessage, wire, v));
        Value scratch;
        for (int i = 0; i < 200; ++i) // fills this thread's cache before it ends
            ASSERT_TRUE(Decode(H225_RasMessage, wire, scratch));
    });
    decoder.join();
    for (const Value& v : decoded)
        EXPECT_EQ(v, ras);

    std::vector<Value> mine(decoded.begin(), decoded.end());
    std::thread dropper([&] {
        mine.clear();
        decoded.clear();
    });
    dropper.join();
    Value again;
    ASSERT_TRUE(Decode(H225_RasMessage, wire, again));
    EXPECT_EQ(again, ras);
}

// The decoder reads constrained numbers, enumeration and alternative indices and the
// counts of a SEQUENCE OF in forms resolved once per type, from one load of eight
// octets away from the end of the PDU and byte by byte near it. Each value at the
// edges of its range reads back, and each index or number just outside is refused,
// at the start of PDUs of every length from its own to nine octets longer.
TEST(PerDecode, EdgesOfRangesAndIndicesAtEveryDistanceFromTheEnd)
{
    auto number = [](uint32_t type, int64_t v) {
        Value x(type);
        x.setInt(v);
        return x;
    };
    auto audio = [](const char* alternative, int64_t frames) {
        Value x(H245_AudioCapability);
        x.select(alternative).setInt(frames);
        return x;
    };
    auto entries = [](size_t n, int64_t v) {
        Value x(H245_AlternativeCapabilitySet);
        for (size_t i = 0; i < n; ++i)
            x.append().setInt(v);
        return x;
    };
    auto screening = [](int index) {
        Value x(H225_ScreeningIndicator);
        x.setInt(index);
        return x;
    };
    struct Good
    {
        const char* what;
        Value value;
    };
    const Good good[] = {
        {"0..192 (8 bits): 0", number(H245_McuNumber, 0)},
        {"0..192: 192", number(H245_McuNumber, 192)},
        {"1..15 (4 bits): 1", number(H245_MultiplexTableEntryNumber, 1)},
        {"1..15: 15", number(H245_MultiplexTableEntryNumber, 15)},
        {"0..255 (an aligned octet): 255", number(H245_SequenceNumber, 255)},
        {"1..65535 (two aligned octets): 1", number(H225_RequestSeqNum, 1)},
        {"1..65535: 65535", number(H225_RequestSeqNum, 65535)},
        {"0..65535: 65535", number(H225_CallReferenceValue, 65535)},
        {"extensible enumeration of 4: first", screening(0)},
        {"extensible enumeration of 4: last", screening(3)},
        {"extensible choice of 14: index 1, 1..256 at 1", audio("g711Alaw64k", 1)},
        {"extensible choice of 14: index 12, 1..256 at 256", audio("g729AnnexA", 256)},
        {"extensible choice: first addition", audio("g729wAnnexB", 256)},
        {"SIZE (1..256): 1 item", entries(1, 65535)},
        {"SIZE (1..256): 256 items", entries(256, 1)},
    };
    for (const Good& g : good)
    {
        SCOPED_TRACE(g.what);
        std::string wire, err;
        ASSERT_TRUE(Encode(g.value, wire, &err)) << err;
        for (size_t pad = 0; pad <= 9; ++pad)
        {
            SCOPED_TRACE(pad);
            Value back;
            size_t used = 0;
            ASSERT_TRUE(Decode(g.value.type(), wire + std::string(pad, '\0'), back, &err, &used)) << err;
            EXPECT_EQ(back, g.value);
            EXPECT_EQ(used, wire.size());
        }
    }
    struct Bad
    {
        const char* what;
        uint32_t type;
        std::string wire;
    };
    const Bad bad[] = {
        {"0..192: index 193", H245_McuNumber, Bytes({0xc1})},
        {"0..192: index 255", H245_McuNumber, Bytes({0xff})},
        {"1..15: index 15", H245_MultiplexTableEntryNumber, Bytes({0xf0})},
        {"1..65535: index 65535", H225_RequestSeqNum, Bytes({0xff, 0xff})},
        // extension bit set, addition 0: the enumeration has no additions
        {"enumeration: an addition it lacks", H225_ScreeningIndicator, Bytes({0x80})},
        {"choice of 14: index 14", H245_AudioCapability, Bytes({0x70})},
        {"choice of 14: index 15", H245_AudioCapability, Bytes({0x78, 0x00})},
        // 256 items of at least a bit each announced, a few octets follow
        {"count larger than the PDU", H245_AlternativeCapabilitySet, Bytes({0xff, 0x00, 0x01, 0x00, 0x02})},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.what);
        for (size_t pad = 0; pad <= 9; ++pad)
        {
            SCOPED_TRACE(pad);
            Value v;
            std::string err;
            EXPECT_FALSE(Decode(b.type, b.wire + std::string(pad, '\0'), v, &err));
            EXPECT_FALSE(err.empty());
            EXPECT_FALSE(v.valid());
        }
    }
}
