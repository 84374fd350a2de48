#pragma once
// pjlib-util's hashes and codings: HMAC-SHA1 and MD5 (OpenSSL), CRC-32 (zlib), base64.
#include <pj/types.h>

#define PJ_SHA1_DIGEST_SIZE 20
#define PJ_MD5_DIGEST_SIZE 16

void pj_hmac_sha1(const pj_uint8_t* input, unsigned input_len, const pj_uint8_t* key, unsigned key_len,
                  pj_uint8_t digest[20]);
struct pj_hmac_sha1_context
{
    void* impl;
};
void pj_hmac_sha1_init(pj_hmac_sha1_context* ctx, const pj_uint8_t* key, unsigned key_len);
void pj_hmac_sha1_update(pj_hmac_sha1_context* ctx, const pj_uint8_t* input, unsigned input_len);
void pj_hmac_sha1_final(pj_hmac_sha1_context* ctx, pj_uint8_t digest[20]);

struct pj_md5_context
{
    void* impl;
};
void pj_md5_init(pj_md5_context* ctx);
void pj_md5_update(pj_md5_context* ctx, const pj_uint8_t* buf, unsigned len);
void pj_md5_final(pj_md5_context* ctx, pj_uint8_t digest[16]);

pj_uint32_t pj_crc32_calc(const pj_uint8_t* data, pj_size_t nbytes);

#define PJ_BASE256_TO_BASE64_LEN(len) ((len) * 4 / 3 + 3)
#define PJ_BASE64_TO_BASE256_LEN(len) ((len) * 3 / 4)
// out_len: in the room of out, out the bytes written. PJ_ETOOSMALL when short.
pj_status_t pj_base64_encode(const pj_uint8_t* input, int in_len, char* output, int* out_len);
// PJ_EINVAL on a character outside the alphabet.
pj_status_t pj_base64_decode(const pj_str_t* input, pj_uint8_t* out, int* out_len);
