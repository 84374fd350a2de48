#pragma once
// Text a peer or server sent that the program shows or stores: display
// names, user names, user agents, site names. It reaches TalkD from the SIP
// and H.323 services and is cleaned once, here, before any call record
// holds it.
#include <cstddef>
#include <string>

// The text up to its first NUL (at most `length` bytes) without the code
// points that would steer how it is drawn or written: C0 and C1 controls
// (with DEL) and the bidirectional marks, embeddings, overrides and isolates
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069). A name with
// a right-to-left override shows and is stored in the order it was sent.
// Everything else, bytes that are no valid UTF-8 included, is kept as it
// was: the view decides how to draw those.
std::string tk_shownText(const char* data, size_t length);
inline std::string tk_shownText(const std::string& text)
{
    return tk_shownText(text.data(), text.size());
}
