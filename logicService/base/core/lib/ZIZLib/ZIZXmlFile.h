#pragma once
// An XML document bound to a file: a load that repairs what an interrupted
// save left behind, and a three-file safe save (".new", then ".old").
//
// A file that does not parse is never overwritten by less than a filled
// document, and a data file of the user's (LoadDataFile) that does not parse
// (cut off, garbage inside, empty, saved as UTF-16) is never lost: the load
// keeps its bytes aside as a time-stamped
// ".bad" copy, recovers the root element and every whole element directly
// under it, writes what it recovered in the file's place (or removes the file
// when nothing could be recovered) and reports it once
// (zizReportDamagedFile). When no copy can be kept the file stays as it is
// and no save replaces it with less than a filled document.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "ZIZXmlObject.h"

class chXmlFile : public chXmlDocument
{
public:
    // A file larger than this is no real data file: it is not read; LoadDataFile
    // moves it aside unread as a ".bad" file and reports it (zizSetOversizedFileAside).
    static constexpr long long kMaxBytes = 32LL * 1024 * 1024;

    explicit chXmlFile(const chConstStringT<char>& fileName = chConstStringT<char>());
    ~chXmlFile() {}

    // True when the loaded document has at least one node.
    bool LoadFromFile(const chConstStringT<char>& fileName);
    // The same for a store of the user's data: a damaged file is kept aside,
    // recovered and reported (above).
    bool LoadDataFile(const chConstStringT<char>& fileName);
    // Writes the document (an empty name: the stored one). False, with the
    // file left as it was, when the new copy could not be written completely,
    // a move failed, or the target is a file whose last load failed to parse
    // and the document is still the empty one loaded in its place. Before a
    // filled document replaces such a file, the file is kept as ".bad".
    bool SaveToFile(const chConstStringT<char>& fileName);

    // Puts right what an interrupted save left beside the file (its ".new"
    // and ".old" copies), as every load does first.
    static void settleInterruptedSave(const chConstStringT<char>& fileName);

    const chReferenceStringT<char>& fileName() const { return m_strFileName; }
    // Whether the last load found a file it could not parse.
    bool hadParseFault() const { return m_bParseFault; }
    // Whether that damaged file is still in place (no copy could be kept):
    // its owner should not write over it.
    bool damagedFileInPlace() const { return m_bDamagedInPlace; }
    // The whole elements under the root taken from a damaged file.
    int recoveredCount() const { return m_nRecovered; }

    // The document a damaged text still holds: its prolog, its root element
    // and each whole, well-formed element directly under the root, in order
    // (an empty document when not even the root's start tag is whole).
    // pnRecovered (optional) counts the elements taken.
    static chXmlDocument RecoverDocument(const chConstStringT<char>& text, int* pnRecovered = nullptr);

private:
    // Keeps the damaged file aside, replaces it by what it still holds and
    // reports it; returns that document.
    chXmlDocument recoverDamagedFile(const std::string& strText);
    static chXmlDocument recoverDocument(std::string_view text, int* pnRecovered);
    bool loadFile(const chConstStringT<char>& fileName, bool bRecover);

    chReferenceStringT<char> m_strFileName;
    bool m_bParseFault = false;
    bool m_bDamagedInPlace = false;
    int m_nRecovered = 0;
};

// A data file read one element under its root at a time, a piece of the file
// at a time: what it holds at once is one element and the read buffer,
// however large the file. Made for files of our own making: the prolog may
// hold the XML declaration (UTF-8 only), comments and processing
// instructions, the root comments and whitespace between its elements. Any
// other content, an element that does not parse, a zero byte or an end cut
// off makes it fail(): the file is then read whole (LoadDataFile), which
// repairs and reports it.
class chXmlRecordReader
{
public:
    // Settles an interrupted save first, as LoadDataFile does.
    explicit chXmlRecordReader(const chConstStringT<char>& fileName);
    ~chXmlRecordReader();
    chXmlRecordReader(const chXmlRecordReader&) = delete;
    chXmlRecordReader& operator=(const chXmlRecordReader&) = delete;

    // The root element's name: empty when the file has none (or failed).
    const std::string& rootName() const { return m_strRoot; }
    // The next element under the root, as a document holding it alone; false
    // at the root's end (the rest of the file checked) or on a fault.
    bool next(chXmlDocument& record);
    // Whether the file is not one this reader can read (see above).
    bool failed() const { return m_bFailed; }
    // Where in the file the element next() gave last lies, and its length.
    uint64_t recordOffset() const { return m_nRecordAt; }
    size_t recordLength() const { return m_nRecordLength; }
    // The element at that place read again; false when the bytes there are
    // not one element (the file changed).
    bool readRecordAt(uint64_t nOffset, size_t nLength, chXmlDocument& record) const;

private:
    // Reads the next piece of the file behind what is left; false at its end.
    bool fill();
    // Whether at least n bytes are buffered at the read position (reading
    // pieces as needed).
    bool have(size_t n);
    // Passes over whitespace, comments and processing instructions, up to
    // anything else or the file's end (failing on a declaration of another
    // encoding).
    void skipMisc();
    bool fail();
    void readRoot();

    int m_fd = -1;
    bool m_bEof = false;
    bool m_bFailed = false;
    bool m_bEnded = false;
    std::string m_strRoot;
    std::string m_strBuffer;
    size_t m_nAt = 0;
    // The file offset of the buffer's first byte.
    uint64_t m_nBufferAt = 0;
    uint64_t m_nRecordAt = 0;
    size_t m_nRecordLength = 0;
};
