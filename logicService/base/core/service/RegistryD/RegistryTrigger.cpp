#include "RegistryTrigger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZIZFile.h"
#include "ZIZXmlObject.h"
#include "_chMisc.h"
#include "zizReport.h"

#define szRegistryTriggerModule "base/core/service/RegistryD/RegistryTrigger"

namespace
{
const int kMaxTriggerFileBytes = 1024 * 1024;
}

chReferenceStringT<char> registryTriggerFilePath()
{
    return pathAppend(zizGetAppRootPath(), "phone/resource/registryTrigger.xml");
}

bool readPrivateTextFile(const chConstStringT<char>& strPath, chReferenceStringT<char>& strText, int nMaxBytes)
{
    strText.clear();
    const chReferenceStringT<char> strPathText(strPath);
    const int fd = open(strPathText.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool bPrivate = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!bPrivate)
    {
        zizWarningMessage(szRegistryTriggerModule, __LINE__,
                          "[%s] ignored: not a regular file of this user writable only by it", strPathText.c_str());
        close(fd);
        return false;
    }
    if (st.st_size > nMaxBytes)
    {
        zizWarningMessage(szRegistryTriggerModule, __LINE__, "[%s] ignored: larger than %d bytes",
                          strPathText.c_str(), nMaxBytes);
        close(fd);
        return false;
    }
    chReferenceStringT<char> strRead;
    char* pBuffer = strRead.GetBuffer(static_cast<int>(st.st_size) + 1);
    int nTotal = 0;
    while (nTotal < st.st_size)
    {
        const ssize_t n = read(fd, pBuffer + nTotal, static_cast<size_t>(st.st_size - nTotal));
        if (n <= 0)
            break;
        nTotal += static_cast<int>(n);
    }
    close(fd);
    strText = chReferenceStringT<char>(pBuffer, nTotal);
    return nTotal == st.st_size;
}

registryTriggerList parseRegistryTriggers(const chConstStringT<char>& strText)
{
    registryTriggerList listItems;
    bool bFault = false;
    chXmlDocument doc = chXmlDocument::ParseDocument(strText, &bFault);
    if (bFault)
        return listItems;
    for (chXmlElement item = doc.FindChildElement("trigger").FindChildElement("item"); item.hasData();
         item = item.FindNextElement("item"))
    {
        registryTriggerItem entry;
        entry.strFile = item.GetAttributeValue("file", chConstStringT<char>());
        entry.strSection = item.GetAttributeValue("section", chConstStringT<char>());
        entry.strKey = item.GetAttributeValue("key", chConstStringT<char>());
        entry.strAction = item.GetAttributeValue("action", chConstStringT<char>());
        if (!entry.strKey.empty())
            entry.eBind = registryTriggerItem::bindKey;
        else if (!entry.strSection.empty())
            entry.eBind = registryTriggerItem::bindSection;
        else if (!entry.strFile.empty())
            entry.eBind = registryTriggerItem::bindDocument;
        else
            continue;
        if (registryTriggerItem* pSlot = listItems.alloc_push_back())
            *pSlot = entry;
    }
    return listItems;
}

registryTriggerList loadRegistryTriggerFile(const chConstStringT<char>& strPath)
{
    chReferenceStringT<char> strText;
    if (!readPrivateTextFile(strPath, strText, kMaxTriggerFileBytes))
        return registryTriggerList();
    return parseRegistryTriggers(strText);
}
