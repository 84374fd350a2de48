#pragma once
// An XML document bound to a file: a load that repairs what an interrupted
// save left behind, and a three-file safe save (".new", then ".old").
#include "ZIZXmlObject.h"

class chXmlFile : public chXmlDocument
{
public:
    explicit chXmlFile(const chConstStringT<char>& fileName = chConstStringT<char>());
    ~chXmlFile() {}

    // True when the loaded document has at least one node.
    bool LoadFromFile(const chConstStringT<char>& fileName);
    // Writes the document (an empty name: the stored one). False, with the
    // file left as it was, when the new copy could not be written completely,
    // a move failed, or the target is a file whose last load failed to parse
    // and the document is still the empty one loaded in its place. Before a
    // filled document replaces such a file, the file is kept as ".bad".
    bool SaveToFile(const chConstStringT<char>& fileName);

    const chReferenceStringT<char>& fileName() const { return m_strFileName; }
    // Whether the last load found a file it could not parse.
    bool hadParseFault() const { return m_bParseFault; }

private:
    chReferenceStringT<char> m_strFileName;
    bool m_bParseFault = false;
};
