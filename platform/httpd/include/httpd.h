#pragma once
// A small embedded web server over libmicrohttpd, with the calls the core's
// diagnostic endpoint expects of its kit: start a server, set its options
// (document root, listening port, folder listings, Digest credentials),
// register URI callbacks that may answer a request themselves or let the
// server go on with its ordinary handling (a file under the document root or
// a folder listing), write raw responses, stop.
//
// Contract:
// - mg_start() makes a server that does not listen yet; the option "ports"
//   opens the listener. Options and callbacks may be changed while it runs:
//   every request reads them under the server's lock, and a callback is
//   looked up for each request.
// - With "auth_user" set, every request must pass HTTP Digest authentication
//   (RFC 7616, SHA-256) against "auth_user" and "auth_password" in "auth_realm";
//   any other request is answered 401 and reaches no callback.
// - Files are served only from inside the document root: a path with a ".."
//   component, or one whose real path leaves the root (a symbolic link), is
//   answered 404. Without a root nothing is served.
// - Callbacks and the listing hook run on the server's worker threads.
#include <stddef.h>

struct mg_context;
struct mg_connection;

struct mg_request_info
{
    const char* request_method; // "GET", "POST", ...
    const char* uri;            // the decoded path, without the query
    const char* query_string;   // the raw text after '?', null when there is none
    const char* remote_ip;      // the peer's address as text
};

// True: the server goes on with its ordinary handling of the request; false:
// the callback has answered (mg_printf / mg_write / mg_send_file).
typedef bool (*mg_callback_t)(mg_connection* conn, const mg_request_info* info, void* user_data);
// Writes extra HTML into a folder listing, after the last entry row and before
// the closing "</table></body></html>".
typedef void (*mg_listing_hook_t)(mg_connection* conn, void* user_data);

mg_context* mg_start();
// Stops listening, waits for the requests in progress and frees the server.
// A null server is ignored.
void mg_stop(mg_context* ctx);

// Options (1: taken, 0: refused):
//   "root"          the document root (an existing folder)
//   "ports"         "[address:]port" of the one listener, port 0 for any free
//                   one; IPv4 addresses only; the default address is 127.0.0.1.
//                   Opens the listener (once; a second "ports" is refused).
//   "dir_list"      "yes" or "no" (default): list folders without an index
//   "auth_realm"    the Digest realm (default "confclient")
//   "auth_user"     the Digest user name; empty: no authentication
//   "auth_password" the Digest password
//   "request_timeout_ms" the time a client has to send a whole request (its
//                   line and headers), counted from its connection or its
//                   previous answer, however slowly it keeps sending
//                   (default 15000; 100 to 600000)
int mg_set_option(mg_context* ctx, const char* name, const char* value);
// The port the server listens on, 0 when it does not listen.
int mg_get_listening_port(mg_context* ctx);

// Registers (or with a null callback removes) the callback of one exact URI.
void mg_set_uri_callback(mg_context* ctx, const char* uri, mg_callback_t callback, void* user_data);
void mg_set_listing_hook(mg_context* ctx, mg_listing_hook_t hook, void* user_data);

// Output of a callback or hook. A callback that answers writes a whole raw
// response ("HTTP/1.1 200 OK\r\nHeader: value\r\n\r\nbody"); text without a
// status line is sent as a "200 OK" plain-text body.
int mg_printf(mg_connection* conn, const char* format, ...) __attribute__((format(printf, 2, 3)));
int mg_write(mg_connection* conn, const void* data, size_t length);
// Answers with the contents of a file (streamed, not read into memory);
// false when it cannot be opened.
bool mg_send_file(mg_connection* conn, const char* path);
