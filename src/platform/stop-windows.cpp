// Being asked to end on Windows: the installer sets a named event of this
// logon session, which a thread of ours waits on.
#include <system_error>
#include <thread>
#include <utility>

#include "platform/stop.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

bool onStopAsked(std::function<void()> asked) {
  // Manual reset: once set it stays set, so a second installer waiting for
  // the same end finds it set too. The default security of the process's
  // token: this user (and the system) may set it, no one else.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, kStopEventName);
  if (!event) return false;
  // Owned by this thread until the process ends, when the system lets go of
  // it and whoever waits on it wakes; never closed.
  if (!::CreateMutexW(nullptr, TRUE, kRunningMarkName)) {
    ::CloseHandle(event);
    return false;
  }
  try {
    std::thread([event, asked = std::move(asked)] {
      if (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) asked();
    }).detach();
  } catch (const std::system_error&) {
    ::CloseHandle(event);
    return false;
  }
  return true;
}

}  // namespace vintor::platform
