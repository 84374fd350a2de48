#pragma once
// Blocking HTTP and HTTPS requests: resolve, connect (TCP or verified TLS),
// write the request, read one whole response. True means that a whole
// response arrived; the caller judges its status code.
#include "httpRespond.h"
#include "netSocketStream.h"

bool httpGet(const HttpGetRequest& objRequest, HttpRespond& objRespond);
// Uses the caller's stream and leaves it connected for the caller.
bool httpGet(const HttpGetRequest& objRequest, HttpRespond& objRespond, streamWarp& objStream);
bool httpPost(const HttpPostStringRequest& objRequest, HttpRespond& objRespond);
bool httpPost(const HttpPostStringRequest& objRequest, HttpRespond& objRespond, streamWarp& objStream);

// Appends a 200 answer's body to the text; true only for a whole 200 answer.
// A body with a zero byte, or longer than the limits' in-memory bound, is
// refused (false); as with a cut body, what arrived before stays appended.
bool httpGetString(const urlInfo& objUrl, chReferenceStringT<char>& strText, const httpTimeout& objTimeout,
                   const httpLimits& objLimits = httpLimits());
chReferenceStringT<char> httpGetString(const urlInfo& objUrl, const httpTimeout& objTimeout,
                                       const httpLimits& objLimits = httpLimits());

// Fetches the URL into the file, resuming a cut transfer with a Range
// request; the fourth time-out value bounds the attempts (-1: the default).
bool httpDownload(const urlInfo& objUrl, const chConstStringT<char>& strPath, const httpTimeout& objTimeout);

// The attempts of httpDownload when the time-outs leave them open, and the
// pause between two attempts.
constexpr int nDefaultDownloadAttempts = 3;
constexpr int nDownloadPauseMs = 500;
