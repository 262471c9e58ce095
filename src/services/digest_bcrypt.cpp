#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <vector>

#include "services/digest.h"

namespace zarn::digest {

namespace {

// The provider of each algorithm, opened once for the process: opening one is costly, and a
// provider handle serves any number of hash objects on any thread.
BCRYPT_ALG_HANDLE provider(Algorithm algorithm) {
  static const BCRYPT_ALG_HANDLE sha256 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  static const BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  return algorithm == Algorithm::sha256 ? sha256 : md5;
}

}  // namespace

struct Hasher::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  bool ok = false;
  ~Impl() {
    if (hash) ::BCryptDestroyHash(hash);
  }
};

Hasher::Hasher(Algorithm algorithm) : impl_(std::make_unique<Impl>()) {
  const BCRYPT_ALG_HANDLE alg = provider(algorithm);
  if (!alg) return;
  DWORD got = 0;
  // The object's memory is the provider's own (a null buffer), as Windows 7 and later allow.
  impl_->ok = BCRYPT_SUCCESS(::BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&impl_->length),
                                                 sizeof impl_->length, &got, 0)) &&
              BCRYPT_SUCCESS(::BCryptCreateHash(alg, &impl_->hash, nullptr, 0, nullptr, 0, 0));
}

Hasher::~Hasher() = default;

bool Hasher::update(const void* data, size_t size) {
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  // BCryptHashData takes at most a ULONG at a time.
  while (impl_->ok && size > 0) {
    const ULONG n = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(impl_->hash, p, n, 0))) impl_->ok = false;
    p += n;
    size -= n;
  }
  return impl_->ok;
}

std::optional<std::string> Hasher::hex() {
  if (!impl_->ok) return std::nullopt;
  impl_->ok = false;
  std::vector<unsigned char> out(impl_->length);
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(impl_->hash, out.data(), impl_->length, 0))) return std::nullopt;
  return hex_lower(out.data(), out.size());
}

}  // namespace zarn::digest
