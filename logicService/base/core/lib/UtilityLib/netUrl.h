#pragma once
// The parsed form of a URL (scheme, user, password, host, port, path, query,
// fragment) and the form escaping of URL query texts.
#include "_chString.h"

class urlInfo
{
public:
    urlInfo();
    explicit urlInfo(const chConstStringT<char>& strText);
    urlInfo(const urlInfo& other) = default;
    urlInfo& operator=(const urlInfo& other);

    // Clears the record and parses the text into it; true on success.
    bool fromText(const chConstStringT<char>& strText);
    void clear();
    // Path, query and fragment from a text that begins with "/"; always true.
    bool parsePathQuaryFragment(const chConstStringT<char>& strURL);
    // User, password, host and port from the authority; false when a user
    // part before "@" has no ":".
    bool parseUserPinHostPort(const chConstStringT<char>& strText);

    int GetURLPort() const;
    bool IsValidURL() const;
    bool IsURLFile() const;
    // The URL text, or an empty string when the record is not valid.
    chReferenceStringT<char> toString() const;

    chReferenceStringT<char> scheme;
    chReferenceStringT<char> user;
    chReferenceStringT<char> password;
    chReferenceStringT<char> host;
    int port;
    chReferenceStringT<char> path;
    chReferenceStringT<char> query;
    chReferenceStringT<char> fragment;
};

// The default port of a scheme (exact, case-sensitive); -1 for an unknown one.
int urlSchemeDefaultPort(const chConstStringT<char>& strScheme);

// The bytes that pass the form escaping unchanged.
extern const chAssicTable tabUrlChar;

// Form escaping: letters, digits and "-_.~" pass, a blank becomes "+", every
// other byte "%XX". The result shares the input when nothing changed.
chConstStringT<char> urlEncode(const chConstStringT<char>& strText);
chConstStringT<char> urlDecode(const chConstStringT<char>& strText);
