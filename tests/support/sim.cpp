// Starts build/pellaro-sim as a child process on a free port with folders of
// its own, and talks to its admin routes.
#include "support/sim.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/child.h"
#include "support/client.h"
#include "support/wait.h"

namespace vintor::test {

namespace {

namespace fs = std::filesystem;

std::string makeTempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path dir = fs::temp_directory_path() / ("vintor-sim-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir.string();
  }
  throw std::runtime_error("cannot make a temporary folder for the simulator");
}

constexpr std::chrono::milliseconds kStopGrace{2000};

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

  std::vector<std::string> args = {VINTOR_SIM_BIN, "--port", "0", "--host", "127.0.0.1", "--fixture", fixturePath,
                                   "--place", place_, "--bin", bin_, "--stdin-lifeline"};
  // The output pipe is kept open for the child's life, so its later lines
  // never meet a closed pipe.
  if (Error e = Child::start({.args = args, .in = Stream::pipe, .out = Stream::pipe}, child_); e.failed()) {
    fs::remove_all(dir_);
    throw std::runtime_error(std::string("cannot start ") + VINTOR_SIM_BIN + ": " + e.msg);
  }
  try {
    std::string line;
    if (Error e = child_->readLine(std::chrono::seconds(10), line); e.failed())
      throw std::runtime_error("pellaro-sim " + e.msg + "; its output: " + line);
    auto colon = line.rfind(':');
    if (line.find("listening on http://") == std::string::npos || colon == std::string::npos)
      throw std::runtime_error("pellaro-sim said: " + line);
    port_ = std::uint16_t(std::stoi(line.substr(colon + 1)));
  } catch (...) {
    child_->stop(kStopGrace);
    child_.reset();
    fs::remove_all(dir_);
    throw;
  }
}

Sim::~Sim() {
  child_->stop(kStopGrace);
  child_.reset();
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

namespace {

bool anyPathStarts(const nlohmann::json& list, const std::string& prefix) {
  for (const auto& r : list)
    if (r.value("path", "").rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

bool Sim::waitHeld(const std::string& prefix) {
  return waitUntil([&] { return anyPathStarts(held(), prefix); });
}

bool Sim::waitForRequest(const std::string& prefix) {
  return waitUntil([&] { return anyPathStarts(requests(), prefix); });
}

std::string Sim::addToken(const std::string& token) {
  admin("POST", "/_sim/token", {{"token", token}});
  return token;
}

}  // namespace vintor::test
