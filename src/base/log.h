// The program's log ("organizer.log", where start-up points standard error):
// one line per event, what a user or a helper needs to tell what happened.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vintor {

// Local "YYYY/MM/DD HH:MM:SS", a space, the text; safe from any thread.
void logLine(std::string_view text);

// The one way to go on without a failure on purpose: the failure still
// reaches the log, after the words for what was not done, so nothing fails
// unseen. Success writes nothing.
void logIgnored(const Error& e, std::string_view notDone);

}  // namespace vintor
