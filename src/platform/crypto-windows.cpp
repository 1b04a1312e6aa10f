// Random bytes and SHA-1 through BCrypt; the token at rest through DPAPI.
#include <windows.h>
#include <bcrypt.h>
#include <dpapi.h>

#include <mutex>

#include "base/text.h"
#include "platform/crypto.h"

namespace vintor::platform {

namespace {

// Binds every blob to its purpose: data another program protected for the
// same user does not open as a token.
constexpr char kEntropy[] = "vintor-organizer token 1";

DATA_BLOB blobOf(std::string_view s) {
  return DATA_BLOB{DWORD(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// One SHA-1 provider for the process: opening one is costly, and the handle
// may be shared by threads. (MinGW's headers lack the ready-made
// BCRYPT_SHA1_ALG_HANDLE, so it is opened the long way.)
BCRYPT_ALG_HANDLE sha1Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  return alg;
}

BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  return alg;
}

}  // namespace

Error randomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG step = ULONG(std::min<std::size_t>(n, 1u << 30));
    if (BCryptGenRandom(nullptr, p, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
      return Error::of("the system's random source failed");
    p += step;
    n -= step;
  }
  return {};
}

std::string sha1(std::string_view bytes) {
  BCRYPT_ALG_HANDLE alg = sha1Provider();
  if (alg == nullptr) return "";
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) < 0) return "";
  bool ok = true;
  std::string_view rest = bytes;
  while (ok && !rest.empty()) {
    ULONG step = ULONG(std::min<std::size_t>(rest.size(), 1u << 30));
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), step, 0) >= 0;
    rest.remove_prefix(step);
  }
  std::string digest(20, '\0');
  ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()), 0) >= 0;
  BCryptDestroyHash(hash);
  return ok ? digest : "";
}

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  State() {
    BCRYPT_ALG_HANDLE alg = sha256Provider();
    ok = alg != nullptr && BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : s_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
  while (s_->ok && !bytes.empty()) {
    ULONG step = ULONG(std::min<std::size_t>(bytes.size(), 1u << 30));
    s_->ok = BCryptHashData(s_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), step, 0) >= 0;
    bytes.remove_prefix(step);
  }
}

std::string Sha256::hex() {
  unsigned char md[32];
  bool ok = s_->ok && BCryptFinishHash(s_->hash, md, ULONG(sizeof md), 0) >= 0;
  s_->ok = false;
  return ok ? hexLower(md, sizeof md) : "";
}

Error protect(std::string_view plain, std::string& blob) {
  blob.clear();
  DATA_BLOB in = blobOf(plain), entropy = blobOf(kEntropy), out{};
  if (!CryptProtectData(&in, L"Vintor Folder Organizer token", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    return Error::of("the token could not be encrypted");
  blob.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return {};
}

Error unprotect(std::string_view blob, std::string& plain) {
  DATA_BLOB in = blobOf(blob), entropy = blobOf(kEntropy), out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Error::of("the token was not protected by this user on this computer");
  plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return {};
}

}  // namespace vintor::platform
