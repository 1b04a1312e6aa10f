// JSON helpers shared by the store, the service client and the routes.
// Output never throws on invalid UTF-8; input is "the first JSON value, rest
// ignored"; member names are matched without regard to letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vintor {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Compact text, invalid UTF-8 replaced.
std::string dumpCompact(const ojson& v);
std::string dumpCompact(const json& v);
// One space per level, no line break at the end.
std::string dumpFile(const ojson& v);

// Parses the first JSON value of the text; anything after it is ignored.
// nullopt when no value could be read, with *brokeAt (when given) set to the
// byte where reading stopped.
std::optional<json> parseFirst(std::string_view text, std::size_t* brokeAt = nullptr);

// The member whose name equals `name` without regard to ASCII letter case
// (an exact match wins); null when obj is not an object or has no such member.
const json* member(const json& obj, std::string_view name);

// Lenient reading (settings, request bodies): a member of the wrong type
// leaves `out` as it was and reports false.
bool lenientText(const json& obj, std::string_view name, std::string& out);
bool lenientBool(const json& obj, std::string_view name, bool& out);
bool lenientInt(const json& obj, std::string_view name, std::int64_t& out);

}  // namespace vintor
