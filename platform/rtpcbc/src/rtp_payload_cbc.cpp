#include "rtpcbc/rtp_payload_cbc.h"

#include <openssl/evp.h>

namespace rtpcbc {

namespace {

// IV: sequence number (2 octets) and timestamp (4 octets) of the header, repeated.
void RtpIv(const std::string& packet, unsigned char iv[16]) {
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(packet[2 + i % 6]);
}

bool AesCbc(bool encrypt, const std::string& key, const unsigned char iv[16], const unsigned char* in, size_t n,
            unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int a = 0, b = 0;
  const bool ok = ctx &&
                  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0) &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_CipherUpdate(ctx, out, &a, in, static_cast<int>(n)) &&
                  EVP_CipherFinal_ex(ctx, out + a, &b) && static_cast<size_t>(a + b) == n;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

size_t RtpHeaderSize(const std::string& packet) {
  if (packet.size() < 12) return 0;
  const auto octet = [&packet](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(packet[i])); };
  size_t header = 12 + 4 * (octet(0) & 0x0f);
  if (octet(0) & 0x10) {
    if (header + 4 > packet.size()) return 0;
    header += 4 + 4 * ((octet(header + 2) << 8) | octet(header + 3));
  }
  return header <= packet.size() ? header : 0;
}

bool EncryptRtpPayload(const std::string& key, std::string& packet, size_t headerSize) {
  if (key.size() != 16 || packet.size() < 12 || headerSize > packet.size()) return false;
  const size_t payload = packet.size() - headerSize;
  const size_t pad = 16 - payload % 16;  // 1..16: always at least the count octet
  packet.append(pad - 1, '\0');
  packet.push_back(static_cast<char>(pad));
  packet[0] = static_cast<char>(packet[0] | 0x20);
  unsigned char iv[16];
  RtpIv(packet, iv);
  auto* body = reinterpret_cast<unsigned char*>(packet.data()) + headerSize;
  return AesCbc(true, key, iv, body, packet.size() - headerSize, body);
}

bool DecryptRtpPayload(const std::string& key, std::string& packet, size_t headerSize) {
  if (key.size() != 16 || headerSize > packet.size() || packet.size() < 12) return false;
  const size_t n = packet.size() - headerSize;
  if (n == 0 || n % 16 != 0 || !(packet[0] & 0x20)) return false;
  unsigned char iv[16];
  RtpIv(packet, iv);
  auto* body = reinterpret_cast<unsigned char*>(packet.data()) + headerSize;
  if (!AesCbc(false, key, iv, body, n, body)) return false;
  const size_t pad = static_cast<unsigned char>(packet.back());
  if (pad == 0 || pad > 16 || pad > n) return false;
  packet.resize(packet.size() - pad);
  packet[0] = static_cast<char>(packet[0] & ~0x20);
  return true;
}

}  // namespace rtpcbc
