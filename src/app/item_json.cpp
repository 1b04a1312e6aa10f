#include "app/item.h"

#include "base/json_writer.h"

namespace vintor {

namespace {

void putIfAny(ojson& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

ojson itemJSON(const Item& it) {
  ojson o = ojson::object();
  o["id"] = it.ID;
  o["name"] = it.Name;
  putIfAny(o, "path", it.Path);
  putIfAny(o, "received_id", it.ReceivedID);
  putIfAny(o, "from", it.From);
  o["size"] = it.Size;
  o["mod"] = it.Mod;
  o["ext"] = it.Ext;
  o["read"] = it.Read;
  o["client_id"] = it.ClientID;
  o["type"] = it.Type;
  o["fy"] = it.FY;
  o["confidence"] = it.Confidence;
  o["note"] = it.Note;
  o["ai"] = it.AI;
  o["ai_type"] = it.AIType;
  o["ai_name"] = it.AIName;
  o["ok"] = it.OK;
  o["status"] = it.Status;
  putIfAny(o, "error", it.Error);
  putIfAny(o, "folder_path", it.FolderPath);
  return o;
}

void appendItemJSON(std::string& out, const Item& it) {
  JSONObjectWriter o(out);
  o.text("id", it.ID)
      .text("name", it.Name)
      .textIfAny("path", it.Path)
      .textIfAny("received_id", it.ReceivedID)
      .textIfAny("from", it.From)
      .integer("size", it.Size)
      .integer("mod", it.Mod)
      .text("ext", it.Ext)
      .boolean("read", it.Read)
      .text("client_id", it.ClientID)
      .text("type", it.Type)
      .text("fy", it.FY)
      .text("confidence", it.Confidence)
      .text("note", it.Note)
      .boolean("ai", it.AI)
      .text("ai_type", it.AIType)
      .text("ai_name", it.AIName)
      .boolean("ok", it.OK)
      .text("status", it.Status)
      .textIfAny("error", it.Error)
      .textIfAny("folder_path", it.FolderPath)
      .close();
}

}  // namespace vintor
