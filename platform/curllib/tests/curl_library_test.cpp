// libcurl opened by hand: the process's library makes a real transfer (the
// failure paths: ondemand's tests).
#include "curllib/curl_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_folder.h"

namespace curllib
{

// A file read through the table's functions arrives whole; a missing one is
// curl's own error, in its words.
TEST(CurlLibraryTest, TheProcessLibraryTransfersAFile)
{
    const CurlLibrary* curl = Curl();
    ASSERT_NE(nullptr, curl) << CurlLibraryError();
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir / "body.txt";
    std::ofstream(path) << "seven bytes then more";
    const auto fetch = [curl](const std::string& url, std::string& body) {
        CURL* h = curl->easy_init();
        if (h == nullptr)
            return CURLE_FAILED_INIT;
        curl_slist* headers = curl->slist_append(nullptr, "X-Probe: 1");
        curl->easy_setopt(h, CURLOPT_URL, url.c_str());
        curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl->easy_setopt(h, CURLOPT_WRITEDATA, &body);
        using Write = size_t (*)(char*, size_t, size_t, void*);
        curl->easy_setopt(h, CURLOPT_WRITEFUNCTION,
                          static_cast<Write>([](char* p, size_t s, size_t n, void* u) {
                              static_cast<std::string*>(u)->append(p, s * n);
                              return s * n;
                          }));
        CURLcode code = curl->easy_perform(h);
        curl_off_t size = -1;
        if (code == CURLE_OK && curl->easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size) == CURLE_OK)
        {
            EXPECT_EQ(static_cast<curl_off_t>(body.size()), size);
        }
        curl->slist_free_all(headers);
        curl->easy_cleanup(h);
        return code;
    };
    std::string body;
    ASSERT_EQ(CURLE_OK, fetch("file://" + path, body));
    EXPECT_EQ("seven bytes then more", body);
    std::string none;
    const CURLcode missing = fetch("file://" + path + ".gone", none);
    EXPECT_EQ(CURLE_FILE_COULDNT_READ_FILE, missing);
    EXPECT_STRNE("", curl->easy_strerror(missing));
}
} // namespace curllib
