// What the service's answers hold, decoded: the account status and the
// records of the other requests. Texts are as the service sent them (cut
// where they are shown, see kShownChars); missing members read as empty,
// false, 0 or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vintor {

struct Client {
  std::string id, code, name;
  bool operator==(const Client&) const = default;
};
struct DocType {
  std::string code, label;
  bool operator==(const DocType&) const = default;
};
struct Place {
  std::string kind, name;
  bool operator==(const Place&) const = default;
};
struct AIInfo {
  bool available = false, on = false;
  std::int64_t used = 0, limit = 0;
  bool operator==(const AIInfo&) const = default;
};

// The account status as the service gave it.
struct Status {
  std::string business, device;
  std::optional<Place> place;
  AIInfo ai;
  bool years = false;
  std::string people, code_label;
  std::optional<std::vector<Client>> clients;
  std::optional<std::vector<DocType>> types;
  std::string latest;
  std::int64_t undo_days = 0;
  bool operator==(const Status&) const = default;
};

// The answer to a pairing code.
struct Pairing {
  std::string token, business;
  bool operator==(const Pairing&) const = default;
};

// One file that a client sent to the service and that is not filed yet.
struct ReceivedFile {
  std::string id, fileName, clientName;
  std::int64_t size = 0;
  std::int64_t created = 0;  // Unix seconds; kZeroTime when missing or unreadable
  bool operator==(const ReceivedFile&) const = default;
};

// The service's suggestion for one file.
struct Suggestion {
  std::string clientID, type, fy, confidence, note, aiType, aiName;
  bool ai = false;
  bool operator==(const Suggestion&) const = default;
};

// A run the service opened for a move.
struct OpenedRun {
  std::string id, undoUntil;
  bool operator==(const OpenedRun&) const = default;
};

// The answer to an undo: the files the service took back (localPath empty
// for a received file) and those it could not.
struct TakenBack {
  std::string localPath, fileName;
  bool operator==(const TakenBack&) const = default;
};
struct NotTakenBack {
  std::string fileName, error;
  bool operator==(const NotTakenBack&) const = default;
};
struct UndoAnswer {
  std::vector<TakenBack> undone;
  std::optional<std::vector<NotTakenBack>> failed;  // none when the service sent none
  bool operator==(const UndoAnswer&) const = default;
};

// Of the service's run list, what undo asks: each run's id and whether it is
// undone, newest first.
struct RunState {
  std::string id;
  bool undone = false;
  bool operator==(const RunState&) const = default;
};

}  // namespace vintor
