// What only the WinHTTP transport has to tell.
#pragma once

#include <string>

#include "service/api.h"

namespace vintor {

// How the session's built-in retries of a failed connection stand: "off", or
// "not offered" on a Windows without them.
std::string builtInRetries(const Transport& t);

// A transport whose session goes through the proxy `hostPort` rather than
// the system's setting, for the tests: Wine's WinHTTP goes direct whatever
// the automatic setting says.
std::shared_ptr<Transport> makeTransportThrough(const std::string& hostPort, long timeoutMs);

}  // namespace vintor
