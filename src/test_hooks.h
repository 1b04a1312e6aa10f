// Test hooks, built only into the test build of the program
// ("vintor-organizer-hooks"): the program that users get has none, so
// nothing in a user's environment can end a move half way or move the
// program's clock.
//
// The environment setting VINTOR_ORGANIZER_TEST_KILL_AT "step:n" ends the
// process at once, with nothing flushed or unwound, as a kill would, the
// n-th time the program reaches that step. It lets a test stop a move or an
// undo at each of its steps instead of at moments that depend on timing.
// VINTOR_ORGANIZER_TEST_LOG_STEPS writes each step reached to the log, so a
// test can wait for a step that leaves nothing else to see, as a cleaning
// that keeps every backup.
// VINTOR_ORGANIZER_TEST_CLOCK_OFFSET_S moves the program's clock by that many
// seconds, so that a test can see what it does once a period has passed.
#pragma once

#include "app/app.h"

namespace vintor {

// Fills the App's kill points and clock from those settings.
void addTestHooks(Deps& deps);

}  // namespace vintor
