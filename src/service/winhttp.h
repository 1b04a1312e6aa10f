// What only the WinHTTP transport has to tell.
#pragma once

#include <string>

#include "service/api.h"

namespace vintor {

// How the session's built-in retries of a failed connection stand: "off", or
// "not offered" on a Windows without them.
std::string builtInRetries(const Transport& t);

}  // namespace vintor
