// Lexical path rules: pure string code, both sets compiled in every build so
// each can be tested anywhere. The platform layer picks its own set.
#pragma once

#include <string>
#include <string_view>

namespace vintor {

namespace winpath {
// "/" becomes "\", repeated separators and "." go, ".." takes the element
// before it, a trailing separator goes except after a root such as C:\.
// \\server\share and the long forms \\?\C:\ and \\?\UNC\server\share are
// roots of their own, which ".." never climbs out of.
std::string clean(std::string_view p);
std::string join(std::string_view dir, std::string_view name);  // cleaned
std::string parent(std::string_view p);                          // "" for a root
// Length of the start of a path that is no folder of its own to make or to
// climb out of: C:\, \\server\share\, \\?\C:\, \\?\UNC\server\share\, a
// leading \; 0 for a relative path.
std::size_t rootLength(std::string_view p);
}  // namespace winpath

namespace posixpath {
std::string clean(std::string_view p);
std::string join(std::string_view dir, std::string_view name);  // cleaned
std::string parent(std::string_view p);                          // "" for a root
}  // namespace posixpath

namespace winpath {
// Whether Windows opens a folder entry of this name as itself: not a device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, alone or before
// an extension, in any case) and not ending in a dot or a space, which its
// path rules drop, so the name would reach another file or none.
bool addressable(std::string_view name);
}  // namespace winpath

}  // namespace vintor
