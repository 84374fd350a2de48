#pragma once
// The cloud account interface's cipher and requests.
//
// Encrypt/Decrypt: AES-128 in ECB mode with PKCS#7 padding under the cloud
// key, in Base64. This is what the cloud service speaks, and only that: ECB
// shows equal blocks as equal, and the key is built into every client (a
// setting, "7391_RvSync_Tag9" by default), so the cipher hides nothing from
// anyone who has the program. It is kept for the wire alone; nothing stored
// locally uses it (stored passwords use the settings store's rule).
//
// CloudRequestAction: a GET or form POST on an action thread whose reply
// body goes to a private file made with mkstemp in the cache folder's
// "cloud" folder (0700); the handler gets message 0x8000 as for
// HttpRequestAction (wParam 1, lParam 200, the file's path; or wParam 0, the
// status, the 4-byte error number). Only "https" URLs are sent: any other
// scheme fails at once (status -1) without a connection.
//
// Each request kind has a bound on its reply body (setReplyLimit): a reply
// that announces more, or sends more, is refused as soon as that shows; no
// byte past the bound is read or written, and the receiver gets a failure
// (wParam 0, lParam the status, error number EFBIG) with no file.
//
// A receiver that cancels a request keeps count of the replies cancelRequest
// reports as already queued and drops that many replies: they arrive before
// the reply of any request started after the cancel.
#include <mutex>

#include "httpRequestAction.h"

chReferenceStringT<char> Encrypt(const chConstStringT<char>& strText);
chReferenceStringT<char> Decrypt(const chConstStringT<char>& strText);
// The 16-byte cloud key: system.ini [Cloud] "requestKey", else the default.
chReferenceStringT<char> cloudRequestKey();

// The folder the replies are written into.
chReferenceStringT<char> cloudReplyFolder();

// Reply bounds per request kind: the change flag and the account requests
// answer a few lines; the directory download holds every cloud contact.
constexpr long long kCloudSmallReplyLimit = 64 * 1024;
constexpr long long kCloudDirectoryReplyLimit = 32 * 1024 * 1024;

class CloudRequestAction : public HttpRequestAction
{
public:
    void AfterActionLoaded() override;
    // Sets or replaces a form field: the request becomes a form POST. The
    // value is sent as given (encode it with urlEncode first).
    void addParam(const chConstStringT<char>& strName, const chConstStringT<char>& strValue);
    bool isPost() const { return m_bPost; }
    // The largest reply body taken, in bytes (kCloudSmallReplyLimit unless set).
    void setReplyLimit(long long nBytes) { m_nReplyLimit = nBytes; }
    // Cuts the request short and keeps its reply from being delivered; true
    // when the reply had been queued already (the receiver drops it then).
    bool cancelRequest();

protected:
    bool runRequest(HttpFileRespond& objRespond) override;

private:
    HttpPostStringRequest m_objPost;
    bool m_bPost = false;
    long long m_nReplyLimit = kCloudSmallReplyLimit;
    std::mutex m_lockReply;
    bool m_bCancelled = false;
    bool m_bReplied = false;
};

// With replies of cancelled requests outstanding: takes one, deletes the
// file it names, and answers true.
bool cloudDropStaleReply(int& nStaleReplies, msgObject& objMessage);

// The form POST action of the PIN revoke.
class HttpPost : public CloudRequestAction
{
};
