// AES-128, RC4 and the stored password form against OpenSSL and the published vectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_table.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ZIZEncryption.h"
#include "zizlib_test_util.h"

namespace
{

const char szBuildKey[] = "TarnvikBoard7342";

Bytes hex(const char* text)
{
    Bytes v;
    for (const char* p = text; p[0] && p[1]; p += 2)
        v.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
    return v;
}

const unsigned char* key(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// One EVP pass over data; bPad selects PKCS#7 padding.
Bytes evpRun(const EVP_CIPHER* cipher, const Bytes& k, const Bytes& data, bool bEncrypt, bool bPad)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, bEncrypt ? 1 : 0, nullptr), 1);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(k.size()));
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, nullptr, k.data(), nullptr, bEncrypt ? 1 : 0, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, bPad ? 1 : 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n1 + n2);
    return out;
}

// RC4 lives in OpenSSL 3's legacy provider; null when it cannot be loaded.
EVP_CIPHER* fetchRc4()
{
    static OSSL_PROVIDER* s_pLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* s_pDefault = OSSL_PROVIDER_load(nullptr, "default");
    if (s_pLegacy == nullptr || s_pDefault == nullptr)
        return nullptr;
    return EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
}

// The stored form computed by OpenSSL alone: Base64(RC4(AES-128-ECB(zero padded))).
bool haveRc4()
{
    EVP_CIPHER* c = fetchRc4();
    EVP_CIPHER_free(c);
    return c != nullptr;
}

std::string storedByOpenSsl(const std::string& password, const char* lpszKey)
{
    EVP_CIPHER* rc4 = fetchRc4();
    if (rc4 == nullptr)
        return std::string();
    Bytes k(lpszKey, lpszKey + 16);
    Bytes plain(password.begin(), password.end());
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    Bytes aes = evpRun(EVP_aes_128_ecb(), k, plain, true, false);
    Bytes both = evpRun(rc4, k, aes, true, false);
    EVP_CIPHER_free(rc4);
    std::string text(4 * ((both.size() + 2) / 3) + 1, '\0');
    text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), both.data(), static_cast<int>(both.size())));
    return text;
}

// Sets the key override for one test and removes it afterwards.
class KeyOverride
{
public:
    explicit KeyOverride(const char* lpszValue) { setenv(ZIZ_DEFAULT_KEY_ENV, lpszValue, 1); }
    ~KeyOverride() { unsetenv(ZIZ_DEFAULT_KEY_ENV); }
};
} // namespace

TEST(Aes128, FipsVectors)
{
    const struct
    {
        const char *key, *plain, *cipher;
    } vectors[] = {
        // FIPS-197 appendix B and appendix C.1.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const auto& v : vectors)
    {
        TABLE_ROW_TRACE(vectors, v);
        unsigned char expanded[176];
        aesExpandKey(hex(v.key).data(), 16, expanded);
        Bytes block = hex(v.plain);
        unsigned char out[16];
        aesEncrypt128bit(block.data(), expanded, out);
        EXPECT_EQ(Bytes(out, out + 16), hex(v.cipher));
        // In place, both directions.
        aesDecrypt128bit(out, expanded, out);
        EXPECT_EQ(Bytes(out, out + 16), block);
    }
    // The last round key of appendix A.1.
    unsigned char expanded[176];
    aesExpandKey(hex("2b7e151628aed2a6abf7158809cf4f3c").data(), 16, expanded);
    EXPECT_EQ(Bytes(expanded + 160, expanded + 176), hex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
}

TEST(Aes128, MatchesOpenSslEcb)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 20; ++i)
    {
        Bytes k = randomBytes(rng, 16);
        const int n = 1 + static_cast<int>(rng() % 80);
        Bytes plain = randomBytes(rng, n);
        aesEncrypt aes(k.data(), 16);
        // Mode 3 is PKCS#7, as OpenSSL pads by default.
        Bytes ours = toBytes(aes.Encrypt(plain.data(), n, PADDING_PKCS7));
        EXPECT_EQ(ours, evpRun(EVP_aes_128_ecb(), k, plain, true, true)) << n;
        EXPECT_EQ(toBytes(aes.Decrypt(ours.data(), static_cast<int>(ours.size()), PADDING_PKCS7)), plain);
        // Mode 4: zero padding, nothing removed.
        Bytes padded = plain;
        padded.resize((n + 15) / 16 * 16, 0);
        Bytes zero = toBytes(aes.Encrypt(plain.data(), n, PADDING_ZERO));
        EXPECT_EQ(zero, evpRun(EVP_aes_128_ecb(), k, padded, true, false));
        EXPECT_EQ(toBytes(aes.Decrypt(zero.data(), static_cast<int>(zero.size()), PADDING_ZERO)), padded);
    }
}

TEST(Aes128, PaddingModes)
{
    Bytes sixteen(16, 0xAB);
    const struct
    {
        PaddingMode mode;
        int nPlain;
        Bytes tail; // the bytes behind the message
    } cases[] = {
        {PADDING_PKCS7, 16, Bytes(16, 16)},
        {PADDING_ZERO_COUNT, 16, [] {
             Bytes v(15, 0);
             v.push_back(16);
             return v;
         }()},
        {PADDING_ZERO, 16, Bytes()},
        {PADDING_ZERO, 17, Bytes(15, 0)},
        {PADDING_PKCS7, 13, Bytes(3, 3)},
        {PADDING_ZERO_COUNT, 14, Bytes{0, 2}},
    };
    Bytes plain(32, 0xAB);
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        Bytes out = toBytes(clonePlainWithPadding(plain.data(), c.nPlain, 16, c.mode));
        ASSERT_EQ(out.size(), c.nPlain + c.tail.size()) << c.mode << " " << c.nPlain;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.nPlain), Bytes(plain.begin(), plain.begin() + c.nPlain));
        EXPECT_EQ(Bytes(out.begin() + c.nPlain, out.end()), c.tail) << c.mode << " " << c.nPlain;
    }
    // Mode 1: tick filler, count last; decryption removes it.
    Bytes tick = toBytes(clonePlainWithPadding(plain.data(), 10, 16, PADDING_TICK_COUNT));
    ASSERT_EQ(tick.size(), 16u);
    EXPECT_EQ(tick.back(), 6);
    aesEncrypt aes(nullptr, 0);
    Bytes enc = toBytes(aes.Encrypt(plain.data(), 10, PADDING_TICK_COUNT));
    EXPECT_EQ(toBytes(aes.Decrypt(enc.data(), 16, PADDING_TICK_COUNT)), Bytes(plain.begin(), plain.begin() + 10));
}

TEST(Aes128, DecryptKeepsImplausiblePadding)
{
    aesEncrypt aes(key(szBuildKey), 16);
    for (unsigned char last : {0, 200})
    {
        Bytes block(16, 0x55);
        block[15] = last;
        Bytes enc = toBytes(aes.Encrypt(block.data(), 16, PADDING_ZERO));
        EXPECT_EQ(toBytes(aes.Decrypt(enc.data(), 16, PADDING_PKCS7)), block) << int(last);
    }
}

TEST(Rc4, PublishedVectorsAndSplitCalls)
{
    const struct
    {
        const char *key, *plain, *cipher;
    } vectors[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
    };
    for (const auto& v : vectors)
    {
        TABLE_ROW_TRACE(vectors, v);
        std::string text = v.plain;
        rc4Transfer rc4(key(v.key), static_cast<int>(strlen(v.key)));
        rc4.Transfer(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
        EXPECT_EQ(Bytes(text.begin(), text.end()), hex(v.cipher)) << v.key;
    }
    unsigned char one[12] = {}, two[12] = {};
    rc4Transfer a(key(szBuildKey), 16), b(key(szBuildKey), 16);
    a.Transfer(one, 12);
    b.Transfer(two, 5);
    b.Transfer(two + 5, 7);
    EXPECT_EQ(Bytes(one, one + 12), Bytes(two, two + 12));
    // A null key or a length of 0 selects the default key.
    unsigned char three[12] = {};
    rc4Transfer c(nullptr, 0);
    c.Transfer(three, 12);
    EXPECT_EQ(Bytes(one, one + 12), Bytes(three, three + 12));
}

TEST(Rc4, MatchesOpenSslLegacyProvider)
{
    EVP_CIPHER* rc4 = fetchRc4();
    if (rc4 == nullptr)
        GTEST_SKIP() << "OpenSSL's legacy provider (RC4) cannot be loaded on this machine";
    std::mt19937 rng(5);
    for (int i = 0; i < 10; ++i)
    {
        Bytes k = randomBytes(rng, 1 + static_cast<int>(rng() % 40));
        Bytes data = randomBytes(rng, static_cast<int>(rng() % 600));
        Bytes ours = data;
        rc4Transfer t(k.data(), static_cast<int>(k.size()));
        t.Transfer(ours.data(), static_cast<int>(ours.size()));
        EXPECT_EQ(ours, evpRun(rc4, k, data, true, false)) << k.size();
    }
    EVP_CIPHER_free(rc4);
}

TEST(StoredPassword, RoundTripsAndMatchesOpenSsl)
{
    const bool bHaveRc4 = haveRc4();
    const struct
    {
        int n;
        size_t nStored;
        const char* ending;
    } cases[] = {{0, 0, ""}, {1, 24, "=="}, {16, 24, "=="}, {17, 44, "="}, {48, 64, ""}, {33, 64, ""}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        std::string password;
        for (int i = 0; i < c.n; ++i)
            password += static_cast<char>('!' + (i * 7) % 90);
        chReferenceStringT<char> stored = pswEncrypt(password.c_str());
        std::string text = toStd(stored);
        ASSERT_EQ(text.size(), c.nStored) << c.n;
        EXPECT_EQ(text.size() >= strlen(c.ending) ? text.substr(text.size() - strlen(c.ending)) : "", c.ending);
        if (c.n == 48)
        {
            EXPECT_EQ(text.find('='), std::string::npos);
        }
        if (bHaveRc4)
        {
            EXPECT_EQ(text, storedByOpenSsl(password, szBuildKey)) << c.n;
        }
        EXPECT_EQ(toStd(pswDecrypt(stored)), password) << c.n;
    }
    // A zero byte ends the password.
    chConstStringT<char> withZero("ab\0cd", 5);
    EXPECT_EQ(toStd(pswDecrypt(pswEncrypt(withZero))), "ab");
}

TEST(StoredPassword, DamagedValueGivesEmptyTextAndWarns)
{
    chReferenceStringT<char> stored = pswEncrypt("secret");
    const std::string good = toStd(stored);
    // Decoded lengths 15, 3, 21 and 2 bytes.
    const std::string damaged[] = {good.substr(0, 20), "QUJD", good.substr(0, 22) + "QUJDRA", "abc"};
    for (const std::string& text : damaged)
    {
        testing::internal::CaptureStderr();
        chReferenceStringT<char> out = pswDecrypt(text.c_str());
        std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.empty()) << text;
        EXPECT_THAT(strErr, testing::HasSubstr("damaged stored password")) << text;
    }
    // Text without any Base64 character decodes to nothing: empty, no warning.
    EXPECT_TRUE(pswDecrypt("====").empty());
}

TEST(StoredPassword, KeyOverrideFromTheEnvironment)
{
    const std::string withBuildKey = toStd(pswEncrypt("hello"));
    {
        KeyOverride over("0123456789abcdef");
        chReferenceStringT<char> stored = pswEncrypt("hello");
        EXPECT_NE(toStd(stored), withBuildKey);
        if (haveRc4())
        {
            EXPECT_EQ(toStd(stored), storedByOpenSsl("hello", "0123456789abcdef"));
        }
        EXPECT_EQ(toStd(pswDecrypt(stored)), "hello");
    }
    {
        // A value of the wrong length is ignored with a warning that does not show it.
        KeyOverride bad("short-key");
        testing::internal::CaptureStderr();
        std::string text = toStd(pswEncrypt("hello"));
        std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, withBuildKey);
        EXPECT_EQ(strErr.find("short-key"), std::string::npos);
    }
}

TEST(StoredPassword, ExFormsWorkInPlaceOnTheSource)
{
    const char szKey[] = "0011223344556677";
    Bytes src = {'p', 'w', 0, 'x', 'y'};
    Bytes cipher = toBytes(pswEncryptEx(src.data(), 5, key(szKey), 16));
    EXPECT_EQ(src, (Bytes{'p', 'w', 0, 'x', 'y'})); // not changed by encryption
    ASSERT_EQ(cipher.size(), 16u);
    Bytes copy = cipher;
    Bytes plain = toBytes(pswDecryptEx(copy.data(), 16, key(szKey), 16));
    Bytes expected = src;
    expected.resize(16, 0);
    EXPECT_EQ(plain, expected); // nothing cut at the zero byte
    EXPECT_NE(copy, cipher);    // the source now holds the RC4 output
    Bytes rc4Only = cipher;
    rc4Transfer(key(szKey), 16).Transfer(rc4Only.data(), 16);
    EXPECT_EQ(copy, rc4Only);
}

TEST(CipherDeath, CallerContractsAreFatal)
{
    const struct
    {
        const char* what;
        void (*call)();
    } cases[] = {
        {"The length of key should be 16", [] { aesEncrypt aes(key("short"), 5); }},
        {"15 can NOT mod by AES_128BIT(16)", [] {
             unsigned char buf[16] = {};
             aesEncrypt(nullptr, 0).Decrypt(buf, 15, PADDING_ZERO);
         }},
        {"0 can NOT mod by AES_128BIT(16)", [] {
             unsigned char buf[16] = {};
             aesEncrypt(nullptr, 0).Decrypt(buf, 0, PADDING_ZERO);
         }},
        {"nBlockSize > 0 && nPlainBytes > 0", [] {
             unsigned char buf[1] = {};
             aesEncrypt(nullptr, 0).Encrypt(buf, 0, PADDING_PKCS7);
         }},
        {"Not support this padding mode.", [] {
             unsigned char buf[4] = {};
             clonePlainWithPadding(buf, 4, 16, static_cast<PaddingMode>(5));
         }},
        {"pSrc != NULL && pKey != NULL && nSrcLen > 0 && nKeyLen > 0", [] {
             unsigned char buf[4] = {};
             pswEncryptEx(buf, 4, nullptr, 16);
         }},
        {"pSrc != NULL && pKey != NULL && nSrcLen > 0 && nKeyLen > 0", [] {
             pswDecryptEx(nullptr, 16, key("0011223344556677"), 16);
         }},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_DEATH(c.call(), testing::HasSubstr(c.what)) << c.what;
    }
}
