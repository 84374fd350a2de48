// The log archive's zip writer.
#include "ZipArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZIZRegistry.h"

namespace
{
constexpr size_t kCopyChunk = 64 * 1024;

enum class entryContent
{
    verbatim,
    scrubbedIni,
};

bool containsNoCase(const std::string& strText, const char* lpszPart)
{
    const size_t nPart = strlen(lpszPart);
    for (size_t i = 0; i + nPart <= strText.size(); ++i)
    {
        if (strncasecmp(strText.c_str() + i, lpszPart, nPart) == 0)
            return true;
    }
    return false;
}

// One INI line with a secret's value removed; other lines unchanged.
std::string scrubIniLine(const std::string& strLine)
{
    size_t nStart = strLine.find_first_not_of(" \t");
    if (nStart == std::string::npos || strLine[nStart] == ';' || strLine[nStart] == '#' || strLine[nStart] == '[')
        return strLine;
    const size_t nEqual = strLine.find('=', nStart);
    if (nEqual == std::string::npos)
        return strLine;
    size_t nEnd = nEqual;
    while (nEnd > nStart && (strLine[nEnd - 1] == ' ' || strLine[nEnd - 1] == '\t'))
        --nEnd;
    if (!zipIsSecretIniKey(strLine.c_str() + nStart, (int)(nEnd - nStart)))
        return strLine;
    std::string strOut = strLine.substr(0, nEqual + 1);
    if (!strLine.empty() && strLine.back() == '\r')
        strOut += '\r';
    return strOut;
}

bool writeVerbatim(zipFile zf, FILE* f)
{
    std::vector<char> buffer(kCopyChunk);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), f)) > 0)
    {
        if (zipWriteInFileInZip(zf, buffer.data(), (unsigned)n) != ZIP_OK)
            return false;
    }
    return ferror(f) == 0;
}

bool writeScrubbed(zipFile zf, FILE* f)
{
    char* pLine = nullptr;
    size_t nCapacity = 0;
    ssize_t nRead;
    bool bOk = true;
    while (bOk && (nRead = getline(&pLine, &nCapacity, f)) > 0)
    {
        std::string strLine(pLine, (size_t)nRead);
        const bool bNewLine = strLine.back() == '\n';
        if (bNewLine)
            strLine.pop_back();
        strLine = scrubIniLine(strLine);
        if (bNewLine)
            strLine += '\n';
        bOk = zipWriteInFileInZip(zf, strLine.data(), (unsigned)strLine.size()) == ZIP_OK;
    }
    free(pLine);
    return bOk && ferror(f) == 0;
}

bool addEntry(void* zip, const char* sourcePath, const char* entryName, entryContent content)
{
    if (zip == nullptr || sourcePath == nullptr || entryName == nullptr)
        return false;
    zipFile zf = static_cast<zipFile>(zip);
    zip_fileinfo info;
    memset(&info, 0, sizeof(info));
    struct stat st;
    if (stat(sourcePath, &st) == 0)
    {
        struct tm tmLocal;
        localtime_r(&st.st_mtime, &tmLocal);
        info.tmz_date.tm_sec = (uInt)tmLocal.tm_sec;
        info.tmz_date.tm_min = (uInt)tmLocal.tm_min;
        info.tmz_date.tm_hour = (uInt)tmLocal.tm_hour;
        info.tmz_date.tm_mday = (uInt)tmLocal.tm_mday;
        info.tmz_date.tm_mon = (uInt)tmLocal.tm_mon; // 0-based, as minizip expects
        info.tmz_date.tm_year = (uInt)(tmLocal.tm_year + 1900);
    }
    if (zipOpenNewFileInZip(zf, entryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return false;
    bool bWritten = false;
    FILE* f = fopen(sourcePath, "rb");
    if (f != nullptr)
    {
        bWritten = content == entryContent::scrubbedIni ? writeScrubbed(zf, f) : writeVerbatim(zf, f);
        fclose(f);
    }
    const bool bClosed = zipCloseFileInZip(zf) == ZIP_OK;
    return bWritten && bClosed;
}

void addFolder(void* zip, const std::string& strFolder, const std::string& strEntryFolder, entryContent content)
{
    if (zip == nullptr)
        return;
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return;
    std::vector<std::string> names;
    while (dirent* pEntry = readdir(pDir))
    {
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
            names.emplace_back(pEntry->d_name);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    std::string strBase = strFolder;
    if (strBase.empty() || strBase.back() != '/')
        strBase += '/';
    for (const std::string& strName : names)
    {
        const std::string strPath = strBase + strName;
        const std::string strEntry = strEntryFolder + "/" + strName;
        struct stat st;
        if (lstat(strPath.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (S_ISDIR(st.st_mode))
            addFolder(zip, strPath, strEntry, content);
        else if (S_ISREG(st.st_mode))
            addEntry(zip, strPath.c_str(), strEntry.c_str(), content);
    }
}
} // namespace

bool zipIsSecretIniKey(const char* keyName, int length)
{
    if (keyName == nullptr || length <= 0)
        return false;
    // ":<type> name" is the stored form of an encrypted value.
    if (keyName[0] == ':')
        return true;
    const std::string strKey(keyName, (size_t)length);
    if (regIsPasswordKeyName(chConstStringT<char>(strKey.c_str(), (int)strKey.size())))
        return true;
    for (const char* lpszPart : {"passwd", "pwd", "secret", "pincode"})
    {
        if (containsNoCase(strKey, lpszPart))
            return true;
    }
    return false;
}

void* createZipFile(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // The archive carries logs and settings: made for its owner only, and
    // never written through a link planted in its place.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    const bool bPrivate = fchmod(fd, 0600) == 0;
    close(fd);
    if (!bPrivate)
        return nullptr;
    return zipOpen(path, APPEND_STATUS_CREATE);
}

bool addFileToZip(void* zip, const char* sourcePath, const char* entryName)
{
    return addEntry(zip, sourcePath, entryName, entryContent::verbatim);
}

void addDirToZip(void* zip, const char* folderPath, const char* entryFolderName)
{
    if (folderPath != nullptr && entryFolderName != nullptr)
        addFolder(zip, folderPath, entryFolderName, entryContent::verbatim);
}

void addConfigDirToZip(void* zip, const char* folderPath, const char* entryFolderName)
{
    if (folderPath != nullptr && entryFolderName != nullptr)
        addFolder(zip, folderPath, entryFolderName, entryContent::scrubbedIni);
}

bool closeZipFile(void* zip)
{
    return zip != nullptr && zipClose(static_cast<zipFile>(zip), nullptr) == ZIP_OK;
}
