#pragma once
// One HTTP request through libcurl, as a real client would send it: for the
// tests of servers on loopback. The program links CURL::libcurl.
#include <curl/curl.h>

#include <string>

struct httpFetchResult
{
    long nStatus = 0; // 0: no answer
    std::string strBody;
    std::string strHeaders;
};

struct httpFetchRequest
{
    std::string strUrl;
    bool bPost = false;
    // Digest credentials, none when the user is empty.
    std::string strUser;
    std::string strPassword;
};

inline size_t httpFetchAppend(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    static_cast<std::string*>(pUser)->append(pData, nSize * nCount);
    return nSize * nCount;
}

inline httpFetchResult httpFetch(const httpFetchRequest& req)
{
    httpFetchResult result;
    CURL* pCurl = curl_easy_init();
    if (pCurl == nullptr)
        return result;
    curl_easy_setopt(pCurl, CURLOPT_URL, req.strUrl.c_str());
    // Send "/../" and the like as written: the server must refuse them itself.
    curl_easy_setopt(pCurl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &httpFetchAppend);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &result.strBody);
    curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, &httpFetchAppend);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, &result.strHeaders);
    if (req.bPost)
        curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, "");
    if (!req.strUser.empty())
    {
        curl_easy_setopt(pCurl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(pCurl, CURLOPT_USERNAME, req.strUser.c_str());
        curl_easy_setopt(pCurl, CURLOPT_PASSWORD, req.strPassword.c_str());
    }
    if (curl_easy_perform(pCurl) == CURLE_OK)
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &result.nStatus);
    curl_easy_cleanup(pCurl);
    return result;
}
