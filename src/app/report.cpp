// The filing report of a run: the rows its record keeps, written as CSV to
// where the user chose in the save dialog (the Documents folder when there
// is no dialog), and each row made as the move deals with a file.
#include "app/report.h"

#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "files/files.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/shell.h"

namespace vintor {

namespace {

constexpr const char* kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kHeader[] = {"File name", "Folder",      "Client", "Client code", "Type",
                                        "Fiscal year", "Filed in", "Result", "Error"};

void addRow(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view c : cells) {
    if (!first) out += ',';
    first = false;
    out += csvCell(c);
  }
  out += "\r\n";
}

std::string dateOf(std::int64_t seconds) {
  using namespace std::chrono;
  year_month_day d{floor<days>(sys_seconds{std::chrono::seconds{seconds}})};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

}  // namespace

std::string csvCell(std::string_view text) {
  std::string cell;
  // A leading =, +, - or @ (or a tab or carriage return, which some programs
  // skip before looking) makes a spreadsheet run the cell as a formula; a
  // file name from a client must never do that on the accountant's computer.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string reportCSV(const std::vector<RunFile>& rows) {
  std::string out = kBOM;
  bool first = true;
  for (std::string_view h : kHeader) {
    if (!first) out += ',';
    first = false;
    out += h;
  }
  out += "\r\n";
  for (const RunFile& f : rows) {
    const std::string& type = f.typeLabel.empty() ? f.type : f.typeLabel;
    addRow(out, {f.name, f.receivedID.empty() ? std::string_view(f.folder) : "Received", f.clientName, f.clientCode,
                 type, f.fy, f.folderPath, f.outcome, f.error});
  }
  return out;
}

std::string reportName(const std::string& runID, std::int64_t created) {
  std::string run;
  for (char c : runID) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    run += plain ? c : '-';
  }
  if (run.size() > 40) run.resize(40);
  std::string name = "Filing report " + dateOf(created);
  if (!run.empty()) name += " " + run;
  return name + ".csv";
}

RunFile App::runFileOf(const Item& it, std::string_view outcome) const {
  RunFile f;
  f.name = it.name;
  if (!it.path.empty()) f.folder = platform::parentPath(it.path);
  f.receivedID = it.receivedID;
  f.sha256 = it.sha256;
  f.clientID = it.clientID;
  if (status && status->clients)
    for (const Client& c : *status->clients)
      if (c.id == it.clientID) {
        f.clientCode = c.code;
        f.clientName = c.name;
        break;
      }
  f.type = it.type;
  if (status && status->types)
    for (const DocType& t : *status->types)
      if (t.code == it.type) {
        f.typeLabel = t.label;
        break;
      }
  f.fy = it.fy;
  f.folderPath = it.folderPath;
  f.outcome = outcome;
  f.error = it.error;
  f.key = it.id;
  return f;
}

Refusal App::saveReport(const std::string& runID, SavedReport& out) {
  out = {};
  std::vector<RunFile> rows;
  std::int64_t created = 0;
  {
    // None: a run of another computer (the page says so before it asks), or
    // one of this computer whose record the cleaning took after its undo time.
    std::optional<LocalRun> r = runID.empty() ? std::nullopt : st->findRun(runID);
    if (!r) return {Error::of("This computer keeps no record of this run, so it cannot list its files."), true};
    rows = std::move(r->documents);
    created = r->created;
  }
  if (rows.empty()) return {Error::of("This computer has no list of the files of this run."), false};

  const std::string docs = platform::documentsDir();
  const std::string name = reportName(runID, created);
  // The dialog waits for the user; no lock is held meanwhile.
  platform::SaveChoice choice = platform::pickSaveFile("Save filing report", docs, name, out.path);
  if (choice == platform::SaveChoice::Cancelled) {
    out.cancelled = true;
    return {};
  }
  if (choice == platform::SaveChoice::NoDialog) {
    if (docs.empty()) return {Error::of("There is no Documents folder to save the report in."), false};
    // Never over a file that is there already: the user chose nothing.
    out.path = freeName(platform::joinPath(docs, name));
  }
  if (Error e = platform::writePrivateFile(out.path, reportCSV(rows)); e.failed())
    return {Error::of("The report could not be saved: " + e.msg), false};
  out.dialog = choice == platform::SaveChoice::Chosen;
  return {};
}

}  // namespace vintor
