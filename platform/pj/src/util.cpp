// HMAC-SHA1 and MD5 over OpenSSL, CRC-32 over zlib, base64.
#include <pj/util.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

void pj_hmac_sha1(const pj_uint8_t* input, unsigned input_len, const pj_uint8_t* key, unsigned key_len,
                  pj_uint8_t digest[20])
{
    unsigned len = 20;
    static const pj_uint8_t kEmpty = 0;
    HMAC(EVP_sha1(), key ? key : &kEmpty, (int)key_len, input ? input : &kEmpty, input_len, digest, &len);
}

void pj_hmac_sha1_init(pj_hmac_sha1_context* ctx, const pj_uint8_t* key, unsigned key_len)
{
    // Fetching the algorithm is the costly part: once per process.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    static const pj_uint8_t kEmpty = 0;
    EVP_MAC_init(c, key_len ? key : &kEmpty, key_len, params);
    ctx->impl = c;
}

void pj_hmac_sha1_update(pj_hmac_sha1_context* ctx, const pj_uint8_t* input, unsigned input_len)
{
    if (input_len)
        EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx->impl), input, input_len);
}

void pj_hmac_sha1_final(pj_hmac_sha1_context* ctx, pj_uint8_t digest[20])
{
    size_t len = 0;
    auto* c = static_cast<EVP_MAC_CTX*>(ctx->impl);
    EVP_MAC_final(c, digest, &len, 20);
    EVP_MAC_CTX_free(c);
    ctx->impl = nullptr;
}

void pj_md5_init(pj_md5_context* ctx)
{
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    ctx->impl = c;
}

void pj_md5_update(pj_md5_context* ctx, const pj_uint8_t* buf, unsigned len)
{
    if (len)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx->impl), buf, len);
}

void pj_md5_final(pj_md5_context* ctx, pj_uint8_t digest[16])
{
    auto* c = static_cast<EVP_MD_CTX*>(ctx->impl);
    unsigned len = 0;
    EVP_DigestFinal_ex(c, digest, &len);
    EVP_MD_CTX_free(c);
    ctx->impl = nullptr;
}

pj_uint32_t pj_crc32_calc(const pj_uint8_t* data, pj_size_t nbytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (nbytes > 0) {
        uInt chunk = nbytes > 0x40000000u ? 0x40000000u : (uInt)nbytes;
        crc = crc32(crc, data, chunk);
        data += chunk;
        nbytes -= chunk;
    }
    return (pj_uint32_t)crc;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

pj_status_t pj_base64_encode(const pj_uint8_t* input, int in_len, char* output, int* out_len)
{
    if (!input || !output || !out_len || in_len < 0)
        return PJ_EINVAL;
    int need = (in_len + 2) / 3 * 4;
    if (*out_len < need)
        return PJ_ETOOSMALL;
    char* o = output;
    for (int i = 0; i < in_len; i += 3) {
        unsigned v = (unsigned)input[i] << 16;
        if (i + 1 < in_len)
            v |= (unsigned)input[i + 1] << 8;
        if (i + 2 < in_len)
            v |= input[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < in_len ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = i + 2 < in_len ? kAlphabet[v & 63] : '=';
    }
    *out_len = (int)(o - output);
    return PJ_SUCCESS;
}

pj_status_t pj_base64_decode(const pj_str_t* input, pj_uint8_t* out, int* out_len)
{
    if (!input || !out || !out_len)
        return PJ_EINVAL;
    pj_ssize_t len = input->slen;
    while (len > 0 && input->ptr[len - 1] == '=')
        --len;
    if (input->slen - len > 2)
        return PJ_EINVAL;
    int need = (int)(len * 3 / 4);
    if (*out_len < need)
        return PJ_ETOOSMALL;
    unsigned acc = 0;
    int bits = 0, n = 0;
    for (pj_ssize_t i = 0; i < len; ++i) {
        const char* p = std::strchr(kAlphabet, input->ptr[i]);
        if (!p || !*p)
            return PJ_EINVAL;
        acc = (acc << 6) | (unsigned)(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (pj_uint8_t)(acc >> bits);
        }
    }
    *out_len = n;
    return PJ_SUCCESS;
}
