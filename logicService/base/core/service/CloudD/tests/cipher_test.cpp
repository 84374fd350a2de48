// The cloud request cipher against the openssl command as an independent
// implementation, and the request action against the scripted service.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include "CloudRequest.h"
#include "cloud_fixture.h"
#include "test_table.h"
#include "wait_until.h"

using namespace cloudTest;

namespace
{
std::string run(const std::string& strCommand)
{
    std::string strOut;
    FILE* f = popen(strCommand.c_str(), "r");
    if (f == nullptr)
        return strOut;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        strOut.append(buf, n);
    pclose(f);
    return strOut;
}

const char szKeyHex[] = "373339315f527653796e635f54616739"; // "7391_RvSync_Tag9"

std::string opensslEncrypt(const std::string& strText)
{
    const std::string strFile = root() + "/plain.bin";
    testFolder::writeAll(strFile, strText);
    return run(std::string("openssl enc -aes-128-ecb -K ") + szKeyHex + " -nosalt -base64 -A -in " + strFile);
}

TEST(cloudCipher, matchesOpenssl)
{
    const struct
    {
        std::string strText;
        size_t nBase64;
    } cases[] = {
        {"a", 24},
        {"Pin=123456&Random=-42", 44},
        {std::string(15, 'x'), 24},
        {std::string(16, 'x'), 44}, // a whole block of padding follows
        {"\xE5\xBC\xA0\xE4\xB8\x89@example.com", 44},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const chReferenceStringT<char> strCipher = Encrypt(c.strText.c_str());
        EXPECT_EQ(std::string(strCipher.c_str()), opensslEncrypt(c.strText));
        EXPECT_EQ((size_t)strCipher.length(), c.nBase64);
        EXPECT_EQ(std::string(Decrypt(chConstStringT<char>(strCipher)).c_str()), c.strText);
    }
    EXPECT_TRUE(Encrypt(chConstStringT<char>("")).empty());
}

TEST(cloudCipher, decryptRefusesWhatIsNotWholeBlocks)
{
    EXPECT_TRUE(Decrypt(chConstStringT<char>("")).empty());
    EXPECT_TRUE(Decrypt(chConstStringT<char>("QUJD")).empty()); // 3 bytes
    EXPECT_TRUE(Decrypt(chConstStringT<char>("not base64 at all!")).empty());
    // A last plain byte above 16 is no padding: all 16 bytes stay.
    const std::string strFile = root() + "/block.bin";
    testFolder::writeAll(strFile, std::string(16, 'A'));
    const std::string strCipher =
        run(std::string("openssl enc -aes-128-ecb -nopad -K ") + szKeyHex + " -nosalt -base64 -A -in " + strFile);
    EXPECT_EQ(std::string(Decrypt(chConstStringT<char>(strCipher.c_str())).c_str()), std::string(16, 'A'));
}

class replySink : public chMessageHandler
{
public:
    replySink() : chMessageHandler(mainThread()->thread()) {}
    bool onReply(msgObject& objMessage)
    {
        wParam = (int)objMessage.wParam;
        lParam = (int)objMessage.lParam;
        strData.assign((const char*)objMessage.GetExtraData(), (size_t)objMessage.GetExtraSize());
        bDone = true;
        return true;
    }
    bool bDone = false;
    int wParam = -1;
    int lParam = 0;
    std::string strData;
};

size_t replyFiles()
{
    size_t n = 0;
    DIR* dir = opendir(cloudReplyFolder().c_str());
    if (dir == nullptr)
        return 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

void post(const std::string& strUrl, replySink& sink, long long nReplyLimit = kCloudSmallReplyLimit)
{
    ActionFrame frame;
    CloudRequestAction& action = frame.getAction<HttpPost>();
    action.setURL(strUrl.c_str(), &sink, static_cast<msgMethod>(&replySink::onReply));
    action.setReplyLimit(nReplyLimit);
    action.addParam(chConstStringT<char>("username"), chConstStringT<char>("8001"));
    action.addParam(chConstStringT<char>("password"), urlEncode(chConstStringT<char>(Encrypt("secret"))));
    ASSERT_TRUE(ActionHelper::getAnonymousGroup().startAction(frame, nullptr, nullptr, true));
    ASSERT_TRUE(CLOUD_WAIT(sink.bDone));
}

TEST(cloudRequest, formPostOverTls)
{
    scriptedService& service = scriptedService::get();
    service.setScript("{\"key\": \"7391_RvSync_Tag9\", \"passwords\": {\"8001\": \"secret\"}, \"md5\": \"m1\","
                      " \"fail\": {\"phonebook/xml\": 500}}");
    service.clearRequests();
    {
        replySink sink;
        post(service.url() + "phonebook/md5", sink);
        EXPECT_EQ(sink.wParam, 1);
        EXPECT_EQ(sink.lParam, 200);
        struct stat st;
        ASSERT_EQ(stat(sink.strData.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(cloudReplyFolder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_NE(testFolder::readAll(sink.strData).find("<Md5>m1</Md5>"), std::string::npos);
        unlink(sink.strData.c_str());
    }
    // The password went in the body, enciphered as the service reads it.
    const std::vector<std::string> requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(contains(requests, "\"method\": \"POST\""));
    EXPECT_TRUE(contains(requests, "\"query\": \"\""));
    EXPECT_TRUE(contains(requests, "\"password\": \"secret\""));
    {
        // A reply past its kind's bound is refused: no file is left, and the
        // failure says why (EFBIG).
        const struct
        {
            long long nLimit;
            bool bTaken;
        } rows[] = {{8, false}, {64, true}};
        for (const auto& r : rows)
        {
            SCOPED_TRACE(r.nLimit);
            replySink sink;
            post(service.url() + "phonebook/md5", sink, r.nLimit);
            EXPECT_EQ(sink.wParam, r.bTaken ? 1 : 0);
            if (r.bTaken)
            {
                EXPECT_NE(testFolder::readAll(sink.strData).find("<Md5>m1</Md5>"), std::string::npos);
                unlink(sink.strData.c_str());
                continue;
            }
            EXPECT_EQ(sink.lParam, 200);
            ASSERT_EQ(sink.strData.size(), 4u);
            int nError = 0;
            memcpy(&nError, sink.strData.data(), 4);
            EXPECT_EQ(nError, EFBIG);
            EXPECT_EQ(replyFiles(), 0u);
        }
        service.clearRequests();
    }
    {
        // HTTP 500: wParam 0, the status, and no reply file left.
        replySink sink;
        post(service.url() + "phonebook/xml", sink);
        EXPECT_EQ(sink.wParam, 0);
        EXPECT_EQ(sink.lParam, 500);
        EXPECT_EQ(sink.strData.size(), 4u);
        EXPECT_EQ(replyFiles(), 0u);
    }
    {
        // A host that is not https is refused before any connection.
        service.clearRequests();
        replySink sink;
        post("http://localhost:" + std::to_string(service.port()) + "/phonebook/md5", sink);
        EXPECT_EQ(sink.wParam, 0);
        EXPECT_EQ(sink.lParam, -1);
        EXPECT_TRUE(service.requests().empty());
    }
}
} // namespace
