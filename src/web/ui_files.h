// The interface files, built into the program at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vintor {

struct EmbeddedFile {
  const char* name;  // below ui/, e.g. "app.js", "img/logo.svg"
  const unsigned char* data;
  std::size_t size;
  bool gzip;  // the bytes are gzip-compressed (the large vendored scripts)
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// The built-in file of that name below ui/, or null.
const EmbeddedFile* findUI(std::string_view name);

}  // namespace vintor
