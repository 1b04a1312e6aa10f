// How the scan reads a file whose content goes to the service: the whole
// file as it was when opened, or nothing. Apart so that a test can change
// the file between the open and the read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace vintor {

enum class Read { ok, failed, tooLarge };

// Files up to this size go to the service with their content.
inline constexpr std::int64_t kMaxSend = 8 * 1024 * 1024;

// Reads the open file from its start into out. A read that ends before the
// size the file had when it was opened (it was cut short meanwhile, or a read
// error ended it) is failed and leaves out empty: part of a file never goes
// out as its content. Past kMaxSend (it grew): tooLarge.
Read readOpened(const platform::ReadFile& f, std::string& out);

}  // namespace vintor
