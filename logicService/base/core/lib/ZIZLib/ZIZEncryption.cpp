// AES-128 (FIPS-197) with padding modes, RC4, and the stored password form.
#include "ZIZEncryption.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "_chEncode.h"
#include "_chMisc.h"
#include "zizReport.h"

#ifndef ZIZLIB_DEFAULT_KEY
#error "ZIZLIB_DEFAULT_KEY (the 16-character default key) must be defined by the build"
#endif

namespace
{
const char s_szSource[] = "base/core/lib/ZIZLib/ZIZEncryption";

using byteArray = chObjArray_reference<unsigned char, false, 256, true>;

// The build's default key; ZIZ_DEFAULT_KEY in the environment overrides it.
const char szTarnvikKey[] = ZIZLIB_DEFAULT_KEY;
static_assert(sizeof(szTarnvikKey) == AES_128BIT + 1, "ZIZLIB_DEFAULT_KEY must hold exactly 16 characters");

// ---- constant tables of FIPS-197, computed by the compiler ----------------------

constexpr unsigned char gfMul(unsigned char a, unsigned char b)
{
    unsigned char nResult = 0;
    while (b != 0)
    {
        if (b & 1)
            nResult ^= a;
        a = static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return nResult;
}

struct aesTables
{
    unsigned char Sbox[256];
    unsigned char InvSbox[256];
    unsigned char Xtime2Sbox[256];
    unsigned char Xtime3Sbox[256];
    unsigned char Xtime9[256];
    unsigned char XtimeB[256];
    unsigned char XtimeD[256];
    unsigned char XtimeE[256];
    unsigned char Rcon[11];

    constexpr aesTables()
        : Sbox(), InvSbox(), Xtime2Sbox(), Xtime3Sbox(), Xtime9(), XtimeB(), XtimeD(), XtimeE(), Rcon()
    {
        // Powers and logarithms of the generator 3 give the multiplicative
        // inverses in GF(2^8) in a few hundred steps.
        unsigned char arrExp[256] = {};
        unsigned char arrLog[256] = {};
        unsigned char g = 1;
        for (int i = 0; i < 255; ++i)
        {
            arrExp[i] = g;
            arrLog[g] = static_cast<unsigned char>(i);
            g = gfMul(g, 3);
        }
        for (int x = 0; x < 256; ++x)
        {
            // Multiplicative inverse (0 for 0), then the affine map.
            const unsigned char inv = x == 0 ? 0 : arrExp[(255 - arrLog[x]) % 255];
            unsigned char s = inv;
            for (int r = 1; r <= 4; ++r)
                s ^= static_cast<unsigned char>((inv << r) | (inv >> (8 - r)));
            s ^= 0x63;
            Sbox[x] = s;
            InvSbox[s] = static_cast<unsigned char>(x);
        }
        for (int x = 0; x < 256; ++x)
        {
            const unsigned char b = static_cast<unsigned char>(x);
            Xtime2Sbox[x] = gfMul(Sbox[x], 2);
            Xtime3Sbox[x] = gfMul(Sbox[x], 3);
            Xtime9[x] = gfMul(b, 9);
            XtimeB[x] = gfMul(b, 11);
            XtimeD[x] = gfMul(b, 13);
            XtimeE[x] = gfMul(b, 14);
        }
        unsigned char rc = 1;
        Rcon[0] = 0;
        for (int i = 1; i < 11; ++i)
        {
            Rcon[i] = rc;
            rc = gfMul(rc, 2);
        }
    }
};
constexpr aesTables s_tab;

static_assert(s_tab.Sbox[0x00] == 0x63 && s_tab.Sbox[0x53] == 0xED && s_tab.InvSbox[0x63] == 0x00);
static_assert(s_tab.Rcon[9] == 0x1B && s_tab.Rcon[10] == 0x36);

const int s_nRounds = 10;
const int s_nExpandedBytes = 4 * 4 * (s_nRounds + 1);

void loadKey(const unsigned char* pKey, unsigned char* pDefault, const unsigned char*& pUse)
{
    if (pKey != NULL)
    {
        pUse = pKey;
        return;
    }
    zizGetDefaultKey(pDefault);
    pUse = pDefault;
}

// ECB over whole blocks, in place.
void cryptBlocks(unsigned char* p, int nBytes, const unsigned char* expanded, bool bEncrypt)
{
    for (int i = 0; i + AES_128BIT <= nBytes; i += AES_128BIT)
    {
        if (bEncrypt)
            aesEncrypt128bit(p + i, expanded, p + i);
        else
            aesDecrypt128bit(p + i, expanded, p + i);
    }
}

void checkExArguments(const unsigned char* src, int srcLen, const unsigned char* key, int keyLen)
{
    const unsigned char* pSrc = src;
    const unsigned char* pKey = key;
    const int nSrcLen = srcLen;
    const int nKeyLen = keyLen;
    chASSERT_AT(s_szSource, pSrc != NULL && pKey != NULL && nSrcLen > 0 && nKeyLen > 0);
}

} // namespace

void zizGetDefaultKey(unsigned char* pKey)
{
    static std::atomic<bool> s_bWarned(false);
    const char* lpszOverride = getenv(ZIZ_DEFAULT_KEY_ENV);
    if (lpszOverride != NULL && lpszOverride[0] != '\0')
    {
        if (strlen(lpszOverride) == AES_128BIT)
        {
            memcpy(pKey, lpszOverride, AES_128BIT);
            return;
        }
        // Never print the value: it is a key.
        if (!s_bWarned.exchange(true))
            zizWarningMessage(s_szSource, __LINE__, "%s must hold %d characters; the built-in default key is used",
                              ZIZ_DEFAULT_KEY_ENV, AES_128BIT);
    }
    memcpy(pKey, szTarnvikKey, AES_128BIT);
}

// ---- AES-128 round functions ---------------------------------------------------------
// The state is the 16 bytes of a block in input order: byte r + 4c is row r of column c.

void aesAddRoundKey(unsigned int* state, const unsigned int* key)
{
    for (int i = 0; i < 4; ++i)
        state[i] ^= key[i];
}

void aesMixSubColumns(unsigned char* state)
{
    unsigned char t[16];
    for (int c = 0; c < 4; ++c)
    {
        // SubBytes and ShiftRows: row r of column c comes from column c + r.
        const unsigned char a0 = state[4 * c];
        const unsigned char a1 = state[1 + 4 * ((c + 1) & 3)];
        const unsigned char a2 = state[2 + 4 * ((c + 2) & 3)];
        const unsigned char a3 = state[3 + 4 * ((c + 3) & 3)];
        t[4 * c] = s_tab.Xtime2Sbox[a0] ^ s_tab.Xtime3Sbox[a1] ^ s_tab.Sbox[a2] ^ s_tab.Sbox[a3];
        t[4 * c + 1] = s_tab.Sbox[a0] ^ s_tab.Xtime2Sbox[a1] ^ s_tab.Xtime3Sbox[a2] ^ s_tab.Sbox[a3];
        t[4 * c + 2] = s_tab.Sbox[a0] ^ s_tab.Sbox[a1] ^ s_tab.Xtime2Sbox[a2] ^ s_tab.Xtime3Sbox[a3];
        t[4 * c + 3] = s_tab.Xtime3Sbox[a0] ^ s_tab.Sbox[a1] ^ s_tab.Sbox[a2] ^ s_tab.Xtime2Sbox[a3];
    }
    memcpy(state, t, 16);
}

void aesShiftRows(unsigned char* state)
{
    unsigned char t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[r + 4 * c] = s_tab.Sbox[state[r + 4 * ((c + r) & 3)]];
    memcpy(state, t, 16);
}

void aesInvShiftRows(unsigned char* state)
{
    unsigned char t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[r + 4 * ((c + r) & 3)] = s_tab.InvSbox[state[r + 4 * c]];
    memcpy(state, t, 16);
}

void aesInvMixSubColumns(unsigned char* state)
{
    unsigned char t[16];
    for (int c = 0; c < 4; ++c)
    {
        const unsigned char a0 = state[4 * c], a1 = state[4 * c + 1], a2 = state[4 * c + 2], a3 = state[4 * c + 3];
        t[4 * c] = s_tab.XtimeE[a0] ^ s_tab.XtimeB[a1] ^ s_tab.XtimeD[a2] ^ s_tab.Xtime9[a3];
        t[4 * c + 1] = s_tab.Xtime9[a0] ^ s_tab.XtimeE[a1] ^ s_tab.XtimeB[a2] ^ s_tab.XtimeD[a3];
        t[4 * c + 2] = s_tab.XtimeD[a0] ^ s_tab.Xtime9[a1] ^ s_tab.XtimeE[a2] ^ s_tab.XtimeB[a3];
        t[4 * c + 3] = s_tab.XtimeB[a0] ^ s_tab.XtimeD[a1] ^ s_tab.Xtime9[a2] ^ s_tab.XtimeE[a3];
    }
    aesInvShiftRows(t);
    memcpy(state, t, 16);
}

void aesExpandKey(const unsigned char* key, int keyLen, unsigned char* expanded)
{
    if (keyLen != AES_128BIT)
        zizErrorMessage(s_szSource, __LINE__, "The length of key should be %d", AES_128BIT);
    memcpy(expanded, key, AES_128BIT);
    for (int i = 4; i < 44; ++i)
    {
        unsigned char w[4];
        memcpy(w, expanded + 4 * (i - 1), 4);
        if (i % 4 == 0)
        {
            const unsigned char w0 = w[0];
            w[0] = s_tab.Sbox[w[1]] ^ s_tab.Rcon[i / 4];
            w[1] = s_tab.Sbox[w[2]];
            w[2] = s_tab.Sbox[w[3]];
            w[3] = s_tab.Sbox[w0];
        }
        for (int k = 0; k < 4; ++k)
            expanded[4 * i + k] = expanded[4 * (i - 4) + k] ^ w[k];
    }
}

// The round keys are XORed as 32-bit words; memcpy keeps the accesses aligned
// whatever the caller's buffers are.
void aesEncrypt128bit(const unsigned char* in, const unsigned char* expanded, unsigned char* out)
{
    unsigned int state[4];
    unsigned int key[4];
    memcpy(state, in, 16);
    memcpy(key, expanded, 16);
    aesAddRoundKey(state, key);
    for (int r = 1; r <= s_nRounds; ++r)
    {
        unsigned char* pBytes = reinterpret_cast<unsigned char*>(state);
        if (r < s_nRounds)
            aesMixSubColumns(pBytes);
        else
            aesShiftRows(pBytes);
        memcpy(key, expanded + 16 * r, 16);
        aesAddRoundKey(state, key);
    }
    memcpy(out, state, 16);
}

void aesDecrypt128bit(const unsigned char* in, const unsigned char* expanded, unsigned char* out)
{
    unsigned int state[4];
    unsigned int key[4];
    memcpy(state, in, 16);
    memcpy(key, expanded + 16 * s_nRounds, 16);
    aesAddRoundKey(state, key);
    unsigned char* pBytes = reinterpret_cast<unsigned char*>(state);
    aesInvShiftRows(pBytes);
    for (int r = s_nRounds - 1; r >= 1; --r)
    {
        memcpy(key, expanded + 16 * r, 16);
        aesAddRoundKey(state, key);
        aesInvMixSubColumns(pBytes);
    }
    memcpy(key, expanded, 16);
    aesAddRoundKey(state, key);
    memcpy(out, state, 16);
}

// ---- padding and the block cipher object -----------------------------------------------

namespace
{
// The length of the message once padded; the caller's contracts are fatal.
int paddedLength(int nPlainBytes, int nBlockSize, PaddingMode mode)
{
    chASSERT_AT(s_szSource, nBlockSize > 0 && nPlainBytes > 0);
    if (mode < PADDING_TICK_COUNT || mode > PADDING_ZERO)
        zizErrorMessage(s_szSource, __LINE__, "Not support this padding mode.");
    long long nPadded = (nPlainBytes + static_cast<long long>(nBlockSize) - 1) / nBlockSize * nBlockSize;
    if (nPlainBytes % nBlockSize == 0 && mode != PADDING_ZERO)
        nPadded = static_cast<long long>(nPlainBytes) + nBlockSize;
    chASSERT_AT(s_szSource, nPadded <= 0x7FFFFFFF);
    return static_cast<int>(nPadded);
}

void writePadding(unsigned char* pPad, int nPad, PaddingMode mode)
{
    switch (mode)
    {
    case PADDING_TICK_COUNT:
        for (int i = 0; i < nPad - 1; ++i)
            pPad[i] = static_cast<unsigned char>(zizGetTickCount() & 0xFF);
        pPad[nPad - 1] = static_cast<unsigned char>(nPad);
        break;
    case PADDING_ZERO_COUNT:
        memset(pPad, 0, nPad - 1);
        pPad[nPad - 1] = static_cast<unsigned char>(nPad);
        break;
    case PADDING_PKCS7:
        memset(pPad, nPad, nPad);
        break;
    case PADDING_ZERO:
        memset(pPad, 0, nPad);
        break;
    }
}
} // namespace

chObjArray_reference<unsigned char, false, 256, true> clonePlainWithPadding(const unsigned char* plain,
                                                                            int nPlainBytes, int nBlockSize,
                                                                            PaddingMode mode)
{
    const int nLength = paddedLength(nPlainBytes, nBlockSize, mode);
    byteArray arrResult;
    arrResult.resize(nLength);
    unsigned char* p = arrResult.data();
    memcpy(p, plain, nPlainBytes);
    writePadding(p + nPlainBytes, nLength - nPlainBytes, mode);
    return arrResult;
}

aesEncrypt::aesEncrypt(const unsigned char* key, int keyLen)
{
    unsigned char szDefault[AES_128BIT];
    const unsigned char* pKey = NULL;
    loadKey(key, szDefault, pKey);
    unsigned char expanded[s_nExpandedBytes];
    aesExpandKey(pKey, key != NULL ? keyLen : AES_128BIT, expanded);
    memcpy(m_arrExpandedKey, expanded, sizeof(expanded));
    OPENSSL_cleanse(szDefault, sizeof(szDefault));
    OPENSSL_cleanse(expanded, sizeof(expanded));
    openContexts();
}

aesEncrypt::aesEncrypt(const aesEncrypt& other)
{
    memcpy(m_arrExpandedKey, other.m_arrExpandedKey, sizeof(m_arrExpandedKey));
    openContexts();
}

aesEncrypt& aesEncrypt::operator=(const aesEncrypt& other)
{
    if (this != &other)
    {
        closeContexts();
        memcpy(m_arrExpandedKey, other.m_arrExpandedKey, sizeof(m_arrExpandedKey));
        openContexts();
    }
    return *this;
}

aesEncrypt::~aesEncrypt()
{
    closeContexts();
    // The schedule reveals the key: leave nothing of it behind.
    OPENSSL_cleanse(m_arrExpandedKey, sizeof(m_arrExpandedKey));
}

namespace
{
// A context for AES-128-ECB without padding, or null when OpenSSL fails.
EVP_CIPHER_CTX* newEcbContext(const unsigned char* key, bool bEncrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == NULL)
        return NULL;
    if (EVP_CipherInit_ex2(ctx, EVP_aes_128_ecb(), key, NULL, bEncrypt ? 1 : 0, NULL) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
    {
        EVP_CIPHER_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

// True when all of the blocks were done.
bool evpBlocks(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, int nBytes)
{
    int nOut = 0;
    return EVP_CipherUpdate(ctx, out, &nOut, in, nBytes) == 1 && nOut == nBytes;
}
} // namespace

void aesEncrypt::openContexts()
{
    // The first four words of the schedule are the key itself.
    const unsigned char* pKey = reinterpret_cast<const unsigned char*>(m_arrExpandedKey);
    m_pEncryptCtx = newEcbContext(pKey, true);
    m_pDecryptCtx = newEcbContext(pKey, false);
}

void aesEncrypt::closeContexts()
{
    EVP_CIPHER_CTX_free(m_pEncryptCtx);
    EVP_CIPHER_CTX_free(m_pDecryptCtx);
    m_pEncryptCtx = nullptr;
    m_pDecryptCtx = nullptr;
}

void aesEncrypt::cryptBlocks(const unsigned char* in, unsigned char* out, int nBytes, bool bEncrypt) const
{
    nBytes -= nBytes % AES_128BIT;
    if (nBytes <= 0)
        return;
    const unsigned char* pSchedule = reinterpret_cast<const unsigned char*>(m_arrExpandedKey);
    EVP_CIPHER_CTX* ctx = bEncrypt ? m_pEncryptCtx : m_pDecryptCtx;
    std::atomic<bool>& busy = bEncrypt ? m_bEncryptBusy : m_bDecryptBusy;
    bool bDone = false;
    if (ctx != NULL && !busy.exchange(true, std::memory_order_acquire))
    {
        bDone = evpBlocks(ctx, in, out, nBytes);
        busy.store(false, std::memory_order_release);
    }
    else if (EVP_CIPHER_CTX* fresh = newEcbContext(pSchedule, bEncrypt))
    {
        bDone = evpBlocks(fresh, in, out, nBytes);
        EVP_CIPHER_CTX_free(fresh);
    }
    else
    {
        // No context to be had: the software rounds give the same result.
        if (out != in)
            memcpy(out, in, static_cast<size_t>(nBytes));
        ::cryptBlocks(out, nBytes, pSchedule, bEncrypt);
        bDone = true;
    }
    // The output may be half written: no result can be given for it.
    if (!bDone)
        zizErrorMessage(s_szSource, __LINE__, "AES-128 through OpenSSL failed on %d bytes", nBytes);
}

chObjArray_reference<unsigned char, false, 256, true> aesEncrypt::Encrypt(const unsigned char* plain,
                                                                          int nPlainBytes, PaddingMode mode) const
{
    // The whole blocks go straight from the message into the result; the
    // last, padded block is made there and then encrypted in place.
    const int nLength = paddedLength(nPlainBytes, AES_128BIT, mode);
    const int nWhole = nPlainBytes - nPlainBytes % AES_128BIT;
    byteArray arrResult;
    arrResult.resize(nLength);
    unsigned char* p = arrResult.data();
    cryptBlocks(plain, p, nWhole, true);
    memcpy(p + nWhole, plain + nWhole, static_cast<size_t>(nPlainBytes - nWhole));
    writePadding(p + nPlainBytes, nLength - nPlainBytes, mode);
    cryptBlocks(p + nWhole, p + nWhole, nLength - nWhole, true);
    return arrResult;
}

chObjArray_reference<unsigned char, false, 256, true> aesEncrypt::Decrypt(const unsigned char* cipher, int nBytes,
                                                                          PaddingMode mode) const
{
    if (nBytes < 1 || nBytes % AES_128BIT != 0)
        zizErrorMessage(s_szSource, __LINE__, "%d can NOT mod by AES_128BIT(%d)", nBytes, AES_128BIT);
    if (mode < PADDING_TICK_COUNT || mode > PADDING_ZERO)
        zizErrorMessage(s_szSource, __LINE__, "Not support this padding mode.");
    byteArray arrResult;
    arrResult.resize(nBytes);
    unsigned char* p = arrResult.data();
    cryptBlocks(cipher, p, nBytes, false);
    if (mode != PADDING_ZERO)
    {
        // The last byte gives the padding count; above 16 nothing is removed.
        const int nPad = p[nBytes - 1];
        if (nPad <= AES_128BIT)
            arrResult.resize(nBytes - nPad);
    }
    return arrResult;
}

// ---- RC4 ---------------------------------------------------------------------------------

rc4Transfer::rc4Transfer(const unsigned char* key, int keyLen)
{
    unsigned char szDefault[AES_128BIT];
    const unsigned char* pKey = key;
    if (key == NULL || keyLen == 0)
    {
        zizGetDefaultKey(szDefault);
        pKey = szDefault;
        keyLen = AES_128BIT;
    }
    chASSERT_AT(s_szSource, keyLen > 0);
    for (int k = 0; k < 256; ++k)
        m_arrS[k] = k;
    int j = 0;
    for (int k = 0; k < 256; ++k)
    {
        j = (j + m_arrS[k] + pKey[k % keyLen]) & 0xFF;
        const int t = m_arrS[k];
        m_arrS[k] = m_arrS[j];
        m_arrS[j] = t;
    }
    m_i = 0;
    m_j = 0;
    memset(szDefault, 0, sizeof(szDefault));
}

rc4Transfer::~rc4Transfer()
{
    volatile int* p = m_arrS;
    for (int k = 0; k < 256; ++k)
        p[k] = 0;
}

void rc4Transfer::Transfer(unsigned char* buf, int len)
{
    int i = m_i;
    int j = m_j;
    for (int n = 0; n < len; ++n)
    {
        i = (i + 1) & 0xFF;
        j = (j + m_arrS[i]) & 0xFF;
        const int t = m_arrS[i];
        m_arrS[i] = m_arrS[j];
        m_arrS[j] = t;
        buf[n] ^= static_cast<unsigned char>(m_arrS[(m_arrS[i] + m_arrS[j]) & 0xFF]);
    }
    m_i = i;
    m_j = j;
}

// ---- stored passwords ---------------------------------------------------------------------

chObjArray_reference<unsigned char, false, 256, true> pswEncryptEx(unsigned char* src, int srcLen,
                                                                   const unsigned char* key, int keyLen)
{
    checkExArguments(src, srcLen, key, keyLen);
    aesEncrypt aes(key, keyLen);
    byteArray arrResult = aes.Encrypt(src, srcLen, PADDING_ZERO);
    rc4Transfer rc4(key, keyLen);
    rc4.Transfer(arrResult.data(), arrResult.size());
    return arrResult;
}

chObjArray_reference<unsigned char, false, 256, true> pswDecryptEx(unsigned char* src, int srcLen,
                                                                   const unsigned char* key, int keyLen)
{
    checkExArguments(src, srcLen, key, keyLen);
    rc4Transfer rc4(key, keyLen);
    rc4.Transfer(src, srcLen);
    aesEncrypt aes(key, keyLen);
    return aes.Decrypt(src, srcLen, PADDING_ZERO);
}

chReferenceStringT<char> pswEncrypt(const chConstStringT<char>& password)
{
    if (password.empty())
        return chReferenceStringT<char>();
    aesEncrypt aes(NULL, 0);
    byteArray arrCipher = aes.Encrypt(reinterpret_cast<const unsigned char*>(password.c_ptr()), password.length(),
                                      PADDING_ZERO);
    rc4Transfer rc4(NULL, 0);
    unsigned char* p = arrCipher.data();
    rc4.Transfer(p, arrCipher.size());
    chReferenceStringT<char> strStored = zizBin2Base64(p, arrCipher.size());
    memset(p, 0, arrCipher.size());
    return strStored;
}

chReferenceStringT<char> pswDecrypt(const chConstStringT<char>& stored)
{
    chReferenceStringT<char> strPassword;
    byteArray arrBytes = zizBase642Bin(stored);
    const int nBytes = arrBytes.size();
    if (nBytes == 0)
        return strPassword;
    if (nBytes % AES_128BIT != 0)
    {
        // A damaged or hand-edited value: nothing can be recovered from it,
        // and a settings load must go on.
        zizWarningMessage(s_szSource, __LINE__, "damaged stored password (%d bytes, not a multiple of %d) ignored",
                          nBytes, AES_128BIT);
        return strPassword;
    }
    unsigned char* p = arrBytes.data();
    rc4Transfer rc4(NULL, 0);
    rc4.Transfer(p, nBytes);
    aesEncrypt aes(NULL, 0);
    byteArray arrPlain = aes.Decrypt(p, nBytes, PADDING_ZERO);
    unsigned char* pPlain = arrPlain.data();
    const int nPlain = arrPlain.size();
    // The zero padding ends the text.
    int nLength = 0;
    while (nLength < nPlain && pPlain[nLength] != 0)
        ++nLength;
    if (nLength > 0)
        strPassword.CopyTextFrom(reinterpret_cast<const char*>(pPlain), nLength);
    // Leave no plain or intermediate bytes behind in freed memory.
    memset(p, 0, static_cast<size_t>(nBytes));
    if (nPlain > 0)
        memset(pPlain, 0, static_cast<size_t>(nPlain));
    return strPassword;
}
