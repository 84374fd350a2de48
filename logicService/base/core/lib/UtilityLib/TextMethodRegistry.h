#pragma once
// The registry methods of the text-method table.
#include "TextMethod.h"

// A document name from an action text: refused when it would climb out of
// the configuration folder (the registry stops the process on such a name).
bool textMethodDocumentNameValid(const chConstStringT<char>& strDocument);

chReferenceStringT<char> regGetStringMethod(const jsParameter& params);
chReferenceStringT<char> regSetStringMethod(const jsParameter& params);
chReferenceStringT<char> regCopyKeyMethod(const jsParameter& params);
chReferenceStringT<char> regCopyKeysMethod(const jsParameter& params);
chReferenceStringT<char> regCopySectionsMethod(const jsParameter& params);
