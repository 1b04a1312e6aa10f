#include "base/json.h"

#include <sstream>

#include "base/text.h"

namespace vintor {

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string dumpCompact(const ojson& v) { return v.dump(-1, ' ', false, kReplace); }
std::string dumpCompact(const json& v) { return v.dump(-1, ' ', false, kReplace); }
std::string dumpFile(const ojson& v) { return v.dump(1, ' ', false, kReplace); }

namespace {
// Reads the caller's bytes in place, so a large answer is not copied first.
struct ViewBuf : std::streambuf {
  explicit ViewBuf(std::string_view t) {
    char* b = const_cast<char*>(t.data());
    setg(b, b, b + t.size());
  }
};
}  // namespace

std::optional<json> parseFirst(std::string_view text, std::size_t* brokeAt) {
  // A stream read stops after the first value, so trailing bytes are ignored.
  ViewBuf buf(text);
  std::istream in(&buf);
  try {
    json j;
    in >> j;
    return j;
  } catch (const json::parse_error& e) {
    if (brokeAt) *brokeAt = e.byte;
    return std::nullopt;
  } catch (const json::exception&) {
    if (brokeAt) *brokeAt = 0;
    return std::nullopt;
  }
}

const json* member(const json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(name));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (sameIgnoringCase(it.key(), name)) return &it.value();
  return nullptr;
}

bool lenientText(const json& obj, std::string_view name, std::string& out) {
  const json* v = member(obj, name);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool lenientBool(const json& obj, std::string_view name, bool& out) {
  const json* v = member(obj, name);
  if (!v || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool lenientInt(const json& obj, std::string_view name, std::int64_t& out) {
  const json* v = member(obj, name);
  if (!v || !v->is_number_integer()) return false;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
  out = v->get<std::int64_t>();
  return true;
}

}  // namespace vintor
