// Being asked to end: by the system (a log-off, `kill`, Ctrl-C) or by the
// installer that replaces the program. Ended at once in the middle of a
// move, the next start has to find out what became of the file under way;
// asked, the program ends at the next file boundary instead.
#pragma once

#include <functional>

namespace vintor::platform {

// The event an installer sets to ask the running program to end (Windows):
// a name of this logon session only, so no other session's user can end it.
inline constexpr const wchar_t* kStopEventName = L"Local\\VintorFolderOrganizer.Stop";
// A mark the program holds from onStopAsked until it ends (Windows), which
// an installer that asked it to end waits on.
inline constexpr const wchar_t* kRunningMarkName = L"Local\\VintorFolderOrganizer.Running";

// Calls `asked` once, on a thread of its own, the first time the process is
// asked to end: SIGTERM, SIGINT or SIGHUP here (a second one ends it at
// once, as it would have before); on Windows, the stop event, the calling
// thread (which must live as long as the process) then holding the running
// mark. False when
// the process cannot listen for it, and it then ends as before when asked.
bool onStopAsked(std::function<void()> asked);

}  // namespace vintor::platform
