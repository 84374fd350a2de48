#pragma once
// The wire side of the public-address lookup: the HTTP/1.0 request and the
// reading of the address out of the service's reply.
#include "_chString.h"

// The largest reply that is read; the rest is ignored.
#define INTERNET_IPV4_REPLY_MAX 1024

// "GET <path> HTTP/1.0", the host name (with ":port" for a port other than
// 80) in Host: and the product token. Empty text when the path or host would
// break the request's lines.
chReferenceStringT<char> buildPublicAddressRequest(const chConstStringT<char>& strPath,
                                                   const chConstStringT<char>& strHost, int nPort);

// The address that follows the first "is:" of the reply, directly, as a run
// of digits and dots ended by another character. Empty text when there is no
// marker, the run reaches the end of the reply, or the run is not a valid
// dotted IPv4 address. At most INTERNET_IPV4_REPLY_MAX bytes are looked at.
chReferenceStringT<char> parsePublicAddressReply(const char* pReply, int nReply);
