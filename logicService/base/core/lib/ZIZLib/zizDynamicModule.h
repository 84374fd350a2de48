#pragma once
// A handle on a library loaded at run time, with symbol lookup. The object
// owns the loader handle: opening another library through it or destroying
// it closes the one it holds.
#include "_chString.h"

class chDynamicModule
{
public:
    chDynamicModule() : m_hModule(nullptr) {}
    explicit chDynamicModule(const chConstStringT<char>& strPath);
    ~chDynamicModule() { CloseDynamicModule(); }

    // Loads with global symbols and immediate binding; a failure is warned
    // with the loader's text and gives false.
    bool OpenDynamicModule(const chConstStringT<char>& strPath);
    // The address of an exported symbol, null when nothing is open or the
    // symbol is missing.
    void* GetMethod(const chConstStringT<char>& strName);
    void CloseDynamicModule();
    bool IsOpened() const { return m_hModule != nullptr; }

private:
    chDynamicModule(const chDynamicModule&) = delete;
    chDynamicModule& operator=(const chDynamicModule&) = delete;

    void* m_hModule;
};
