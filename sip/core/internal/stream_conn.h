#pragma once
// The stream transports (TCP and TLS) apart from what carries their bytes:
// the listening socket, the table of connections, connect and accept,
// deadlines and eviction of accepted connections, framing and delivery of
// what arrives, and the sending of a message with its route handling. A
// transport adds two byte calls (recv/send, or SSL_read/SSL_write) and, for
// TLS, the steps of its handshake (stream_ops_t).
//
// Threads: the instance's thread accepts and reads without the instance
// lock; senders hold the lock. A connection is therefore taken, filled and
// closed by the reading side under the lock, and a sender on another thread
// hands a close to the instance's thread instead of closing what it may be
// reading.
#include "eCore.h"
#include "ecore_internal.h"

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <vector>

struct ssl_st;

int _stream_set_nonblocking(int fd);
// 0 connected, 1 connect in progress, -1 failed (never waits).
int _tcp_tl_is_connected(int fd);
// Writes all bytes of a non-blocking socket, waiting for the peer in 10 ms
// steps but never longer than 2 s in total; 0 or -1.
int _tcp_tl_send_sockinfo(int fd, const char* data, size_t len);

// What an accepted connection has shown of itself, for its deadlines and for
// eviction when the connection table is full. Connections we opened ourselves
// (to a registrar or proxy) are never watched.
struct stream_watch_t
{
    bool accepted = false;   // the peer connected to us
    long long opened_ms = 0; // when it was accepted
    bool spoke = false;      // a whole message has arrived (a keep-alive is not one)
    long long partial_ms = 0; // when the first byte of an unfinished message arrived; 0 when none
};

// Milliseconds of the monotonic clock the deadlines are measured on.
long long _stream_now_ms();
// Starts watching a connection just accepted.
void _stream_watch_accepted(stream_watch_t& w, long long now);
// After a read: `messages` whole messages were taken (keep-alives do not
// count) and `held` bytes of an unfinished message wait for more.
void _stream_watch_read(stream_watch_t& w, long long now, size_t messages, size_t held);
// True when an accepted connection is past a deadline: its handshake (while
// `handshaking`) not done within `handshake_ms`, nothing whole sent within
// `idle_ms` of the accept, or a message begun more than `idle_ms` ago still
// unfinished.
bool _stream_watch_overdue(const stream_watch_t& w, long long now, bool handshaking, int handshake_ms, int idle_ms);
// True while an accepted connection has not yet proved itself (handshake
// pending, nothing whole sent yet, or a message unfinished): it may be evicted
// for a newcomer when the table is full, the oldest first.
bool _stream_watch_evictable(const stream_watch_t& w, bool handshaking);

// ---------------------------------------------------------------- connections

constexpr int kStreamMaxConnections = 200;

enum stream_state_t
{
    STREAM_CONNECTING = 0,       // our connect is in progress
    STREAM_CLIENT_HANDSHAKE = 1, // connected; our side of the handshake runs (TLS)
    STREAM_SERVER_HANDSHAKE = 2, // accepted; the peer's handshake runs (TLS)
    STREAM_ESTABLISHED = 3       // messages may flow
};

// One connection; a slot of the table is free while `socket` is 0.
struct stream_conn_t
{
    int socket = 0;
    stream_state_t state = STREAM_CONNECTING;
    sockaddr_storage remote_addr{}; // where a connect in progress goes
    socklen_t remote_addr_len = 0;  // non-zero while the connect is in progress
    char remote_ip[64] = {};
    int remote_port = 0;
    int local_port = 0;
    std::vector<char> buf; // received bytes not yet framed into messages
    size_t buf_len = 0;
    stream_watch_t watch;
    // What the last failed byte call met: errno (0 for the peer's orderly
    // end) over TCP, OpenSSL's error kind over TLS.
    int fault = 0;
    // TLS: the session, its version index, and the name (or address) we
    // contacted, which the peer's certificate must carry.
    ssl_st* ssl = nullptr;
    int ssl_version = 0;
    std::string expected_host;
};

struct stream_transport_t;

// Failures of an established connection, as reported to the registrations
// that used it (the reason code of their ECORE_SSL_ERROR event).
constexpr int STREAM_FAIL_READ = -3;
constexpr int STREAM_FAIL_WRITE = -4;
constexpr int STREAM_FAIL_KEEPALIVE = -5;
// A handshake step: the peer's certificate was refused (reported already).
constexpr int STREAM_CERT_REFUSED = -2;

// What a stream transport adds to the common part.
struct stream_ops_t
{
    int index;        // its place in eXtl_tables: 1 TCP, 2 TLS
    const char* name; // "TCP" or "TLS", for the log
    // The byte calls. recv: the number of bytes read, 0 when nothing more is
    // there for now, -1 when the connection ended or failed (fault set).
    // send: 0 when every byte was written, -1 otherwise (fault set).
    int (*recv)(stream_conn_t& c, char* buf, size_t len);
    int (*send)(stream_conn_t& c, const char* data, size_t len);
    // A connection just accepted, under the instance lock: sets its session
    // up and its state. -1 refuses it (it is closed). Null: established at once.
    int (*accepted)(eCore_t* core, stream_transport_t& t, stream_conn_t& c);
    // One step of the handshake of a connection in a handshake state: 0 done,
    // 1 in progress, -1 failed, STREAM_CERT_REFUSED the peer's certificate
    // was refused. Null:
    // a connection is established once connected.
    int (*handshake)(eCore_t* core, stream_transport_t& t, stream_conn_t& c);
    // A failed read (STREAM_FAIL_READ, on the instance's thread without the
    // lock), write or keep-alive (STREAM_FAIL_WRITE, STREAM_FAIL_KEEPALIVE,
    // both with the lock held) of an established connection. Closes it (see _stream_lost and _stream_close_sending).
    void (*failed)(eCore_t* core, stream_transport_t& t, stream_conn_t& c, int code);
    // Frees what the transport holds for a connection (its session); may be null.
    void (*end_session)(stream_conn_t& c);
};

struct stream_transport_t
{
    const stream_ops_t* ops = nullptr;
    int socket = 0; // the listening socket; 0 when the transport takes no connections
    sockaddr_storage local_addr{};
    // Our Contact and Via name the local port of the connection a message
    // leaves on (set for TLS without a server certificate: nothing listens,
    // and the registrar reaches us back over the registration's connection).
    bool contact_on_connection = false;
    tl_masquerade_t masquerade;
    stream_conn_t conns[kStreamMaxConnections];
    // Messages read from a connection closed under the lock (a stalled one),
    // handed to the incoming path at the thread's next reading turn, as from
    // a connection that is gone: their answers take a new one.
    struct deferred_message_t
    {
        std::string text;
        std::string ip;
        int port;
    };
    std::vector<deferred_message_t> deferred;
};

// Opens the listening socket on the transport's interface and port (a port
// of 0 takes a free one and records it); 0 or -1.
int _stream_listen(eCore_t* core, stream_transport_t& t);
// Closes every connection and the listening socket.
void _stream_free(stream_transport_t& t);
int _stream_set_fdset(stream_transport_t& t, fd_set* rd, int* max);
// The instance thread's turn: accepts, advances and reads the connections
// select found readable, then closes accepted ones past their deadlines.
int _stream_read(eCore_t* core, stream_transport_t& t, fd_set* rd);

// Ends a connection and frees the slot; the caller holds the instance lock
// or is the instance's thread closing what it reads.
void _stream_close(stream_transport_t& t, stream_conn_t& c);
// The reading side (the instance's thread, without the lock) ends a
// connection: under the instance lock, which senders hold.
void _stream_close_reading(eCore_t* core, stream_transport_t& t, stream_conn_t& c);
// The reading side lost a connection: its registrations are expired and it
// is closed under the instance lock.
void _stream_lost(eCore_t* core, stream_transport_t& t, stream_conn_t& c);
// A sender (lock held) ends a connection: at once on the instance's thread,
// handed to it from any other.
void _stream_close_sending(eCore_t* core, stream_transport_t& t, stream_conn_t& c);
// Closes the connection to host:port from any thread (handed to the
// instance's thread from another); -1 when there is none or on bad input.
int _stream_close_peer(eCore_t* core, stream_transport_t& t, const char* host, int port);

// On the instance's thread: closes the connection to host:port when it has
// sent bytes that its peer never acknowledged (it waits in the kernel's
// retransmission back-off, as after a network that was gone): what is written
// to it now would leave only at its next retransmission. What it received and
// was not read yet is kept for the next reading turn. 1 when closed.
int _stream_close_peer_if_stalled(stream_transport_t& t, const char* host, int port);

stream_conn_t* _stream_find(stream_transport_t& t, const char* host, int port);
// The connection a message goes over: the one of `socket` when it is ours,
// else the one to host:port, else a new one (`*fresh` says so). Null when
// none could be made.
stream_conn_t* _stream_conn_for(eCore_t* core, stream_transport_t& t, const char* host, int port, int socket,
                                int lid, bool* fresh);
// Advances a connection towards established: 0 ready, 1 not yet (the
// sending path tries again), -1 failed (closed) or not ready 11 s after the
// transaction began (the sending path moves on to its next destination).
int _stream_ready(eCore_t* core, stream_transport_t& t, stream_conn_t& c, core_transaction_t* tr, int lid);
// Sends a message over an established connection: the first Route of an
// initial request is left out of the text (it names the hop we send to),
// the transaction's destination is set, and a REGISTER's destination is kept
// for keep-alives. 0, or -1 (a failed write closes the connection).
int _stream_send_message(eCore_t* core, stream_transport_t& t, stream_conn_t& c, core_transaction_t* tr,
                         core_message_t* msg, const char* host, int port, int lid);
// A CRLF keep-alive to host:port: 0 sent, 1 connection not ready yet, -1 none or failed.
int _stream_keepalive(eCore_t* core, stream_transport_t& t, const char* host, int port);
