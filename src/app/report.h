// The filing report: one run's files as a CSV text that spreadsheet
// programs open as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace vintor {

// UTF-8 with a byte-order mark (without it spreadsheet programs on Windows
// read the text in the local code page), a header row, then one row per
// file, lines ended by CR LF.
std::string reportCSV(const std::vector<RunFile>& rows);
// One cell: quoted when it holds a comma, a quote or a line break; a text
// that a spreadsheet would take as a formula starts with an apostrophe.
std::string csvCell(std::string_view text);
// The name the save dialog offers: "Filing report <date> <run>.csv", with
// only characters that every file system takes.
std::string reportName(const std::string& runID, std::int64_t created);

}  // namespace vintor
