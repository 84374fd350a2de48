// Registry listeners on real message threads: after a write, each changed
// key, its section and the document notify their groups, in that order.
#include <gtest/gtest.h>

#include "ZIZRegistryApi.h"
#include "ZIZRegistryListen.h"
#include "message_test_util.h"

namespace
{
struct listenerSetup : chMessageHandler
{
    explicit listenerSetup(chThreadLocal* p) : chMessageHandler(p) {}
    bool join(msgObject& msg)
    {
        testHandler* pHandler = (testHandler*)msg.wParam;
        const char* lpszDocument = (const char*)msg.lParam;
        chRegKey key(lpszDocument, "s", "a");
        chRegDocument document(lpszDocument);
        // The handles close right away; the listening stays.
        registryListenKey(key, pHandler, NULL);
        registryListenSection(document.GetSection("s"), pHandler, NULL);
        registryListenDocument(document, pHandler, NULL);
        msg.ReplyMessage(1);
        return true;
    }
};
} // namespace

TEST(RegistryListen, NoticesReachListenersInOrder)
{
    uCRegistryHelper::getInstance()->SetDaemonTask(0);
    testWorker worker("cfgtest.listener");
    ASSERT_TRUE(worker.Start());
    chThreadSnap snap(worker.m_idTaskAtStart.load());
    ASSERT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    // The registry keeps its documents for the life of the process: a run
    // that wrote the same values again would change nothing and hear nothing.
    static int s_nRun = 0;
    const std::string strDocument = "listen-" + std::to_string(++s_nRun) + ".ini";
    const char* const lpszDocument = strDocument.c_str();
    listenerSetup setup(&worker);
    snap.MsgSyncCall(&setup, static_cast<msgMethod>(&listenerSetup::join), 0, (uintptr_t)worker.handler(),
                     (intptr_t)lpszDocument, 0, NULL, -1);

    chRegSection section(lpszDocument, "s");
    section.SetTextValue("a", "1");
    section.SetTextValue("b", "2");
    section.CloseSection(); // no RegistryD: written on this thread
    ASSERT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);

    regKey* pKey;
    regSection* pSection;
    regDocument* pDocument;
    {
        chRegDocument document(lpszDocument);
        regAutoLock lock;
        pDocument = document.document();
        pSection = pDocument->FindSectionObject("s");
        pKey = pSection->FindKeyObject("a");
    }
    std::vector<uintptr_t> listOffset;
    for (const testHandler::seen& s : worker.handler()->snapshot())
        if (s.uMessage == regMessageWrite)
            listOffset.push_back(s.wParam);
    const std::vector<uintptr_t> expect = {(uintptr_t)registryGetObjectOffset(pKey),
                                           (uintptr_t)registryGetObjectOffset(pSection),
                                           (uintptr_t)registryGetObjectOffset(pDocument)};
    EXPECT_EQ(listOffset, expect);
    worker.Stop();
}
