// Random bytes, SHA-1 and the protected token on POSIX systems: the token is
// sealed with AES-256-GCM under a random per-user key kept in a 0600 file
// outside the application folder.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "base/outcome.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/posix_internal.h"

namespace vintor::platform {

using posix_detail::sysError;

namespace {

// ---- the protection key ----------------------------------------------------

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Binds every blob to its purpose: a blob made for something else under the
// same key does not open as a token.
constexpr std::string_view kAssociated = "vintor-organizer token 1";

struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Where the per-user key lives. VINTOR_ORGANIZER_KEYFILE, when set, is the
// key file's full path, used as it is: tests and demos keep a key of their
// own that way and never touch the user's. Otherwise the per-user data
// folder, which is outside the application folder so that a copied
// application folder does not carry the key along with the token.
std::string keyFilePath() {
  if (std::string override = getEnv("VINTOR_ORGANIZER_KEYFILE"); !override.empty()) return override;
  std::string data = posix_detail::xdgBase("XDG_DATA_HOME", ".local/share");
  if (data.empty()) return "";
  return posixpath::join(posixpath::join(data, "vintor-organizer"), "token.key");
}

enum class KeyFound { yes, missing };

// Fills key in place, so that the secret is not copied about on its way out.
Outcome<KeyFound> readKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFound::missing;
    return sysError(errno);
  }
  // One byte more than a key, to tell a longer file from a good one.
  unsigned char buf[kKeySize + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  if (got != kKeySize) {
    OPENSSL_cleanse(buf, sizeof buf);
    return Error::of("the protection key in " + path + " is damaged");
  }
  std::memcpy(key.bytes.data(), buf, kKeySize);
  OPENSSL_cleanse(buf, sizeof buf);
  return KeyFound::yes;
}

// Writes a fresh key to a private temporary file and gives it the key's name
// without replacing: when two processes make a key at once, one name wins and
// both go on with the winner, so every token is sealed under the one key.
Error createKey(const std::string& path, Key& key) {
  const std::string folder = posixpath::parent(path);
  if (!folder.empty()) {
    if (Error err = makeDirs(folder); err.failed()) return err;
  }
  Key fresh;
  unsigned char tag[8];
  if (randomBytes(fresh.bytes.data(), kKeySize).failed() || randomBytes(tag, sizeof tag).failed())
    return Error::of("no random bytes for the protection key");
  const std::string tmp = path + "." + hexLower(tag, sizeof tag) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysError(errno);
  ::fchmod(fd, 0600);
  errno = 0;
  bool ok = ::write(fd, fresh.bytes.data(), kKeySize) == ssize_t(kKeySize) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    int e = errno ? errno : EIO;  // a short write leaves errno unset
    ::unlink(tmp.c_str());
    return sysError(e);
  }
  int e = posix_detail::renameNoReplaceErrno(tmp, path);
  if (e == 0) {
    key.bytes = fresh.bytes;
    return {};
  }
  ::unlink(tmp.c_str());
  if (e != EEXIST && e != ENOTEMPTY) return sysError(e);
  Outcome<KeyFound> winner = readKey(path, key);
  if (winner.failed()) return winner.error();
  if (winner.value() == KeyFound::yes) return {};
  return Error::of("the protection key could not be read");
}

// The user's key, made on first use when `create` is set.
Error userKey(Key& key, bool create) {
  const std::string path = keyFilePath();
  if (path.empty()) return Error::of("no per-user folder for the protection key");
  Outcome<KeyFound> found = readKey(path, key);
  if (found.failed()) return found.error();
  if (found.value() == KeyFound::yes) return {};
  return create ? createKey(path, key) : Error::of("no protection key in " + path);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool seal(const Key& key, std::string_view plain, std::string& blob) {
  if (plain.size() > std::size_t(INT_MAX) - kNonceSize - kTagSize) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!ctx || randomBytes(o, kNonceSize).failed() ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), o) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociated), int(kAssociated.size())) != 1)
    return false;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), o + kNonceSize, &len, bytesOf(plain), int(plain.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx.get(), o + kNonceSize + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), o + kNonceSize + plain.size()) != 1)
    return false;
  blob = std::move(out);
  return true;
}

bool open(const Key& key, std::string_view blob, std::string& plain) {
  if (blob.size() < kNonceSize + kTagSize || blob.size() > std::size_t(INT_MAX)) return false;
  const std::string_view nonce = blob.substr(0, kNonceSize);
  const std::string_view body = blob.substr(kNonceSize, blob.size() - kNonceSize - kTagSize);
  std::string tag(blob.substr(blob.size() - kTagSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), bytesOf(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociated), int(kAssociated.size())) != 1)
    return false;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), o, &len, bytesOf(body), int(body.size())) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + body.size(), &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  plain = std::move(out);
  return true;
}

}  // namespace

// ---- cryptography ----------------------------------------------------------

Error randomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return sysError(errno);
    }
    done += std::size_t(got);
  }
  return {};
}

std::string sha1(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : s_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
  if (s_->ok && !bytes.empty()) s_->ok = EVP_DigestUpdate(s_->ctx, bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = s_->ok && EVP_DigestFinal_ex(s_->ctx, md, &len) == 1;
  s_->ok = false;
  return ok ? hexLower(md, len) : "";
}

Error protect(std::string_view plain, std::string& blob) {
  blob.clear();
  Key key;
  if (Error err = userKey(key, true); err.failed()) return err;
  if (!seal(key, plain, blob)) return Error::of("the token could not be encrypted");
  return {};
}

Error unprotect(std::string_view blob, std::string& plain) {
  Key key;
  if (Error err = userKey(key, false); err.failed()) return err;
  if (!open(key, blob, plain)) return Error::of("the token was not protected by this user on this computer");
  return {};
}

}  // namespace vintor::platform
