// Starts build/pellaro-sim as a child process on a free port with folders of
// its own, and talks to its admin routes.
#include "support/sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/client.h"

extern char** environ;

namespace vintor::test {

namespace {

namespace fs = std::filesystem;

std::string makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vintor-sim-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder for the simulator");
  return buf.data();
}

// The first line the child writes, within the time limit.
std::string readFirstLine(int fd, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("pellaro-sim did not say where it listens within 10 s");
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char ch;
    ssize_t n = read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("pellaro-sim ended before it listened; first output: " + line);
    if (ch == '\n') return line;
    line += ch;
  }
}

void stopChild(long pid) {
  if (pid <= 0) return;
  kill(pid_t(pid), SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_t(pid), nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_t(pid), SIGKILL);
  waitpid(pid_t(pid), nullptr, 0);
}

}  // namespace

Sim::Sim(const std::string& fixture) {
  dir_ = makeTempDir();
  place_ = (fs::path(dir_) / "place").string();
  bin_ = (fs::path(dir_) / "bin").string();
  fs::create_directories(place_);
  fs::create_directories(bin_);
  std::string fixturePath;
  if (fixture.empty()) {
    fixturePath = std::string(VINTOR_SOURCE_DIR) + "/tools/pellaro-sim/fixtures/sample.json";
    received_ = std::string(VINTOR_SOURCE_DIR) + "/tools/pellaro-sim/fixtures";
  } else {
    fixturePath = (fs::path(dir_) / "fixture.json").string();
    std::ofstream(fixturePath, std::ios::binary) << fixture;
    received_ = dir_;
  }

  // The child's standard output tells its port; its standard input is a
  // lifeline whose other end only this process holds, so the child ends
  // with this process even when a test dies without running destructors.
  int fds[2], life[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(life, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = {VINTOR_SIM_BIN, "--port", "0", "--host", "127.0.0.1", "--fixture", fixturePath,
                                   "--place", place_, "--bin", bin_, "--stdin-lifeline"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, life[0], 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, VINTOR_SIM_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  close(life[0]);
  lifeline_ = life[1];
  if (rc != 0) {
    close(fds[0]);
    close(lifeline_);
    fs::remove_all(dir_);
    throw std::runtime_error(std::string("cannot start ") + VINTOR_SIM_BIN);
  }
  pid_ = pid;
  out_ = fds[0];  // kept open for the child's life, so its later lines never meet a closed pipe
  try {
    std::string line = readFirstLine(out_, 10000);
    auto colon = line.rfind(':');
    if (line.find("listening on http://") == std::string::npos || colon == std::string::npos)
      throw std::runtime_error("pellaro-sim said: " + line);
    port_ = std::uint16_t(std::stoi(line.substr(colon + 1)));
  } catch (...) {
    stopChild(pid_);
    close(out_);
    close(lifeline_);
    fs::remove_all(dir_);
    throw;
  }
}

Sim::~Sim() {
  stopChild(pid_);
  if (out_ >= 0) close(out_);
  if (lifeline_ >= 0) close(lifeline_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Sim::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json Sim::admin(const std::string& method, const std::string& path, const nlohmann::json& body) {
  HeaderList h = {{"Host", "127.0.0.1:" + std::to_string(port_)}};
  std::string text;
  if (!body.is_null()) {
    text = body.dump();
    h.emplace_back("Content-Type", "application/json");
  }
  Reply r = request(port_, method, path, h, text);
  if (r.status != 200)
    throw std::runtime_error("pellaro-sim " + method + " " + path + " answered " + std::to_string(r.status) +
                             ": " + r.body);
  return r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
}

std::string Sim::addToken(const std::string& token) {
  admin("POST", "/_sim/token", {{"token", token}});
  return token;
}

}  // namespace vintor::test
