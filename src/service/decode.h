// Reading the service's answers into their records. Each decoder takes the
// answer as read (null for an empty body, which leaves the record as made)
// and fails with kUnreadable when the answer does not have its request's
// shape: a value of the wrong type for its member makes the whole answer
// fail, never one member quietly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "service/records.h"

namespace vintor {

Error decodeStatus(const json& answer, Status& out);
Error decodePairing(const json& answer, Pairing& out);
Error decodeSuggestion(const json& answer, Suggestion& out);
// The received list; a list of the wrong shape fails, never reads as "no files".
Error decodeReceived(const json& answer, std::vector<ReceivedFile>& out);
// How many files the received list holds, whatever each one is.
Error decodeReceivedCount(const json& answer, std::size_t& out);
Error decodeOpenedRun(const json& answer, OpenedRun& out);
// The `folder_path` a filing answers.
Error decodeFiled(const json& answer, std::string& folderPath);
Error decodeUndo(const json& answer, UndoAnswer& out);
// The runs of the run list that carry a text id, in the list's order; a run
// without one tells nothing and is passed over. Fails when `runs` is not a list.
Error decodeRunStates(const json& answer, std::vector<RunState>& out);

}  // namespace vintor
