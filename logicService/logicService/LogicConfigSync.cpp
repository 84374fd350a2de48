// The configuration and data upgrade at start.
#include "LogicConfigSync.h"

#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>

#include "ZIZEncryption.h"
#include "ZIZFile.h"
#include "ZIZFileFilter.h"
#include "ZIZIniFile.h"
#include "ZIZRegistry.h"
#include "ZIZRegistryApi.h"
#include "ZIZXmlFile.h"
#include "_chMisc.h"

#ifndef CONFCLIENT_VERSION
#error "CONFCLIENT_VERSION is set by the build"
#endif

namespace
{
const char kSystemDocument[] = "/config/system.ini";
const char kDefaultDocument[] = "/config/default.ini";

chConstStringT<char> plainNameOf(const chConstStringT<char>& strName)
{
    chConstStringT<char> strPlain = strName + 2;
    strPlain.trimLeftWhiteSpace();
    return strPlain;
}

bool isEncryptedName(const chConstStringT<char>& strName)
{
    return strName.length() >= 2 && strName[0] == ':';
}

// The user key holding the enciphered form of a plain name.
iniKey* findPasswordKey(iniSection* pSection, const chConstStringT<char>& strName)
{
    for (iniObjList::iterator it = pSection->begin(); it.hasData(); ++it)
    {
        iniObject* pLine = static_cast<iniObjList::iterator&>(it)->pointer();
        if (pLine->type() != iniLineKey)
            continue;
        const chConstStringT<char> strKey(pLine->name());
        const chConstStringT<char> strPlain = isEncryptedName(strKey) ? plainNameOf(strKey) : chConstStringT<char>();
        if (isEncryptedName(strKey) && strPlain.length() == strName.length() &&
            strncasecmp(strPlain.c_ptr(), strName.c_ptr(), (size_t)strName.length()) == 0)
            return static_cast<iniKey*>(pLine);
    }
    return nullptr;
}

// The list a key is an entry of: for "codec.2.payload_type" the text before
// its number ("codec."), for "0.enable" the empty text; nothing for a key
// that is no numbered entry (a number with a field after it). Lower case.
std::optional<std::string> listOf(const chConstStringT<char>& strName)
{
    const std::string strKey(strName.c_ptr(), (size_t)strName.length());
    size_t at = 0;
    while (at < strKey.size())
    {
        const size_t dot = strKey.find('.', at);
        if (dot == std::string::npos)
            return std::nullopt;
        const std::string strWord = strKey.substr(at, dot - at);
        if (!strWord.empty() && strWord.find_first_not_of("0123456789") == std::string::npos)
        {
            std::string strList = strKey.substr(0, at);
            for (char& c : strList)
                c = (char)tolower((unsigned char)c);
            return strList;
        }
        at = dot + 1;
    }
    return std::nullopt;
}

// The numbered lists a section holds entries of.
std::set<std::string> listsOf(const iniSection* pSection)
{
    std::set<std::string> setLists;
    for (iniObjList::iterator it = pSection->begin(); it.hasData(); ++it)
    {
        const iniObject* pLine = static_cast<const iniObjList::iterator&>(it)->pointer();
        if (pLine->type() != iniLineKey)
            continue;
        if (const std::optional<std::string> list = listOf(chConstStringT<char>(pLine->name())))
            setLists.insert(*list);
    }
    return setLists;
}

// One shipped section into the user's: true when the user's changed. An
// entry of a numbered list (the codecs "codec.1.payload_type" and on) is
// taken only when the user's section has no entry of that list: a list is the
// user's or the shipped one, never a mix of the two (a shipped field in the
// user's entry would change what that entry means).
bool mergeSection(const iniSection* pShipped, iniSection* pUser)
{
    bool bChanged = false;
    const std::set<std::string> setUserLists = listsOf(pUser);
    for (iniObjList::iterator it = pShipped->begin(); it.hasData(); ++it)
    {
        const iniObject* pLine = static_cast<const iniObjList::iterator&>(it)->pointer();
        if (pLine->type() != iniLineKey)
            continue;
        const iniKey* pShippedKey = static_cast<const iniKey*>(pLine);
        const chConstStringT<char> strName(pShippedKey->name());
        if (isEncryptedName(strName))
        {
            iniKey* pPlain = pUser->FindKey(phraseConstStringA(plainNameOf(strName)));
            if (pPlain != nullptr && !isEncryptedName(chConstStringT<char>(pPlain->name())))
            {
                const chReferenceStringT<char> strSecret = pswEncrypt(*pPlain->value());
                pPlain->setName(strName);
                pPlain->SetValue(phraseConstStringA(strSecret));
                bChanged = true;
            }
        }
        else if (iniKey* pEncrypted = findPasswordKey(pUser, strName))
        {
            const chReferenceStringT<char> strPlain = pswDecrypt(*pEncrypted->value());
            pEncrypted->setName(strName);
            pEncrypted->SetValue(phraseConstStringA(strPlain));
            bChanged = true;
        }
        chConstStringT<char> strValue(*pShippedKey->value());
        const bool bAlways = strValue.length() >= 2 && strValue[0] == '!' && strValue[1] == ' ';
        const bool bMarked = bAlways || (strValue.length() >= 2 && strValue[0] == '?' && strValue[1] == ' ');
        if (!bAlways && pUser->FindKey(phraseConstStringA(strName)) != nullptr)
            continue;
        const std::optional<std::string> list = listOf(strName);
        if (!bAlways && list && setUserLists.count(*list) != 0)
            continue;
        if (bMarked)
        {
            strValue = strValue + 1;
            strValue.trimLeftWhiteSpace();
        }
        if (pUser->GetKey(phraseConstStringA(strName))->SetValue(phraseConstStringA(strValue)))
            bChanged = true;
    }
    return bChanged;
}

std::string relativeTo(const std::string& strPath, const std::string& strBase)
{
    return strPath.compare(0, strBase.size(), strBase) == 0 ? strPath.substr(strBase.size()) : strPath;
}

std::string joinPath(const std::string& strFolder, const std::string& strRelative)
{
    if (!strFolder.empty() && strFolder.back() == '/' && !strRelative.empty() && strRelative[0] == '/')
        return strFolder + strRelative.substr(1);
    if (!strFolder.empty() && strFolder.back() != '/' && !strRelative.empty() && strRelative[0] != '/')
        return strFolder + "/" + strRelative;
    return strFolder + strRelative;
}

void makeParentFolder(const std::string& strFile)
{
    const size_t nSlash = strFile.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0)
        pathCreateDirectory(chConstStringT<char>(strFile.substr(0, nSlash).c_str()));
}

std::string firstElementVersion(const std::string& strPath)
{
    chXmlFile doc;
    if (!doc.LoadFromFile(chConstStringT<char>(strPath.c_str())))
        return std::string();
    return doc.getChildElement().GetAttributeValue(phraseConstStringA("version"), chConstStringT<char>("")).c_str();
}

bool fileExists(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}
} // namespace

std::string GetProductVersion()
{
    return CONFCLIENT_VERSION;
}

void configUpgrade(const std::string& strDst, const std::string& strSrc)
{
    chFileNameList listFiles;
    zizFindFile(chConstStringT<char>(strSrc.c_str()), chConstStringT<char>("*.ini"), listFiles, true);
    for (chFileNameList::iterator it = listFiles.begin(); it.hasData(); ++it)
    {
        const std::string strShipped(static_cast<chFileNameList::iterator&>(it)->c_str());
        const std::string strUserPath = joinPath(strDst, relativeTo(strShipped, strSrc));
        // The user's file is rewritten below: a damaged one is kept aside first.
        iniFile user;
        user.LoadDataFile(chConstStringT<char>(strUserPath.c_str()));
        const iniFile shipped{chConstStringT<char>(strShipped.c_str())};
        bool bChanged = false;
        for (iniObjList::iterator itSection = shipped.begin(); itSection.hasData(); ++itSection)
        {
            const iniObject* pObject = static_cast<const iniObjList::iterator&>(itSection)->pointer();
            if (pObject->type() != iniLineSection)
                continue;
            const iniSection* pShipped = static_cast<const iniSection*>(pObject);
            if (mergeSection(pShipped, user.GetSection(phraseConstStringA(pShipped->name()))))
                bChanged = true;
        }
        if (bChanged)
        {
            makeParentFolder(strUserPath);
            user.SaveToFile(chConstStringT<char>(strUserPath.c_str()));
        }
    }
}

void dataUpgrade(const std::string& strDst, const std::string& strSrc)
{
    chFileNameList listFiles;
    zizFindFile(chConstStringT<char>(strSrc.c_str()), chConstStringT<char>("*"), listFiles, true);
    for (chFileNameList::iterator it = listFiles.begin(); it.hasData(); ++it)
    {
        const std::string strShipped(static_cast<chFileNameList::iterator&>(it)->c_str());
        const std::string strTarget = joinPath(strDst, relativeTo(strShipped, strSrc));
        bool bCopy = !fileExists(strTarget);
        if (!bCopy && strTarget.size() > 4 && strcasecmp(strTarget.c_str() + strTarget.size() - 4, ".xml") == 0)
            bCopy = firstElementVersion(strShipped) != firstElementVersion(strTarget);
        if (bCopy)
        {
            makeParentFolder(strTarget);
            pathCopyFile(chConstStringT<char>(strShipped.c_str()), chConstStringT<char>(strTarget.c_str()));
        }
    }
}

void copyDir(const std::string& strSrc, const std::string& strDst)
{
    DIR* pDir = opendir(strSrc.c_str());
    if (pDir == nullptr)
        return;
    while (dirent* pEntry = readdir(pDir))
    {
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0)
            continue;
        const std::string strFrom = joinPath(strSrc, pEntry->d_name);
        const std::string strTo = joinPath(strDst, pEntry->d_name);
        struct stat st;
        if (lstat(strFrom.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (S_ISDIR(st.st_mode))
        {
            if (!fileExists(strTo))
                mkdir(strTo.c_str(), 0700);
            copyDir(strFrom, strTo);
        }
        else if (!fileExists(strTo))
        {
            pathCopyFile(chConstStringT<char>(strFrom.c_str()), chConstStringT<char>(strTo.c_str()));
            iLog("sync file:%s -> %s", strFrom.c_str(), strTo.c_str());
        }
    }
    closedir(pDir);
}

void synSIPAndH323UserAgentPrefixConfig()
{
    // Name and version come from the file, which the upgrade has just written
    // behind the registry: a copy of system.ini the registry loaded earlier in
    // this process (or made empty while the file was missing) is out of date.
    const chReferenceStringT<char> strSystem = registryDocumentPath(phraseConstStringA(kSystemDocument));
    const std::string strName =
        zizGetProfileString(strSystem, phraseConstStringA("Version"), phraseConstStringA("ProductName"),
                            phraseConstStringA(""))
            .c_str();
    const std::string strVersion =
        zizGetProfileString(strSystem, phraseConstStringA("Version"), phraseConstStringA("ProductVersion"),
                            phraseConstStringA(""))
            .c_str();
    const std::string strPrefix = strName + " " + strVersion;
    iLog("synSIPAndH323UserAgentPrefixConfig update UserAgentPrefix: %s", strPrefix.c_str());
    zizSetRegistryString(kDefaultDocument, "sip", "user_agent_prefix", strPrefix.c_str());
    zizSetRegistryString(kDefaultDocument, "h323", "user_agent_prefix", strPrefix.c_str());
}

void SyncConfig(const char* bundleFolder, const char* appRoot, const char* deviceId)
{
    if (bundleFolder == nullptr || appRoot == nullptr || deviceId == nullptr)
        return;
    const std::string strBundle(bundleFolder);
    const std::string strRoot(appRoot);
    const std::string strSystem = strRoot + "/config/system.ini";
    // Rewritten below: a damaged file is kept aside first.
    iniFile system;
    system.LoadDataFile(chConstStringT<char>(strSystem.c_str()));
    if (!system.SetTextValue(phraseConstStringA("Version"), phraseConstStringA("ProductVersion"),
                             phraseConstStringA(GetProductVersion().c_str())))
    {
        synSIPAndH323UserAgentPrefixConfig();
        return;
    }
    makeParentFolder(strSystem);
    system.SaveToFile(chConstStringT<char>(strSystem.c_str()));
    configUpgrade(strRoot + "/config/", strBundle + "/config/");
    pathCreateDirectory(chConstStringT<char>((strRoot + "/data/").c_str()));
    dataUpgrade(strRoot + "/data/", strBundle + "/data/");
    mkdir((strRoot + "/phone").c_str(), 0700);
    copyDir(strBundle + "/phone/", strRoot + "/phone/");
    synSIPAndH323UserAgentPrefixConfig();
    if (system.SetTextValue(phraseConstStringA("System"), phraseConstStringA("UDID"), phraseConstStringA(deviceId)))
        zizSetRegistryString(kSystemDocument, "System", "UDID", deviceId);
}
