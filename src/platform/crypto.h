// Random bytes, SHA-1 and the per-user protection of the token at rest.
// Operations that can fail return an Error, empty on success.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vintor::platform {

// Fills buf from the operating system's cryptographic random source.
Error randomBytes(void* buf, std::size_t n);
// SHA-1 of the bytes: 20 raw bytes.
std::string sha1(std::string_view bytes);
// SHA-256 fed in pieces, so a file's digest is taken as its bytes pass by
// once, whether they are kept or not.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal digits; "" when the system's
  // digest failed. Ends the digest: nothing is added after it.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};
// Per-user protection of a secret at rest (DPAPI on Windows; AES-256-GCM under
// a per-user key file on Linux): blob is opaque bytes.
Error protect(std::string_view plain, std::string& blob);
// Fails when the bytes were not protected by this user on this computer.
Error unprotect(std::string_view blob, std::string& plain);

}  // namespace vintor::platform
