// H.235 tokens and media keys over OpenSSL 3.
#include "h323/h235.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "h323/h225.h"
#include "rtpcbc/rtp_payload_cbc.h"

namespace h323 {

using asn::Value;

namespace {

const std::vector<uint64_t> kMd5Oid = {1, 2, 840, 113549, 2, 5};
const std::vector<uint64_t> kPwdHashTokenOid = {0, 0, 8, 235, 0, 1, 1};  // the ClearToken hashed
const std::vector<uint64_t> kDhTokenOid = {0, 0, 8, 235, 0, 3, 43};      // DH 2048 key agreement
const std::vector<uint64_t> kAes128WrapOid = {2, 16, 840, 1, 101, 3, 4, 1, 5};

std::string Md5(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr)) return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string PwdHash(const std::string& alias, const std::string& password, uint32_t timeStamp) {
  Value clear(asn::H235_ClearToken);
  clear.field("tokenOID").setOid(kPwdHashTokenOid);
  clear.field("timeStamp").setInt(timeStamp);
  clear.field("password").setStr(password);
  clear.field("generalID").setStr(alias);
  std::string encoded;
  if (!asn::Encode(clear, encoded)) return {};
  return Md5(encoded);
}

// Big-endian octets of a BIT STRING value (length a multiple of 8).
std::string BitOctets(const Value& v) { return v.bitLength() % 8 == 0 ? v.octets() : std::string(); }

}  // namespace

Value H235CreatePwdHashToken(const std::string& alias, const std::string& password, uint32_t timeStamp) {
  Value token(asn::H225_CryptoH323Token);
  Value& h = token.select("cryptoEPPwdHash");
  H323SetAliasAddress(alias, h.field("alias"), -1, true);
  h.field("timeStamp").setInt(timeStamp);
  Value& hashed = h.field("token");
  hashed.field("algorithmOID").setOid(kMd5Oid);
  hashed.field("paramS");
  hashed.field("hash").setBits(PwdHash(H323GetAliasAddressString(h.field("alias")), password, timeStamp), 128);
  return token;
}

bool H235VerifyPwdHashToken(const Value& token, const std::string& password) {
  const Value* h = token.find("cryptoEPPwdHash");
  if (!h) return false;
  const Value* alg = h->path("token.algorithmOID");
  const Value* hash = h->path("token.hash");
  if (!alg || alg->oid() != kMd5Oid || !hash || hash->bitLength() != 128) return false;
  const std::string expected =
      PwdHash(H323GetAliasAddressString(*h->find("alias")), password, static_cast<uint32_t>(h->find("timeStamp")->asInt()));
  // Constant-time comparison of the two digests.
  if (expected.size() != 16) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < 16; ++i) diff |= static_cast<unsigned char>(expected[i] ^ hash->octets()[i]);
  return diff == 0;
}

struct H235DiffieHellman::Key {
  EVP_PKEY* pkey = nullptr;
  std::string pub, p, g;
};

H235DiffieHellman::H235DiffieHellman() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  if (!ctx) return;
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("modp_2048"), 0),
                          OSSL_PARAM_construct_end()};
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_params(ctx, params) > 0 && EVP_PKEY_generate(ctx, &pkey) > 0) {
    auto k = std::make_unique<Key>();
    k->pkey = pkey;
    auto bn = [&](const char* name, std::string& out) {
      BIGNUM* b = nullptr;
      if (!EVP_PKEY_get_bn_param(pkey, name, &b)) return false;
      out.assign(256, '\0');  // 2048 bits, left-padded
      const bool ok = BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), 256) == 256;
      BN_free(b);
      return ok;
    };
    if (bn(OSSL_PKEY_PARAM_PUB_KEY, k->pub) && bn(OSSL_PKEY_PARAM_FFC_P, k->p) && bn(OSSL_PKEY_PARAM_FFC_G, k->g)) {
      key_ = k.release();
    } else {
      EVP_PKEY_free(pkey);
    }
  }
  EVP_PKEY_CTX_free(ctx);
}

H235DiffieHellman::~H235DiffieHellman() {
  if (key_) {
    EVP_PKEY_free(key_->pkey);
    delete key_;
  }
  OPENSSL_cleanse(master_.data(), master_.size());
}

Value H235DiffieHellman::BuildClearToken() const {
  Value t(asn::H235_ClearToken);
  t.field("tokenOID").setOid(kDhTokenOid);
  if (!key_) return t;
  Value& dh = t.field("dhkey");
  dh.field("halfkey").setBits(key_->pub, 2048);
  dh.field("modSize").setBits(key_->p, 2048);
  dh.field("generator").setBits(key_->g, 2048);
  return t;
}

bool H235DiffieHellman::OnReceivedClearToken(const Value& token) {
  if (!key_) return false;
  const Value* dh = token.find("dhkey");
  if (!dh) return false;
  const std::string half = BitOctets(*dh->find("halfkey"));
  // The peer must use our group: its modulus as ours.
  if (half.size() != 256 || BitOctets(*dh->find("modSize")) != key_->p) return false;
  // The peer's public key in a key object of our group; OpenSSL checks its range.
  EVP_PKEY* peer = nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* pub = BN_bin2bn(reinterpret_cast<const unsigned char*>(half.data()), 256, nullptr);
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* fromdata = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  bool ok = bld && pub && fromdata &&
            OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "modp_2048", 0) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, pub) && (params = OSSL_PARAM_BLD_to_param(bld)) &&
            EVP_PKEY_fromdata_init(fromdata) > 0 && EVP_PKEY_fromdata(fromdata, &peer, EVP_PKEY_PUBLIC_KEY, params) > 0;
  std::string secret;
  if (ok) {
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr);
    size_t n = 0;
    ok = derive && EVP_PKEY_derive_init(derive) > 0 && EVP_PKEY_derive_set_peer_ex(derive, peer, 1) > 0 &&
         EVP_PKEY_derive(derive, nullptr, &n) > 0;
    if (ok) {
      secret.assign(n, '\0');
      ok = EVP_PKEY_derive(derive, reinterpret_cast<unsigned char*>(secret.data()), &n) > 0;
      secret.resize(n);
    }
    EVP_PKEY_CTX_free(derive);
  }
  EVP_PKEY_free(peer);
  EVP_PKEY_CTX_free(fromdata);
  OSSL_PARAM_free(params);
  BN_free(pub);
  OSSL_PARAM_BLD_free(bld);
  if (!ok || secret.size() < 16) return false;
  // The master key: the least significant 128 bits of the shared secret.
  master_ = secret.substr(secret.size() - 16);
  OPENSSL_cleanse(secret.data(), secret.size());
  return true;
}

bool H235DiffieHellman::WrapSessionKey(const std::string& sessionKey, Value& out) const {
  if (master_.size() != 16 || sessionKey.size() % 8 != 0 || sessionKey.size() < 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string wrapped(sessionKey.size() + 8, '\0');
  int n = 0, m = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr,
                                            reinterpret_cast<const unsigned char*>(master_.data()), nullptr) &&
                  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(wrapped.data()), &n,
                                    reinterpret_cast<const unsigned char*>(sessionKey.data()),
                                    static_cast<int>(sessionKey.size())) &&
                  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(wrapped.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  wrapped.resize(static_cast<size_t>(n + m));
  out = Value(asn::H235_V3KeySyncMaterial);
  out.field("algorithmOID").setOid(kAes128WrapOid);
  out.field("paramS");
  out.field("encryptedSessionKey").setOctets(wrapped);
  return true;
}

bool H235DiffieHellman::UnwrapSessionKey(const Value& material, std::string& sessionKey) const {
  const Value* alg = material.find("algorithmOID");
  const Value* wrapped = material.find("encryptedSessionKey");
  if (master_.size() != 16 || !alg || alg->oid() != kAes128WrapOid || !wrapped || wrapped->octets().size() < 24 ||
      wrapped->octets().size() % 8 != 0)
    return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string key(wrapped->octets().size(), '\0');
  int n = 0, m = 0;
  // The unwrap checks the integrity value: a wrong master key or a changed octet fails here.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr,
                                            reinterpret_cast<const unsigned char*>(master_.data()), nullptr) &&
                  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(key.data()), &n,
                                    reinterpret_cast<const unsigned char*>(wrapped->octets().data()),
                                    static_cast<int>(wrapped->octets().size())) > 0 &&
                  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(key.data()) + n, &m) > 0;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    OPENSSL_cleanse(key.data(), key.size());
    return false;
  }
  key.resize(static_cast<size_t>(n + m));
  sessionKey = std::move(key);
  return true;
}

std::string H235NewSessionKey() {
  std::string k(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), 16) != 1) return {};
  return k;
}

bool H235EncodeSyncKey(const H235DiffieHellman& dh, const std::string& sessionKey, std::string& h235Key) {
  Value material;
  if (!dh.WrapSessionKey(sessionKey, material)) return false;
  Value key(asn::H235_H235Key);
  key.select("secureSharedSecret") = std::move(material);
  return asn::Encode(key, h235Key);
}

bool H235DecodeSyncKey(const H235DiffieHellman& dh, const std::string& h235Key, std::string& sessionKey) {
  Value key;
  if (!asn::Decode(asn::H235_H235Key, h235Key, key)) return false;
  const Value* material = key.find("secureSharedSecret");
  return material && dh.UnwrapSessionKey(*material, sessionKey) && sessionKey.size() == 16;
}

bool H235EncryptRtp(const std::string& key, std::string& packet, size_t headerSize) {
  return rtpcbc::EncryptRtpPayload(key, packet, headerSize);
}

bool H235DecryptRtp(const std::string& key, std::string& packet, size_t headerSize) {
  return rtpcbc::DecryptRtpPayload(key, packet, headerSize);
}

MediaEncryptionResult NegotiateMediaEncryption(MediaEncryptionMode mode, bool peerOffersEncryption) {
  switch (mode) {
    case MediaEncryptionMode::Off: return MediaEncryptionResult::Clear;
    case MediaEncryptionMode::Request:
      return peerOffersEncryption ? MediaEncryptionResult::Encrypted : MediaEncryptionResult::ClearFallback;
    case MediaEncryptionMode::Required:
      return peerOffersEncryption ? MediaEncryptionResult::Encrypted : MediaEncryptionResult::Failed;
  }
  return MediaEncryptionResult::Failed;
}

}  // namespace h323
