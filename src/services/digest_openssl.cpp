/*
 * Runs the incremental digest on an OpenSSL EVP context, with ok starting false and turning true
 * only once the context exists and is initialised.
 */
#include <openssl/evp.h>

#include "services/digest.h"

namespace zarn::digest {

struct Hasher::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(Algorithm algorithm) : impl_(std::make_unique<Impl>()) {
  const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_md5();
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx, md, nullptr) == 1;
}

Hasher::~Hasher() = default;

bool Hasher::update(const void* data, size_t size) {
  if (impl_->ok && EVP_DigestUpdate(impl_->ctx, data, size) != 1) impl_->ok = false;
  return impl_->ok;
}

std::optional<std::string> Hasher::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx, out, &len) != 1) return std::nullopt;
  // The context is finalised now, so a second hex() or a later update() must fail instead of
  // reaching it.
  impl_->ok = false;
  return hex_lower(out, len);
}

}  // namespace zarn::digest
