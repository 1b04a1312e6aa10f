// The decoders of the service's answers. What the JSON reader throws at a
// value of the wrong type is caught here, so no exception leaves service/.
#include "service/decode.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "service/api.h"
#include "service/encode.h"

namespace vintor {

namespace {

// A wrong-typed value fails the whole decoding (decodeAnswer turns the
// throw into our own short message).
[[noreturn]] void wrongType(std::string_view name, const json& v, const char* want) {
  throw json::type_error::create(302,
                                 "type must be " + std::string(want) + ", but is " +
                                     std::string(v.type_name()) + " (member \"" +
                                     std::string(name) + "\")",
                                 nullptr);
}

// Strict reading: absent or null leaves `out` as it was; a value of another
// type throws json::type_error. A text longer than maxChars characters is
// cut there and ends in "…".
void strictText(const json& obj, std::string_view name, std::string& out,
                std::size_t maxChars = std::string::npos) {
  const json* v = member(obj, name);
  if (!v || v->is_null()) return;
  if (!v->is_string()) wrongType(name, *v, "string");
  out = cutText(v->get_ref<const std::string&>(), maxChars);
}

void demandObject(const json& j) {
  if (!j.is_object()) wrongType("", j, "object");
}

void strictBool(const json& obj, std::string_view name, bool& out) {
  const json* v = member(obj, name);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) wrongType(name, *v, "boolean");
  out = v->get<bool>();
}

void strictInt(const json& obj, std::string_view name, std::int64_t& out) {
  const json* v = member(obj, name);
  if (!v || v->is_null()) return;
  if (!v->is_number_integer()) wrongType(name, *v, "integer");
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    wrongType(name, *v, "64-bit integer");
  out = v->get<std::int64_t>();
}

// Runs `decode`, which reads an answer into the caller's records and throws
// json::exception on a value of the wrong type (strictText and its kind,
// demandObject); such a throw becomes the short kUnreadable failure, so the
// reader's wording never reaches the user and no exception leaves here.
template <typename Fn>
Error decodeAnswer(Fn&& decode) {
  try {
    std::forward<Fn>(decode)();
  } catch (const nlohmann::json::exception&) {
    return unreadableAnswer();
  }
  return {};
}

// Decodes into a fresh record that replaces `out` only when the whole answer
// read: a failure leaves `out` as it was.
template <typename T, typename Fn>
Error decodeInto(T& out, Fn&& read) {
  T fresh{};
  Error e = decodeAnswer([&] { read(fresh); });
  if (!e.failed()) out = std::move(fresh);
  return e;
}

const json* presentMember(const json& obj, std::string_view name) {
  const json* v = member(obj, name);
  return v && !v->is_null() ? v : nullptr;
}

// The elements of an array member; none when absent or null. Throws
// json::type_error when the member is not an array.
const json::array_t* arrayMember(const json& obj, std::string_view name) {
  const json* v = presentMember(obj, name);
  return v ? &v->get_ref<const json::array_t&>() : nullptr;
}

template <typename T, typename Fn>
std::optional<std::vector<T>> decodeList(const json& obj, std::string_view name, Fn decodeOne) {
  const json::array_t* list = arrayMember(obj, name);
  if (!list) return std::nullopt;
  std::vector<T> out;
  for (const json& e : *list) {
    T one;
    if (!e.is_null()) {
      demandObject(e);
      decodeOne(e, one);
    }
    out.push_back(std::move(one));
  }
  return out;
}

Place placeOf(const json& p) {
  demandObject(p);
  Place place;
  strictText(p, "kind", place.kind);
  strictText(p, "name", place.name, kShownChars);
  return place;
}

AIInfo aiOf(const json& ai) {
  demandObject(ai);
  AIInfo out;
  strictBool(ai, "available", out.available);
  strictBool(ai, "on", out.on);
  strictInt(ai, "used", out.used);
  strictInt(ai, "limit", out.limit);
  return out;
}

Status statusOf(const json& j) {
  Status s;
  if (j.is_null()) return s;  // an empty answer
  demandObject(j);
  strictText(j, "business", s.business, kShownChars);
  strictText(j, "device", s.device, kShownChars);
  if (const json* p = presentMember(j, "place")) s.place = placeOf(*p);
  if (const json* ai = presentMember(j, "ai")) s.ai = aiOf(*ai);
  strictBool(j, "years", s.years);
  strictText(j, "people", s.people, kShownChars);
  strictText(j, "code_label", s.code_label, kShownChars);
  s.clients = decodeList<Client>(j, "clients", [](const json& e, Client& c) {
    strictText(e, "id", c.id);
    strictText(e, "code", c.code);
    strictText(e, "name", c.name, kShownChars);
  });
  s.types = decodeList<DocType>(j, "types", [](const json& e, DocType& t) {
    strictText(e, "code", t.code);
    strictText(e, "label", t.label, kShownChars);
  });
  strictText(j, "latest", s.latest, kShownChars);
  strictInt(j, "undo_days", s.undo_days);
  return s;
}

// The `files` of a received list: none when the member is absent or null.
// Throws when the answer is not an object or `files` is not an array.
const json::array_t* receivedFiles(const json& j) {
  if (j.is_null()) return nullptr;  // an empty answer
  demandObject(j);
  return arrayMember(j, "files");
}

ReceivedFile receivedOf(const json& f) {
  demandObject(f);
  ReceivedFile r;
  std::string created;
  strictText(f, "id", r.id);
  strictText(f, "file_name", r.fileName);
  strictInt(f, "size", r.size);
  strictText(f, "client_name", r.clientName, kShownChars);
  strictText(f, "created_at", created);
  r.created = parseRFC3339(created).value_or(kZeroTime);
  return r;
}

}  // namespace

Error decodeStatus(const json& answer, Status& out) {
  return decodeAnswer([&] { out = statusOf(answer); });
}

Error decodePairing(const json& answer, Pairing& out) {
  return decodeInto(out, [&](Pairing& p) {
    if (answer.is_null()) return;  // an empty answer
    demandObject(answer);
    strictText(answer, "token", p.token);
    strictText(answer, "business", p.business, kShownChars);
  });
}

Error decodeSuggestion(const json& answer, Suggestion& out) {
  return decodeInto(out, [&](Suggestion& s) {
    if (answer.is_null()) return;  // an empty answer
    demandObject(answer);
    strictText(answer, "client_id", s.clientID);
    strictText(answer, "type", s.type);
    strictText(answer, "fy", s.fy, kShownChars);
    strictText(answer, "ai_type", s.aiType, kShownChars);
    strictText(answer, "ai_name", s.aiName, kShownChars);
    strictText(answer, "confidence", s.confidence, kShownChars);
    strictText(answer, "note", s.note, kShownChars);
    strictBool(answer, "ai", s.ai);
  });
}

Error decodeReceived(const json& answer, std::vector<ReceivedFile>& out) {
  return decodeInto(out, [&](std::vector<ReceivedFile>& list) {
    if (const json::array_t* files = receivedFiles(answer))
      for (const json& f : *files)
        if (!f.is_null()) list.push_back(receivedOf(f));
  });
}

Error decodeReceivedCount(const json& answer, std::size_t& out) {
  return decodeInto(out, [&](std::size_t& count) {
    const json::array_t* files = receivedFiles(answer);
    count = files ? files->size() : 0;
  });
}

Error decodeOpenedRun(const json& answer, OpenedRun& out) {
  return decodeInto(out, [&](OpenedRun& run) {
    strictText(answer, "id", run.id);
    strictText(answer, "undo_until", run.undoUntil, kShownChars);
  });
}

Error decodeFiled(const json& answer, std::string& folderPath) {
  return decodeInto(folderPath, [&](std::string& path) { strictText(answer, "folder_path", path, kShownChars); });
}

Error decodeUndo(const json& answer, UndoAnswer& out) {
  return decodeInto(out, [&](UndoAnswer& undo) {
    if (answer.is_null()) return;  // an empty answer
    demandObject(answer);
    if (const auto* list = arrayMember(answer, "undone")) {
      for (const auto& e : *list) {
        demandObject(e);
        TakenBack t;
        strictText(e, "local_path", t.localPath);
        strictText(e, "file_name", t.fileName, kShownChars);
        undo.undone.push_back(std::move(t));
      }
    }
    if (const auto* list = arrayMember(answer, "failed")) {
      undo.failed.emplace();
      for (const auto& e : *list) {
        demandObject(e);
        NotTakenBack f;
        strictText(e, "file_name", f.fileName, kShownChars);
        strictText(e, "error", f.error, kShownChars);
        undo.failed->push_back(std::move(f));
      }
    }
  });
}

Error decodeRunStates(const json& answer, std::vector<RunState>& out) {
  const json* runs = member(answer, "runs");
  if (!runs || !runs->is_array()) return unreadableAnswer();
  out.clear();
  for (const auto& r : *runs) {
    const json* id = member(r, "id");
    if (!id || !id->is_string()) continue;
    const json* at = member(r, "undone_at");
    out.push_back({id->get<std::string>(), at && at->is_string() && !at->get<std::string>().empty()});
  }
  return {};
}

}  // namespace vintor
