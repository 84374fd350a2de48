#pragma once
// Limits checked on a received message's text before it is parsed: the
// parser's cost and the cost of printing an answer grow quadratically with
// the number of headers, so a message with thousands of them is refused
// before it reaches the parser.
#include <cstddef>
#include <string>

// The largest number of header fields, and of Via values, a received
// message may carry; option 22 of eCore_set_option changes it per instance,
// never below the minimum (a request we serve needs about 20).
constexpr int kCoreDefaultMaxHeaders = 256;
constexpr int kCoreMinMaxHeaders = 32;

struct core_frame_counts_t
{
    int headers = 0; // header fields (a folded line belongs to its field)
    int vias = 0;    // Via values, counting every comma-separated one
};

// Counts the header fields of a message's text up to its empty line (or
// the end of the text). Stops counting once both counts pass `stop_after`.
core_frame_counts_t core_frame_count_headers(const char* buf, size_t len, int stop_after);

// A request reduced to what an answer needs: its start line, its first Via
// value and its first From, To, Call-ID and CSeq fields, without a body.
// Empty when the text is not a request or lacks one of them.
std::string core_frame_answerable_request(const char* buf, size_t len);

// The scheme of a request's Request-URI when the start line has the form
// "METHOD SP URI SP version" and the URI begins with a valid scheme (RFC 3986:
// a letter, then letters, digits, '+', '-' or '.', then ':'); empty otherwise.
std::string core_frame_request_uri_scheme(const char* buf, size_t len);
