// ffmpeg as the receiver of our RTP: an SDP file for one video stream, a
// receiver that writes the checksum of every decoded picture, and the same
// checksums of a reference decode.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"
#include "peer_tools.h"

namespace ffmpeg_receiver
{
// The picture checksums of ffmpeg's framemd5 output.
inline std::vector<std::string> PictureHashes(const std::string& framemd5)
{
    std::vector<std::string> out;
    for (const auto& line : peer_tools::Lines(framemd5))
        if (line[0] != '#')
            out.push_back(line.substr(line.rfind(',') + 2));
    return out;
}

// The first `frames` pictures of a file as ffmpeg decodes it.
inline std::vector<std::string> ReferenceHashes(const peer_tools::TempDir& dir, const std::string& input, int frames)
{
    peer_tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", input, "-frames:v", std::to_string(frames),
                     "-fps_mode", "passthrough", "-f", "framemd5", dir / "ref.md5"},
                    dir / "ref.out", dir / "ref.err");
    return PictureHashes(peer_tools::ReadText(dir / "ref.md5"));
}

// Starts a receiver of the payload type (96 unless given) on port with the
// given rtpmap/fmtp lines and waits until it listens; null when it does not.
inline std::unique_ptr<testSupport::peerProcess> Start(const peer_tools::TempDir& dir, unsigned short port,
                                                       const std::string& media_lines, int frames,
                                                       int payload_type = 96)
{
    {
        std::ofstream sdp(dir / "in.sdp");
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=rtp\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=video " << port << " RTP/AVP " << payload_type << "\r\n"
            << media_lines;
    }
    // One decoder thread: frame threads would hold the last pictures back
    // until more data came.
    auto rx = std::make_unique<testSupport::peerProcess>();
    if (!rx->start({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-threads", "1", "-analyzeduration", "500000",
                    "-protocol_whitelist", "file,udp,rtp", "-i", dir / "in.sdp", "-frames:v",
                    std::to_string(frames), "-fps_mode", "passthrough", "-f", "framemd5", dir / "rx.md5"},
                   dir / "rx.out", dir / "rx.err") ||
        !peer_tools::WaitUdpBound(port, std::chrono::seconds(10)))
        return nullptr;
    return rx;
}
} // namespace ffmpeg_receiver
