// What the user chose for files like these before ("choices.json" in the
// application folder): per paired account, by the name's pattern, the
// sender of a received file, or the folder, the client and document type
// that such files were filed with, how often and when last. Kept on this
// computer alone and never sent anywhere; bounded, the least recently used
// forgotten first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace vintor {

struct Remembered {
  std::string by;   // "name", "sender" or "folder"
  std::string key;  // the name's pattern, the sender, the folder
  std::string clientID, type;
  std::string example;  // a file's name as the user saw it, for saying why
  std::int64_t times = 0, last = 0;  // files filed so; Unix seconds
  std::int64_t against = 0;          // corrections away from it in a row
  // Times a file of this key was filed another way: a key shared by many
  // clients' files ("scan") must show a longer run before it is used.
  std::int64_t contradicted = 0;
};

class ChoiceStore {
 public:
  // More than this many per account: the least recently used go.
  static constexpr std::size_t kMost = 3000;
  static constexpr std::string_view kNotSaved = "choices.json could not be saved";

  // Reads the file, leniently: what cannot be read of it is left out, and
  // a file that was not read whole is kept beside as "choices.json.unreadable"
  // at the next save.
  explicit ChoiceStore(std::string dir);
  std::vector<Remembered> of(const std::string& account) const;
  // Runs the change on the account's list under the store's own lock (the
  // App lock may be held; nothing here takes it) and saves when it gives true.
  Error change(const std::string& account, const std::function<bool(std::vector<Remembered>&)>& fn);

 private:
  Error saveLocked();
  mutable std::mutex mu_;
  const std::string path_;
  std::map<std::string, std::vector<Remembered>> accounts_;
  bool unreadable_ = false;
};

}  // namespace vintor
