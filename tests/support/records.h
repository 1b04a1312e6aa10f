// Run records put into a Store as a test needs them. Header-only.
#pragma once

#include <vector>

#include "store/store.h"
#include "support/saved_runs.h"

namespace vintor::test {

// Replaces every record, each under a serial of its own as a load gives it.
inline void setRuns(Store& st, std::vector<LocalRun> runs) {
  st.editRuns([&](Store::Records& records) {
    records.clear();
    for (LocalRun& r : runs) records.add(std::move(r));
  });
}

}  // namespace vintor::test
