// H.235 security over OpenSSL 3: the password hash token (cryptoEPPwdHash, MD5 over the
// encoded ClearToken), Diffie-Hellman media keys (DHset half keys in a ClearToken) and the
// media session keys wrapped with AES-128 key wrap (RFC 3394) under the DH master key,
// carried in V3KeySyncMaterial.
//
// Key material never reaches a trace: the classes keep it private and nothing here
// formats it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "h323/per.h"

namespace h323 {

// cryptoEPPwdHash for alias at timeStamp (seconds), hashed with the password.
asn::Value H235CreatePwdHashToken(const std::string& alias, const std::string& password, uint32_t timeStamp);
// True when the token's hash is the one the password gives.
bool H235VerifyPwdHashToken(const asn::Value& cryptoH323Token, const std::string& password);

// One side of the Diffie-Hellman exchange (RFC 3526 2048-bit MODP group, generator 2).
class H235DiffieHellman {
 public:
  H235DiffieHellman();
  ~H235DiffieHellman();
  H235DiffieHellman(const H235DiffieHellman&) = delete;
  H235DiffieHellman& operator=(const H235DiffieHellman&) = delete;

  bool IsValid() const { return key_ != nullptr; }
  // A ClearToken (tokenOID 0.0.8.235.0.3.43) carrying our DHset.
  asn::Value BuildClearToken() const;
  // Takes the peer's DHset from its ClearToken and derives the 128-bit master key. False
  // for a token without a usable half key (wrong group, out of range).
  bool OnReceivedClearToken(const asn::Value& clearToken);
  bool HasMasterKey() const { return !master_.empty(); }

  // Media session keys, wrapped under the master key for H.245 (V3KeySyncMaterial).
  bool WrapSessionKey(const std::string& sessionKey, asn::Value& v3KeySyncMaterial) const;
  bool UnwrapSessionKey(const asn::Value& v3KeySyncMaterial, std::string& sessionKey) const;

 private:
  struct Key;
  Key* key_ = nullptr;
  std::string master_;
};

// A fresh random media session key (16 octets).
std::string H235NewSessionKey();

// The H.235 key of an open request (H245 EncryptionSync.h235Key): an encoded H235Key
// whose secureSharedSecret is the session key wrapped under the master key.
bool H235EncodeSyncKey(const H235DiffieHellman& dh, const std::string& sessionKey, std::string& h235Key);
bool H235DecodeSyncKey(const H235DiffieHellman& dh, const std::string& h235Key, std::string& sessionKey);

// RTP payload encryption with a 128-bit media key: AES-128-CBC with an IV made of the
// packet's sequence number and timestamp repeated, and RTP padding (the P bit and the
// count in the last octet) filling the last block. The header stays clear.
bool H235EncryptRtp(const std::string& key, std::string& packet, size_t headerSize);
// False for a packet that does not decrypt to a well-padded payload (wrong key, cut).
bool H235DecryptRtp(const std::string& key, std::string& packet, size_t headerSize);

// What becomes of a call's media encryption: the configured mode against the peer's offer.
enum class MediaEncryptionMode { Off, Request, Required };
enum class MediaEncryptionResult { Clear, Encrypted, ClearFallback, Failed };
// ClearFallback (asked for, peer cannot) must be reported to the core; Failed ends the call.
MediaEncryptionResult NegotiateMediaEncryption(MediaEncryptionMode mode, bool peerOffersEncryption);

}  // namespace h323
