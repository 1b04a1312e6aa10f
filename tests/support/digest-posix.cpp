// SHA-256 through OpenSSL's libcrypto.
#include "support/digest.h"

#include <openssl/evp.h>

#include "base/text.h"

namespace vintor::test {

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return hexLower(md, n);
}

}  // namespace vintor::test
