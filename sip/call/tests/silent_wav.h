#pragma once
// A WAV file of one second of 8 kHz mono 16-bit silence, for a peer's audio source.
#include <cstdint>
#include <fstream>
#include <string>

inline void writeSilentWav(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = 16000;
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out << std::string(bytes, '\0');
}
