// Child processes for tests, benchmarks and the simulator's launcher: started
// from an argument vector (never through a shell), waited on with a deadline,
// asked to end or killed, and their exit status. As in src/platform, what can
// fail returns an Error, empty on success, and values come back through
// out-parameters; ending a child cannot fail and reports nothing.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vintor::test {

// Where one of a child's standard streams goes.
enum class Stream {
  inherit,  // this process's own
  null,     // the null device
  pipe,     // input and output only: a pipe to this process. The child's
            // output is read with readLine/readAll; its input is held open by
            // this process alone, for the child's life
};

struct ChildSpec {
  std::vector<std::string> args{};  // args[0]: a path, or a bare name looked up on PATH
  std::optional<std::vector<std::string>> env{};  // "NAME=value" each; none: this process's own
  Stream in = Stream::inherit;
  Stream out = Stream::inherit;
  Stream err = Stream::inherit;
};

// The id of this process.
long ownProcessId();

class Child {
 public:
  // Starts the program; `child` holds it on success and is left empty on failure.
  static Error start(const ChildSpec& spec, std::unique_ptr<Child>& child);
  ~Child();  // kills a child still running, waits for it and closes the pipes
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The process id.
  long id() const;
  // Whether it still runs; once it has ended, its status is kept for wait.
  bool running();
  // Waits for it to end, up to `limit` when one is given. `status` is the code
  // it exited with, or 128 + the number of the signal that ended it. Fails when
  // it still runs at the deadline.
  Error wait(std::optional<std::chrono::milliseconds> limit, int& status);
  Error wait(int& status) { return wait(std::nullopt, status); }
  // Asks it to end (SIGTERM), waits up to `grace`, then kills it. It has
  // ended when this returns.
  void stop(std::chrono::milliseconds grace);
  // Ends it at once (SIGKILL) and waits for it.
  void kill();
  // Asks it to end (SIGTERM) and leaves it to end by itself.
  void askToEnd();

  // With out = Stream::pipe: the next line of its output, without the line
  // end. Fails when the output ends or the time runs out first; `line` then
  // holds what came.
  Error readLine(std::chrono::milliseconds limit, std::string& line);
  // With out = Stream::pipe: all of its output, until it closes it.
  Error readAll(std::string& out);

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vintor::test
