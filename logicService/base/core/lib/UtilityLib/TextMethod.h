#pragma once
// The text-method language of the registry triggers: a text is copied
// unchanged except that each call of a known method, a name followed by an
// argument list in parentheses, is replaced by the text the method returns.
// Calls do not nest and a method's result is not scanned again.
#include "ZIZFile.h"
#include "_chArray.h"
#include "_chString.h"

// The argument list of one call, in call order.
class jsParameter : public chObjArray_reference<chReferenceStringT<char>, true, 4, true>
{
public:
    // Fills the list from a text that begins with "(" and returns the text
    // after the closing ")". *pbClosed tells whether the list was closed (an
    // unclosed list or quoted string leaves the call as plain text).
    chConstStringT<char> parseParamText(const chConstStringT<char>& strText, bool* pbClosed = nullptr);
    // The argument as a 32-bit integer (decimal, or hexadecimal after 0x).
    int intAt(int iIndex) const;
};

typedef chReferenceStringT<char> (*pfnRoutineMethod)(const jsParameter& params);

// One row of a method table. A table ends with a row whose name is empty and
// whose function is null; that row's description, when not null, links to
// the first row of a further table.
struct RoutineMethod
{
    chConstStringT<char> strName;
    const char* lpszDescription;
    pfnRoutineMethod pfnMethod;
    // Number of arguments the method takes; nMaxArgs -1: any number.
    int nMinArgs;
    int nMaxArgs;
};

chReferenceStringT<char> call_text_method(const chConstStringT<char>& strText);
// "%.4d name(description)\n" for each method of the chain.
chReferenceStringT<char> dump_all_text_method();
// Appends a further table (closed like the first) to the end of the chain;
// false for a table that is in the chain already.
bool AppendRoutineTable(RoutineMethod* pTable);
// The next row of the chain after pRow, or null at its end.
const RoutineMethod* GetNextRoutine(const RoutineMethod* pRow);
// The first row of the built-in table.
RoutineMethod* getRoutineTable();

// Reads a file in pieces and searches it for a key text; a key split between
// two pieces is still found.
class textTrigger
{
public:
    // Appends up to nCount more bytes from the file; the number read.
    int ReadBytes(chFileStdio& file, int nCount);
    // The first nCount bytes of what is buffered, completed from the file when
    // fewer are buffered; the text stops at the first NUL byte.
    chReferenceStringT<char> ReadText(chFileStdio& file, int nCount);
    // Drops the buffer through the key's first occurrence and answers true;
    // otherwise keeps only the last (key length - 1) bytes and answers false.
    bool TriggerText(const chConstStringT<char>& strKey);
    int size() const { return m_aBuffer.size(); }

private:
    chObjArray_reference<unsigned char, false, 256, true> m_aBuffer;
};
