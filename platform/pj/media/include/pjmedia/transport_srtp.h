#pragma once
// The SRTP transport (libsrtp2) wrapped around another transport.
//
// Suites: "AES_CM_128_HMAC_SHA1_80" and "AES_CM_128_HMAC_SHA1_32" (30-byte key
// and salt); "NULL" or the flags NO_ENCRYPTION|NO_AUTHENTICATION pass the
// packets through. Suites without authentication ("AES_CM_128",
// "AES_CBC_128") are refused with PJMEDIA_SRTP_ENOTSUPCRYPTO: libsrtp2 has no
// definition of a 16-byte saltless counter-mode or of a CBC suite, and an
// unauthenticated suite leaves the audio open to tampering. The RTCP-in-clear
// switch is off unless a caller sets it. The AES-128-CBC payload method of
// H.323 channels is a transport of its own (transport_cbc.h).
#include <pjmedia/endpoint.h>
#include <pjmedia/transport.h>

enum pjmedia_srtp_crypto_option
{
    PJMEDIA_SRTP_NO_ENCRYPTION = 1,
    PJMEDIA_SRTP_NO_AUTHENTICATION = 2
};

struct pjmedia_srtp_crypto
{
    pj_str_t key;  // master key and salt, raw bytes
    pj_str_t name; // suite name
    unsigned flags;
    // Send and receive RTCP unprotected while RTP stays protected.
    pj_bool_t rtcp_in_clear;
};

struct pjmedia_srtp_setting
{
    pj_bool_t close_member_tp; // closing the SRTP transport closes the wrapped one
};
void pjmedia_srtp_setting_default(pjmedia_srtp_setting* opt);

// The suites a caller may offer, strongest first.
unsigned pjmedia_srtp_enum_crypto(pjmedia_srtp_crypto crypto[], unsigned max);

pj_status_t pjmedia_transport_srtp_create(pjmedia_endpt* endpt, pjmedia_transport* tp,
                                          const pjmedia_srtp_setting* opt, pjmedia_transport** p_tp);
// Starts (or restarts) protection with the send and receive keys. Key bytes
// are copied; they never reach a log.
pj_status_t pjmedia_transport_srtp_start(pjmedia_transport* srtp, const pjmedia_srtp_crypto* tx,
                                         const pjmedia_srtp_crypto* rx);
pj_status_t pjmedia_transport_srtp_stop(pjmedia_transport* srtp);
pjmedia_transport* pjmedia_transport_srtp_get_member(pjmedia_transport* srtp);
