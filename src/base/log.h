// The program's log ("organizer.log", where start-up points standard error):
// one line per event, what a user or a helper needs to tell what happened.
#pragma once

#include <string_view>

namespace vintor {

// Local "YYYY/MM/DD HH:MM:SS", a space, the text; safe from any thread.
void logLine(std::string_view text);

}  // namespace vintor
