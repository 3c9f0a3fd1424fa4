/*
 * Checks Ed25519 public keys, verifies signatures and signs from a seed. A key enters through
 * VerifyingKey::from_bytes, which runs the curve check in big-number arithmetic before storing the
 * bytes; verify then hands those bytes to OpenSSL. Signing and public key derivation both start
 * from the same 32-byte seed. OpenSSL objects sit in unique_ptr with their own deleters, so early
 * returns release them.
 */
#include "envelope/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace hd {
namespace {

struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn() { return Bn(BN_new()); }

// Ed25519 encodes numbers with the lowest byte first, so the big-endian BN_bin2bn would read a
// different value.
Bn bn_from_little_endian(const unsigned char* bytes, int size) {
  return Bn(BN_lebin2bn(bytes, size, nullptr));
}

struct EvpKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool is_ed25519_point(std::string_view bytes) {
  if (bytes.size() != 32) return false;
  unsigned char y_bytes[32];
  for (int i = 0; i < 32; ++i) y_bytes[i] = static_cast<unsigned char>(bytes[i]);
  // The top bit of the last byte is the sign of x, the other 255 bits are y. It must be cleared
  // before y is read, or a negative x would push y above p.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  // p = 2^255 - 19, d = -121665 / 121666 mod p.
  Bn p = bn(), d = bn(), tmp = bn();
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  Bn y = bn_from_little_endian(y_bytes, 32);
  // A y of p or more would be a second encoding of y - p, so it is refused rather than reduced.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  Bn num = bn(), den = bn();
  BN_set_word(num.get(), 121665);
  // p - 121665 stands for the negative number, which keeps the value within 0 to p - 1.
  BN_sub(num.get(), p.get(), num.get());  // -121665 mod p
  BN_set_word(den.get(), 121666);
  // Division modulo p is multiplication by the inverse, which exists because p is prime and 121666
  // is not a multiple of it.
  BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
  BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());

  // u = y^2 - 1, v = d y^2 + 1; x^2 = u / v must have a root.
  Bn y2 = bn(), u = bn(), v = bn(), one = bn();
  BN_one(one.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());

  // x = u v^3 (u v^7)^((p-5)/8)
  Bn v3 = bn(), v7 = bn(), exponent = bn(), x = bn();
  // v^3 is v^2 times v, and v^7 is (v^3)^2 times v.
  BN_mod_sqr(v3.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(v3.get(), v3.get(), v.get(), p.get(), ctx.get());
  BN_mod_sqr(v7.get(), v3.get(), p.get(), ctx.get());
  BN_mod_mul(v7.get(), v7.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(tmp.get(), u.get(), v7.get(), p.get(), ctx.get());
  BN_copy(exponent.get(), p.get());
  // p - 5 is 2^255 - 24, a multiple of 8, so shifting right by 3 divides exactly and gives 2^252 -
  // 3.
  BN_sub_word(exponent.get(), 5);
  BN_rshift(exponent.get(), exponent.get(), 3);
  BN_mod_exp(x.get(), tmp.get(), exponent.get(), p.get(), ctx.get());
  BN_mod_mul(x.get(), x.get(), u.get(), p.get(), ctx.get());
  BN_mod_mul(x.get(), x.get(), v3.get(), p.get(), ctx.get());

  // v x^2 must be u or -u.
  Bn check = bn(), minus_u = bn();
  BN_mod_sqr(check.get(), x.get(), p.get(), ctx.get());
  BN_mod_mul(check.get(), check.get(), v.get(), p.get(), ctx.get());
  BN_mod_sub(minus_u.get(), p.get(), u.get(), p.get(), ctx.get());
  // If v x^2 equals -u, then x times the square root of -1 is the real root. That root exists
  // modulo p, so both outcomes prove a point; x itself is not needed and is not corrected.
  bool root = BN_cmp(check.get(), u.get()) == 0 || BN_cmp(check.get(), minus_u.get()) == 0;
  if (!root) return false;
  // x = 0 has no negative form.
  if (BN_is_zero(u.get()) && x_sign) return false;
  return true;
}

// The point check also covers the length, so input that isn't 32 bytes gets the same error.
Result<VerifyingKey> VerifyingKey::from_bytes(std::string_view bytes) {
  if (!is_ed25519_point(bytes)) return Error("public key is not a point on the curve");
  VerifyingKey key;
  key.bytes_ = std::string(bytes);
  return key;
}

// Returns false for a wrong signature as well as for a failure inside OpenSSL; the caller can't
// tell them apart.
bool VerifyingKey::verify(std::string_view message, std::string_view signature) const {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, EvpKeyDeleter> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(bytes_.data()),
      bytes_.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing and takes the message whole,
  // in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // OpenSSL's Ed25519 refuses S >= L and compares the encoded R, as RFC 8032 verifies.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Result<std::string> ed25519_sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return Error("signing seed must be 32 bytes");
  std::unique_ptr<EVP_PKEY, EvpKeyDeleter> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  // Either allocation may have failed; the test below covers both pointers before they are used.
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Error("signing key");
  }
  std::string signature(64, '\0');
  // Passed in as the room available and set by OpenSSL to the length written, which is 64 for
  // Ed25519.
  size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return Error("sign");
  }
  return signature;
}

// Derives the public half from the seed, so the same seed gives the key that verifies what
// ed25519_sign produces.
Result<std::string> ed25519_public_key(std::string_view seed) {
  if (seed.size() != 32) return Error("signing seed must be 32 bytes");
  std::unique_ptr<EVP_PKEY, EvpKeyDeleter> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  if (!key) return Error("signing key");
  std::string public_key(32, '\0');
  size_t size = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()),
                                  &size) != 1) {
    return Error("public key");
  }
  return public_key;
}

}  // namespace hd
