// The desktop around the program: its window, the folder dialog, the drive
// roots, hiding and revealing folders. None of these reports a failure: a
// window that does not open or a dialog that is absent leaves the user
// where they were.
#pragma once

#include <string>
#include <vector>

namespace vintor::platform {

// Opens the app window on the address; never waits.
void openWindow(const std::string& url);
// Shows a short message in a box of its own, and waits for it to be closed
// where the box belongs to this process; false when no box can be shown here.
bool showMessage(const std::string& title, const std::string& text);
// Shows the folder dialog; the chosen folder, or "" when cancelled or absent.
std::string pickFolder();
// What the save dialog gave.
enum class SaveChoice { Chosen, Cancelled, NoDialog };
// Shows the system's save dialog for a new file, offering `name` in `dir`;
// `path` is the chosen file when Chosen. A dialog that fails is Cancelled:
// the user saw it go, so nothing is saved behind their back.
SaveChoice pickSaveFile(const std::string& title, const std::string& dir, const std::string& name, std::string& path);
// The roots the folder browser starts from, in order.
std::vector<std::string> roots();
// Marks a folder hidden (nothing to do where a leading "." hides it).
void hide(const std::string& path);
// Opens the folder in the file manager; never waits.
void reveal(const std::string& path);

}  // namespace vintor::platform
