// Helpers of the tests that hand our RTP to real tools (ffmpeg, tshark): a
// private temporary folder, tools run to their end with a deadline (the
// peer-process helper's core, free of GoogleTest for the benchmarks), free
// loopback UDP ports, a UDP sender and a raw-IP capture file writer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "peer_process_core.h"

namespace peer_tools
{
inline bool HaveTool(const char* name)
{
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/rtpfec-XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p != nullptr)
            m_path = p;
    }
    ~TempDir()
    {
        if (!m_path.empty() && std::getenv("PEER_TOOLS_KEEP") == nullptr)
        {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// Runs a tool to its end under the tests' peer-process helper (its own
// process group, the run's id in its environment), stdout and stderr in
// files. The exit code, or -1 when it could not start or the deadline passed
// (it is then stopped).
inline int Run(const std::vector<std::string>& args, const std::string& out_file, const std::string& err_file,
               std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    testSupport::peerProcessCore p;
    return p.start(args, out_file, err_file) ? p.waitExit(deadline) : -1;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    const std::string s = ReadText(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

inline bool UdpPortFree(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// An even port whose odd neighbour is free too (RTP and RTCP), drawn at
// random so that test programs running side by side do not pick the same one
// (receivers that reuse addresses would share it), and below the ephemeral
// range, so that no socket bound to port 0 meanwhile (a peer's, ffmpeg's, the
// test's own) is given it before the test binds it. Of three consecutive free
// ports, one is even and its neighbour follows it.
inline unsigned short FreeRtpPort()
{
    const int first = testSupport::freeListenPorts(3);
    return first == 0 ? 0 : static_cast<unsigned short>((first + 1) & ~1);
}

// True once something is bound to the UDP port (any address).
inline bool UdpPortBound(unsigned short port)
{
    return testSupport::udpPortBound(port);
}

inline bool WaitUdpBound(unsigned short port, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!UdpPortBound(port))
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class UdpSender
{
public:
    explicit UdpSender(unsigned short port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpSender() { close(m_fd); }
    bool Send(const unsigned char* data, size_t len)
    {
        return sendto(m_fd, data, len, 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to) ==
               static_cast<ssize_t>(len);
    }

private:
    int m_fd;
    sockaddr_in m_to{};
};

// A capture file of raw IPv4/UDP datagrams from 127.0.0.1:5000 to a port.
class PcapWriter
{
public:
    PcapWriter(const std::string& path, unsigned short port) : m_out(path, std::ios::binary), m_port(port)
    {
        const unsigned int magic = 0xa1b2c3d4, snap = 65535, link = 101; // raw IP
        const unsigned short major = 2, minor = 4;
        const int zone = 0;
        const unsigned int sig = 0;
        m_out.write(reinterpret_cast<const char*>(&magic), 4);
        m_out.write(reinterpret_cast<const char*>(&major), 2);
        m_out.write(reinterpret_cast<const char*>(&minor), 2);
        m_out.write(reinterpret_cast<const char*>(&zone), 4);
        m_out.write(reinterpret_cast<const char*>(&sig), 4);
        m_out.write(reinterpret_cast<const char*>(&snap), 4);
        m_out.write(reinterpret_cast<const char*>(&link), 4);
    }
    void Add(const unsigned char* data, size_t len)
    {
        std::vector<unsigned char> pkt(28 + len, 0);
        pkt[0] = 0x45;
        const size_t total = pkt.size();
        pkt[2] = static_cast<unsigned char>(total >> 8);
        pkt[3] = static_cast<unsigned char>(total);
        pkt[8] = 64;
        pkt[9] = 17;
        const unsigned char lo[4] = {127, 0, 0, 1};
        std::memcpy(&pkt[12], lo, 4);
        std::memcpy(&pkt[16], lo, 4);
        unsigned int sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (pkt[i] << 8) | pkt[i + 1];
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        const unsigned short csum = static_cast<unsigned short>(~sum);
        pkt[10] = static_cast<unsigned char>(csum >> 8);
        pkt[11] = static_cast<unsigned char>(csum);
        pkt[20] = 5000 >> 8;
        pkt[21] = 5000 & 0xff;
        pkt[22] = static_cast<unsigned char>(m_port >> 8);
        pkt[23] = static_cast<unsigned char>(m_port);
        pkt[24] = static_cast<unsigned char>((8 + len) >> 8);
        pkt[25] = static_cast<unsigned char>(8 + len);
        std::memcpy(&pkt[28], data, len);
        const unsigned int ts_sec = m_count, ts_usec = 0, caplen = static_cast<unsigned int>(pkt.size());
        ++m_count;
        m_out.write(reinterpret_cast<const char*>(&ts_sec), 4);
        m_out.write(reinterpret_cast<const char*>(&ts_usec), 4);
        m_out.write(reinterpret_cast<const char*>(&caplen), 4);
        m_out.write(reinterpret_cast<const char*>(&caplen), 4);
        m_out.write(reinterpret_cast<const char*>(pkt.data()), static_cast<std::streamsize>(pkt.size()));
    }
    void Close() { m_out.close(); }

private:
    std::ofstream m_out;
    unsigned short m_port;
    unsigned int m_count = 0;
};

// Splits lines of text.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}
} // namespace peer_tools
