#include "app/item.h"

#include "base/json_writer.h"

namespace vintor {

namespace {

// The members of an item's JSON, in their one fixed order: the one list
// that both the tree and the direct text are written from, so the two
// cannot come out differently.
template <class Out>
void writeItem(Out& o, const Item& it) {
  o.text("id", it.id);
  o.text("name", it.name);
  o.textIfAny("path", it.path);
  o.textIfAny("received_id", it.receivedID);
  o.textIfAny("from", it.from);
  o.integer("size", it.size);
  o.integer("mod", it.mod);
  o.text("ext", it.ext);
  o.boolean("read", it.read);
  if (it.askFailed) o.boolean("ask_failed", true);
  o.textIfAny("ask_failure", it.askFailure);
  o.text("client_id", it.clientID);
  o.text("type", it.type);
  o.text("fy", it.fy);
  o.text("confidence", it.confidence);
  o.text("note", it.note);
  o.boolean("ai", it.ai);
  o.text("ai_type", it.aiType);
  o.text("ai_name", it.aiName);
  o.boolean("ok", it.ok);
  if (it.userSet) o.boolean("user_set", true);
  o.text("status", itemStatusText(it.status));
  o.textIfAny("error", it.error);
  o.textIfAny("folder_path", it.folderPath);
  if (it.stayed) o.boolean("stayed", true);
  o.textIfAny("sha256", it.sha256);
  if (!it.filedRun.empty()) {
    o.text("filed_run", it.filedRun);
    o.integer("filed_at", it.filedAt);
    o.text("filed_client", it.filedClient);
    o.text("filed_code", it.filedCode);
  }
  o.textIfAny("same_as", it.sameAs);
  o.textIfAny("unsure_run", it.unsureRun);
  if (!it.beforeBy.empty()) {
    o.text("before_by", it.beforeBy);
    o.text("before_key", it.beforeKey);
    o.text("before_example", it.beforeExample);
    o.integer("before_times", it.beforeTimes);
    o.text("service_client_id", it.serviceClientID);
    o.text("service_type", it.serviceType);
  }
}

// The writer's calls, filling an ordered JSON tree.
struct TreeOut {
  ojson& o;
  void text(const char* key, std::string_view v) { o[key] = std::string(v); }
  void textIfAny(const char* key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  }
  void integer(const char* key, std::int64_t v) { o[key] = v; }
  void boolean(const char* key, bool v) { o[key] = v; }
};

}  // namespace

std::string_view itemStatusText(ItemStatus s) {
  switch (s) {
    case ItemStatus::None: return "";
    case ItemStatus::Skip: return "skip";
    case ItemStatus::Moved: return "moved";
    case ItemStatus::Failed: return "failed";
  }
  return "";  // not reached: the switch names every status
}

ojson itemJSON(const Item& it) {
  ojson o = ojson::object();
  TreeOut out{o};
  writeItem(out, it);
  return o;
}

void appendItemJSON(std::string& out, const Item& it) {
  JSONObjectWriter o(out);
  writeItem(o, it);
  o.close();
}

ItemText::ItemText() = default;
ItemText::ItemText(const ItemText&) {}
ItemText& ItemText::operator=(const ItemText&) {
  from_.reset();
  json_.reset();
  return *this;
}
ItemText::~ItemText() = default;

const std::shared_ptr<const std::string>& sharedItemText(Item& it) {
  ItemText& t = it.text;
  if (t.from_ && *t.from_ == it) return t.json_;
  auto json = std::make_shared<std::string>();
  appendItemJSON(*json, it);
  t.json_ = std::move(json);
  if (t.from_) *t.from_ = it;  // the copy's own text stays empty
  else t.from_ = std::make_unique<Item>(it);
  return t.json_;
}

const std::string& itemText(Item& it) { return *sharedItemText(it); }

}  // namespace vintor
