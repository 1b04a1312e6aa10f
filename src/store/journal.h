// The record of the move that is running, kept in the application folder as
// it grows ("runs.journal"): one line when the run is opened, one before each
// file goes into its backup folder, so that a run cut short by a crash is
// still on record at the next start, with every backup it made. Lines are
// only ever appended, one write each, so the file is never rewritten per file
// and a cut can at most lose the last, partly written, line. The end of the
// run, or the next start, folds it into the saved records and removes it.
// Each entry begins on a line of its own, so that a line cut short (a full
// disk) never runs into the next one; a line that does not decode is left
// out alone. The lines that name backup copies are on the disk itself
// before the renames they announce.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace vintor {

class Journal {
 public:
  explicit Journal(const std::string& appDir);
  const std::string& path() const { return path_; }

  // A new run: its record as opened, the files left unticked and the ticked
  // ones it is to try. A ticked file it never tries counts as skipped.
  Error opened(const LocalRun& r, std::int64_t skipped, std::int64_t ticked = 0);
  // Before a file's filing is sent: its row as it goes, outcome "unsure",
  // which is what it stays when the program ends before the answer.
  Error sending(const RunFile& row);
  // One file filed at the service (whatever becomes of the local file), its
  // row as filed.
  Error filed(const RunFile& row);
  // Before the renames: each file goes to its copy. One write and one sync
  // for them all, so a batch of files costs one wait for the disk.
  Error settingAside(const std::vector<std::pair<std::string, std::string>>& fromCopy);
  // The rename did not happen after all: the file is in its folder.
  Error notSetAside(const std::string& from);
  // Filed and left in its folder.
  Error stayed(const std::string& from);
  // One file failed, its row as it failed.
  Error failed(const RunFile& row);
  // A caller that goes on without a line logs it with these words: the run
  // goes on, and only what a crash would leave on record is less.
  static constexpr std::string_view kNotWritten = "runs.journal could not be written";
  void remove();
  // Given how saving the records went: once they hold the run, the journal
  // has done its part and goes. A failed save keeps it, and is logged.
  void removeOnceSaved(const Error& saved);
  // Saves the records; once they hold the run, the journal has done its
  // part and goes. A failed save keeps it, and is logged.
  void removeOnceSaved(Store& st);

 private:
  Error line(const ojson& entry, bool toDisk = false);
  std::string path_;
};

// Folds a journal left behind into the records, under the Store lock: a run
// not yet in them is added, marked unfinished; one already there gains what
// the journal adds. Entries whose backup copy is not
// on disk (the crash came before the rename) are left out. Saves the records
// and removes the journal when anything was folded; a failed save keeps it.
void foldJournal(Store& st);

}  // namespace vintor
