// The typed client of the Pellaro service: one function per request of the
// organizer's interface, each sending what that request sends and giving
// back its decoded record or the failure, worded for the user. The only
// place that knows the service's paths, headers and answer shapes; API
// underneath knows how to send and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/api.h"
#include "service/records.h"
#include "service/service_error.h"

namespace vintor {

// What a suggestion is asked for: the file's name and media type, with its
// bytes unless only the name goes.
struct SuggestRequest {
  std::string_view name, mediaType;
  std::string_view bytes;  // kept by the caller until suggest returns
  bool nameOnly = false;
};

// One file to file into a run: where it goes (client, type, year) and which
// file it is, a received one by its id or a local one by its path.
struct Filing {
  std::string clientID, type, fy, name;
  std::string receivedID;  // a received file; else
  std::string localPath;   // a local file
  std::string mediaType;
  // Tells this file from the run's others: with the run id, the filing's
  // Idempotency-Key.
  std::string key;
};

class Pellaro {
 public:
  explicit Pellaro(API api) : api_(std::move(api)) {}
  // The token the requests carry; "" when not paired.
  const std::string& token() const { return api_.token; }

  ServiceError pair(std::string_view code, std::string_view deviceName, Pairing& out);
  ServiceError status(Status& out);

  ServiceError received(std::vector<ReceivedFile>& out);
  ServiceError receivedCount(std::size_t& out);
  // The bytes of one received file, the answer open for streaming; a
  // failure unless the service answered with status 200.
  Outcome<std::unique_ptr<Response>, ServiceError> receivedFile(std::string_view id);
  ServiceError suggest(const SuggestRequest& req, Suggestion& out);

  // `key`: the opening's Idempotency-Key; none is sent when it is empty.
  ServiceError openRun(std::string_view folder, std::string_view key, OpenedRun& out);
  // A received file goes with an empty body (`body` null); a local one with
  // its bytes, exactly `length` of them.
  ServiceError fileIntoRun(std::string_view runID, const Filing& f, ByteSource* body, std::int64_t length,
                           std::string& folderPath);
  ServiceError finishRun(std::string_view runID, std::int64_t failed, std::int64_t skipped);
  ServiceError undoRun(std::string_view runID, UndoAnswer& out);

  // The run list's text as it came, for the page; fails unless it is JSON.
  ServiceError runList(std::string& text);
  // The run list read for which runs are undone.
  ServiceError runStates(std::vector<RunState>& out);

 private:
  API api_;
};

// The query of a filing: members in ascending order of their names, every
// one written even when empty, form-encoded.
std::string filingQuery(const Filing& f);

}  // namespace vintor
