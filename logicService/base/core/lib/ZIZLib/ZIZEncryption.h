// AES-128 (FIPS-197, ECB use, four padding modes), RC4 and the stored form of
// password values: Base64(RC4(AES-128-ECB(password, zero padding))), both
// ciphers keyed with the default key.
//
// The default key is a setting, not code: its build-time value is the CMake
// cache variable ZIZLIB_DEFAULT_KEY (16 characters), and the environment
// variable "ZIZ_DEFAULT_KEY" overrides it at run time when it holds exactly 16
// characters. Both copies of the library in one process (the application's and
// the one inside libsysbase) read the same two sources and so use the same key.
#pragma once

#include <atomic>

#include "_chString.h"
#include "_chArray.h"

struct evp_cipher_ctx_st;

#define AES_128BIT 16

enum PaddingMode
{
    // p - 1 filler bytes from the tick count, then the count p.
    PADDING_TICK_COUNT = 1,
    // p - 1 zero bytes, then the count p.
    PADDING_ZERO_COUNT = 2,
    // p bytes holding p (as PKCS#7).
    PADDING_PKCS7 = 3,
    // 0 to 15 zero bytes; nothing is removed on decryption.
    PADDING_ZERO = 4,
};

// Name of the environment variable that overrides the built-in default key.
#define ZIZ_DEFAULT_KEY_ENV "ZIZ_DEFAULT_KEY"

// Copies the 16 bytes of the default key in use to pKey.
void zizGetDefaultKey(unsigned char* pKey);

// ---- AES-128 building blocks ----------------------------------------------------

// Writes the 176-byte key schedule of a 16-byte key.
void aesExpandKey(const unsigned char* key, int keyLen, unsigned char* expanded);
// One 16-byte block; in and out may be the same buffer.
void aesEncrypt128bit(const unsigned char* in, const unsigned char* expanded, unsigned char* out);
void aesDecrypt128bit(const unsigned char* in, const unsigned char* expanded, unsigned char* out);

void aesAddRoundKey(unsigned int* state, const unsigned int* key);
void aesMixSubColumns(unsigned char* state);
void aesShiftRows(unsigned char* state);
void aesInvShiftRows(unsigned char* state);
void aesInvMixSubColumns(unsigned char* state);

// A copy of the message followed by its padding.
chObjArray_reference<unsigned char, false, 256, true> clonePlainWithPadding(const unsigned char* plain,
                                                                            int nPlainBytes, int nBlockSize,
                                                                            PaddingMode mode);

// Whole blocks go through OpenSSL (the processor's AES instructions where it
// has them); the results are those of the building blocks above.
class aesEncrypt
{
public:
    // A null key selects the default key (keyLen is then ignored).
    aesEncrypt(const unsigned char* key, int keyLen);
    aesEncrypt(const aesEncrypt& other);
    aesEncrypt& operator=(const aesEncrypt& other);
    ~aesEncrypt();

    chObjArray_reference<unsigned char, false, 256, true> Encrypt(const unsigned char* plain, int nPlainBytes,
                                                                  PaddingMode mode) const;
    chObjArray_reference<unsigned char, false, 256, true> Decrypt(const unsigned char* cipher, int nBytes,
                                                                  PaddingMode mode) const;

private:
    // ECB over the whole blocks of nBytes; in may be out.
    void cryptBlocks(const unsigned char* in, unsigned char* out, int nBytes, bool bEncrypt) const;
    void openContexts();
    void closeContexts();

    unsigned int m_arrExpandedKey[44];
    // Ready contexts, one per direction; a call finding one in use (the same
    // object on two threads) takes a fresh one.
    evp_cipher_ctx_st* m_pEncryptCtx = nullptr;
    evp_cipher_ctx_st* m_pDecryptCtx = nullptr;
    mutable std::atomic<bool> m_bEncryptBusy{false};
    mutable std::atomic<bool> m_bDecryptBusy{false};
};

class rc4Transfer
{
public:
    // A null key or a keyLen of 0 selects the default key.
    rc4Transfer(const unsigned char* key, int keyLen);
    ~rc4Transfer();

    // XORs the next len keystream bytes into buf.
    void Transfer(unsigned char* buf, int len);

private:
    int m_i;
    int m_j;
    int m_arrS[256];
};

// ---- stored passwords ---------------------------------------------------------------

chReferenceStringT<char> pswEncrypt(const chConstStringT<char>& password);
// A damaged stored value (its decoded length not a whole number of blocks)
// gives an empty text and a warning.
chReferenceStringT<char> pswDecrypt(const chConstStringT<char>& stored);
chObjArray_reference<unsigned char, false, 256, true> pswEncryptEx(unsigned char* src, int srcLen,
                                                                   const unsigned char* key, int keyLen);
// The RC4 step works in place: src holds the RC4 output afterwards.
chObjArray_reference<unsigned char, false, 256, true> pswDecryptEx(unsigned char* src, int srcLen,
                                                                   const unsigned char* key, int keyLen);
