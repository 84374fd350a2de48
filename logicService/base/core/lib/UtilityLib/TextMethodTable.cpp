// The built-in text methods and their table.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>

#include "BoundedScan.h"
#include "HardwareStub.h"
#include "SoftwareWatchDog.h"
#include "TextMethod.h"
#include "TextMethodMessage.h"
#include "TextMethodRegistry.h"
#include "VexoObject.h"
#include "ZIZFileFilter.h"
#include "ZIZIniFile.h"
#include "_chMisc.h"
#include "zizReport.h"

#define szTextMethodTableModule "base/core/lib/UtilityLib/TextMethodTable"

namespace
{
typedef chReferenceStringT<char> textResult;

// Bounds of the methods whose sizes and waits come from the trigger file.
const int kDefaultReadBytes = 4096;
const int kMaxReadBytes = 1024 * 1024;     // fileReadText / fileFindText
const int kMaxScanText = 1023;             // sscanf / fscanf stored text
const int kMaxScanFileBytes = 64 * 1024;   // fscanf input
const int kMaxSleepSeconds = 60;           // sleep

textResult decimalText(long long nValue)
{
    textResult strText;
    strText.Format("%lld", nValue);
    return strText;
}

// The byte count of fileReadText and fileFindText: -1 means 4096; below -1
// is refused (-1 returned); large counts are bounded.
int byteCount(int nBytes)
{
    if (nBytes == -1)
        return kDefaultReadBytes;
    if (nBytes < -1)
        return -1;
    return nBytes > kMaxReadBytes ? kMaxReadBytes : nBytes;
}

bool openForReading(const chReferenceStringT<char>& strPath, chFileStdio& file)
{
    if (!pathIsAbsolute(strPath))
        return false;
    return file.Open(strPath, FILE_MODE_READ | FILE_TYPE_BINARY);
}

textResult fileReadText(const jsParameter& params)
{
    const int nBytes = byteCount(params.intAt(2));
    chFileStdio file;
    if (nBytes <= 0 || !openForReading(params[0], file))
        return textResult();
    const int nOffset = params.intAt(1);
    if (nOffset < 0 || file.Seek(nOffset, chFileStdio::begin) < 0)
        return textResult();
    textTrigger reader;
    return reader.ReadText(file, nBytes);
}

textResult fileFindText(const jsParameter& params)
{
    const int nBytes = byteCount(params.intAt(2));
    chFileStdio file;
    if (nBytes < 0 || !openForReading(params[0], file))
        return textResult();
    textTrigger reader;
    for (;;)
    {
        const int nRead = reader.ReadBytes(file, kDefaultReadBytes);
        if (reader.TriggerText(params[1]))
            return reader.ReadText(file, nBytes);
        if (nRead <= 0)
            return textResult();
    }
}

// An INI file read directly from its absolute path (not through the registry).
bool loadIniFile(const chReferenceStringT<char>& strPath, iniFile& file)
{
    return pathIsAbsolute(strPath) && file.LoadFromFile(strPath);
}

textResult iniGetString(const jsParameter& params)
{
    iniFile file;
    if (!loadIniFile(params[0], file))
        return params[3];
    return file.GetTextValue(params[1], params[2], params[3]);
}

textResult iniSetString(const jsParameter& params)
{
    iniFile file;
    if (!pathIsAbsolute(params[0]))
        return "0";
    // A missing file starts empty and is created by the save; a damaged one
    // is kept aside before the save replaces it.
    file.LoadDataFile(params[0]);
    if (!file.SetTextValue(params[1], params[2], params[3]))
        return "0";
    return file.SaveToFile(params[0]) ? "1" : "0";
}

textResult scanText(const jsParameter& params)
{
    textResult strStored;
    const chReferenceStringT<char>& strInput = params[0];
    if (boundedScanText(strInput.c_str(), strInput.length(), params[1], strStored, kMaxScanText) != 1)
        return textResult();
    return strStored;
}

textResult scanFile(const jsParameter& params)
{
    chFileStdio file;
    if (!openForReading(params[0], file))
        return textResult();
    chSimpleArray<char> aInput(kMaxScanFileBytes);
    const int nRead = file.Read(aInput.data(), 1, kMaxScanFileBytes);
    textResult strStored;
    if (nRead < 0 || boundedScanText(aInput.data(), nRead, params[1], strStored, kMaxScanText) != 1)
        return textResult();
    return strStored;
}

textResult makeFifo(const jsParameter& params)
{
    mkfifo(params[0].c_str(), 0777);
    return textResult();
}

textResult sleepSeconds(const jsParameter& params)
{
    int nSeconds = params.intAt(0);
    if (nSeconds > kMaxSleepSeconds)
    {
        zizWarningMessage(szTextMethodTableModule, __LINE__, "sleep(%d) bounded to %d seconds", nSeconds,
                          kMaxSleepSeconds);
        nSeconds = kMaxSleepSeconds;
    }
    if (nSeconds > 0)
        zizSleep(nSeconds * 1000);
    return textResult();
}

textResult runShell(const jsParameter& params)
{
    // Running the trigger's command is the method's job; the trigger file is
    // loaded only when it is private to the user (see RegistryD).
    if (!params[0].empty())
    {
        const int nStatus = system(params[0].c_str());
        (void)nStatus;
    }
    return textResult();
}

textResult findFiles(const jsParameter& params)
{
    chFileNameList listFiles;
    if (!pathIsAbsolute(params[0]) || !zizFindFile(params[0], params[1], listFiles, params.intAt(2) != 0))
        return textResult();
    textResult strList;
    for (auto it = listFiles.begin(); it.hasData(); ++it)
        strList << *it << '\n';
    return strList;
}

textResult feedWatchDog(const jsParameter& params)
{
    const int nTime = params.intAt(1);
    if (nTime > 0)
        watchdog_feedDog(params[0], nTime);
    else if (nTime == 0)
        watchdog_clearDog(params[0]);
    return textResult();
}

textResult getHardwareVersion(const jsParameter&)
{
    return hw_getHardwareVersion();
}

textResult getSoftwareVersion(const jsParameter&)
{
    return hw_getSoftwareVersion();
}

textResult vexoConfigChanged(const jsParameter& params)
{
    const unsigned long a = static_cast<unsigned int>(params.intAt(0));
    const unsigned long b = static_cast<unsigned int>(params.intAt(1));
    return decimalText(chVexoObject::vexo_config_changed(a, b));
}

textResult sysUpdateSystime(const jsParameter&)
{
    pfnSysUpdateSystime pfnUpdate = load_sysservice();
    if (pfnUpdate == nullptr)
        return decimalText(-1);
    return decimalText(pfnUpdate(chVexoObject::vexo_get_current(), 1));
}

RoutineMethod s_aRoutineMethods[] = {
    {"fileReadText", "LPCSTR lpszFile, int nOffset, int nBytes", fileReadText, 3, 3},
    {"fileFindText", "LPCSTR lpszFile, LPCSTR lpszKeyText, int nBytes", fileFindText, 3, 3},
    {"iniGetString", "LPCSTR lpszFile, LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefaultValue", iniGetString,
     4, 4},
    {"iniSetString", "LPCSTR lpszFile, LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue", iniSetString, 4, 4},
    {"regGetString", "LPCSTR lpszFile, LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefaultValue", regGetStringMethod,
     4, 4},
    {"regSetString", "LPCSTR lpszFile, LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue", regSetStringMethod, 4, 4},
    {"regCopyKey", "LPCSTR srcFile, LPCSTR srcSection, LPCSTR srcKey, LPCSTR dstFile, LPCSTR dstSection, LPCSTR dstKey",
     regCopyKeyMethod, 4, -1},
    {"regCopyKeys", "LPCSTR srcFile, LPCSTR srcSection, LPCSTR srcKeyRE, LPCSTR dstFile, LPCSTR dstSection",
     regCopyKeysMethod, 5, 5},
    {"regCopySections", "LPCSTR srcFile, LPCSTR srcSectionRE,LPCSTR dstFile", regCopySectionsMethod, 3, 3},
    {"msgPostMessage", "LPCSTR lpszAppName, UINT uMessage, WPARAM wParam, LPARAM lParam", msgPostMessageMethod, 4, 4},
    {"msgSendMessage", "LPCSTR lpszAppName, UINT uMessage, WPARAM wParam, LPARAM lParam", msgSendMessageMethod, 4, 4},
    {"msgBroadcastPostMessage", "UINT uMessage, WPARAM wParam, LPARAM lParam", msgBroadcastPostMessageMethod, 3, 3},
    {"msgPostGroupMessage", "LPCSTR lpszGroupName UINT uMessage, WPARAM wParam, LPARAM lParam",
     msgPostGroupMessageMethod, 4, 4},
    {"msgPostMessageEx", "LPCSTR lpszAppName, UINT uMessage, WPARAM wParam, LPARAM lParam, LPCSTR lpszExtraText",
     msgPostMessageExMethod, 5, 5},
    {"msgSendMessageEx", "LPCSTR lpszAppName, UINT uMessage, WPARAM wParam, LPARAM lParam, LPCSTR lpszExtraText",
     msgSendMessageExMethod, 5, 5},
    {"sscanf", "LPCSTR lpszText, LPCSTR fmt", scanText, 2, 2},
    {"fscanf", "LPCSTR lpszFileName, LPCSTR fmt", scanFile, 2, 2},
    {"mkfifo", "LPCSTR lpszFileName", makeFifo, 1, 1},
    {"sleep", "int nSeconds", sleepSeconds, 1, 1},
    {"system", "LPCSTR lpszCommand", runShell, 1, 1},
    {"findFiles", "LPCSTR lpszBaseFolder, LPCSTR lpszFilter, BOOL bRecusion", findFiles, 3, 3},
    {"readShareText", "LPCSTR lpszObjectname", readShareTextMethod, 1, 1},
    {"writeShareText", "LPCSTR lpszObjectname, LPCSTR lpszValue, int nMaxLength", writeShareTextMethod, 3, 3},
    {"feedWatchDog", "LPCSTR lpszTaskName, int nTime", feedWatchDog, 2, 2},
    {"getHardwareVersion", "", getHardwareVersion, 0, -1},
    {"getSoftwareVersion", "", getSoftwareVersion, 0, -1},
    {"getMACText", "", getMACTextMethod, 0, 1},
    {"vexo_config_changed", "", vexoConfigChanged, 2, 2},
    {"sys_update_systime", "", sysUpdateSystime, 0, -1},
    {chConstStringT<char>(), nullptr, nullptr, 0, 0},
};
} // namespace

RoutineMethod* getRoutineTable()
{
    return s_aRoutineMethods;
}
