#pragma once
// Libraries loaded at run time from the application's own library folder
// (the folder of the running executable). A library is always opened by its
// full path there, never by bare name, so the loader's search path and the
// environment cannot substitute another file.
#include "_chString.h"

class chAppLibrary
{
public:
    chAppLibrary() : m_hModule(nullptr) {}
    ~chAppLibrary() { Close(); }
    chAppLibrary(const chAppLibrary&) = delete;
    chAppLibrary& operator=(const chAppLibrary&) = delete;

    // The application's library folder, without a trailing slash.
    static chReferenceStringT<char> libraryFolder();

    // Opens the library file strFileName (a plain file name, no folder part)
    // from the library folder with immediate global binding. False, with the
    // loader's error text as a warning, when it cannot be opened; a name with
    // a folder part is refused.
    bool Open(const chConstStringT<char>& strFileName);
    // The address of the exported symbol; null, with a warning, when the
    // library is not open or does not export it.
    void* Resolve(const char* lpszSymbol) const;
    void Close();
    bool IsOpened() const { return m_hModule != nullptr; }

private:
    void* m_hModule;
    chReferenceStringT<char> m_strPath;
};
