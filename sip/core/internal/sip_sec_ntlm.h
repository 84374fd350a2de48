#pragma once
// NTLMv2 (MS-NLMP) operations for servers that challenge with NTLM: reading
// the CHALLENGE message, building the AUTHENTICATE message with its session
// keys, message signatures, and the MD4, HMAC-MD5 and RC4 they rest on.
#include <cstddef>
#include <cstdint>

struct osip_www_authenticate;
struct core_message_t;

constexpr uint32_t NTLM_NEGOTIATE_UNICODE = 0x00000001;
constexpr uint32_t NTLM_REQUEST_TARGET = 0x00000004;
constexpr uint32_t NTLM_NEGOTIATE_SIGN = 0x00000010;
constexpr uint32_t NTLM_NEGOTIATE_DATAGRAM = 0x00000040;
constexpr uint32_t NTLM_NEGOTIATE_LM_KEY = 0x00000080;
constexpr uint32_t NTLM_NEGOTIATE_NTLM = 0x00000200;
constexpr uint32_t NTLM_NEGOTIATE_ALWAYS_SIGN = 0x00008000;
constexpr uint32_t NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;
constexpr uint32_t NTLM_NEGOTIATE_IDENTIFY = 0x00100000;
constexpr uint32_t NTLM_NEGOTIATE_TARGET_INFO = 0x00800000;
constexpr uint32_t NTLM_NEGOTIATE_VERSION = 0x02000000;
constexpr uint32_t NTLM_NEGOTIATE_128 = 0x20000000;
constexpr uint32_t NTLM_NEGOTIATE_KEY_EXCH = 0x40000000;
constexpr uint32_t NTLM_NEGOTIATE_56 = 0x80000000;
constexpr int32_t SEC_E_INVALID_TOKEN = int32_t(0x80090304);

void MD4(const unsigned char* data, size_t len, unsigned char out[16]);
void HMAC_MD5(const unsigned char* key, size_t key_len, const unsigned char* data, size_t len, unsigned char out[16]);
struct rc4_state_t
{
    unsigned char s[256];
    unsigned char i, j;
};
void rc4_setup(rc4_state_t* st, const unsigned char* key, size_t key_len);
void rc4_crypt(rc4_state_t* st, const unsigned char* in, size_t len, unsigned char* out);
void RC4K(const unsigned char* key, size_t key_len, const unsigned char* data, size_t len, unsigned char* out);

// UTF-8 to UTF-16LE (code points above U+FFFF as surrogate pairs); returns the
// number of output bytes written (as many as fit), or -1 for invalid UTF-8.
long ntlm_utf8_to_utf16le(const char* in, size_t len, unsigned char* out, size_t out_size);

// An iconv-style converter between the Unicode encodings named WCHAR_T,
// UCS-4(BE/LE), UTF-32(BE/LE), UCS-2(BE/LE), UTF-16(BE/LE), UTF-8, US-ASCII and
// ASCII (case-blind). Unknown names give the all-ones handle. ntlm_iconv
// converts what fits, advancing both sides; it returns the number of code
// points the target could not hold (written as U+FFFD, '?' in ASCII), or
// (size_t)-1 with errno EILSEQ (invalid input), EINVAL (input ends inside a
// character) or E2BIG (output full).
typedef struct ntlm_iconv_s* ntlm_iconv_t;
ntlm_iconv_t ntlm_iconv_open(const char* to, const char* from);
size_t ntlm_iconv(ntlm_iconv_t cd, const char** in, size_t* in_left, char** out, size_t* out_left);
int ntlm_iconv_close(ntlm_iconv_t cd);

unsigned char* ntlm_memdup(const void* src, size_t n); // n bytes, zero-filled first; free()
char ntlm_ascii_toupper(char c);                       // ASCII letters only
char* ntlm_ascii_strup(const char* s, long len);       // upper-cased copy (len < 0: the whole string); free()
char* ntlm_buff_to_hex_str(const unsigned char* buf, size_t len); // "%02X" per byte; free()
void NTOWFv2(const char* password, const char* user, const char* domain, unsigned char out[16]);
void SEALKEY(uint32_t flags, const unsigned char exported_key[16], int client, unsigned char out[16]);

void sip_sec_ntlm_parse_challenge(const unsigned char* msg, size_t len, uint32_t* flags, unsigned char server_challenge[8],
                                  uint64_t* timestamp, unsigned char** target_info, size_t* target_info_len);

// 0, or SEC_E_INVALID_TOKEN when the received flags lack what NTLMv2 needs.
// The message is allocated with malloc; the caller frees it.
int32_t sip_sec_ntlm_gen_authenticate(unsigned char client_sign_key[16], unsigned char server_sign_key[16],
                                      unsigned char client_seal_key[16], unsigned char server_seal_key[16],
                                      const char* user, const char* password, const char* workstation,
                                      const char* domain, const unsigned char server_challenge[8], uint64_t time,
                                      const unsigned char* target_info, size_t target_info_len, int connection_based,
                                      unsigned char** out, size_t* out_len, uint32_t* flags);
// The same with the client challenge and the exported session key given and
// the time taken as it is (the public form draws the first two at random and
// takes 0 as now); for tests against published examples.
int32_t sip_sec_ntlm_gen_authenticate_with(unsigned char client_sign_key[16], unsigned char server_sign_key[16],
                                           unsigned char client_seal_key[16], unsigned char server_seal_key[16],
                                           const char* user, const char* password, const char* workstation,
                                           const char* domain, const unsigned char server_challenge[8], uint64_t time,
                                           const unsigned char* target_info, size_t target_info_len,
                                           int connection_based, unsigned char** out, size_t* out_len,
                                           uint32_t* flags, const unsigned char client_challenge[8],
                                           const unsigned char exported_key[16]);
void sip_sec_ntlm_sipe_signature_make(uint32_t flags, const char* text, uint32_t random_pad,
                                      const unsigned char sign_key[16], const unsigned char seal_key[16],
                                      unsigned char out[16]);

// The challenge of a response for scheme index 1 NTLM, 2 Kerberos, 4 TLS-DSK:
// the first of that scheme, else the last NTLM one; null when none.
osip_www_authenticate* eCore_match_lync_auth_type(const core_message_t* response, int index, int www);
