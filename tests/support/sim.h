// Runs the service simulator (build/pellaro-sim) as a real child process on a
// free loopback port, and steers it through its /_sim/ admin routes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vintor::test {

class Child;

class Sim {
 public:
  // fixture: JSON text of a fixture (written to a temporary file), or "" for
  // the sample fixture tools/pellaro-sim/fixtures/sample.json.
  explicit Sim(const std::string& fixture = "");
  ~Sim();  // stops the child and removes its folders
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;           // "http://127.0.0.1:PORT"
  const std::string& placeDir() const { return place_; }  // where filed files land
  const std::string& binDir() const { return bin_; }      // where undone files go
  const std::string& receivedDir() const { return received_; }  // bytes of received files

  // Admin routes (see tools/pellaro-sim/README.md).
  nlohmann::json admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr);
  void fault(const nlohmann::json& f) { admin("POST", "/_sim/fault", f); }
  void clearFaults() { admin("POST", "/_sim/faults/clear"); }
  nlohmann::json requests() { return admin("GET", "/_sim/requests")["requests"]; }
  void clearRequests() { admin("POST", "/_sim/requests/clear"); }
  nlohmann::json state() { return admin("GET", "/_sim/state"); }
  // Answers kept back by a fault with after "hold": [{method, path}], oldest first.
  nlohmann::json held() { return admin("GET", "/_sim/held")["held"]; }
  // Lets go of the held answers to requests of `path`, or of every one.
  void release(const std::string& path = "") { admin("POST", "/_sim/release", {{"path", path}}); }
  // Wait, within a generous deadline, until an answer to a request whose path
  // starts with `prefix` is held / until the log has such a request; false
  // when the deadline passed first.
  bool waitHeld(const std::string& prefix);
  bool waitForRequest(const std::string& prefix);
  // A token accepted as if pairing had given it.
  std::string addToken(const std::string& token = "test-token");

 private:
  std::uint16_t port_ = 0;
  // Its standard output tells its port; its standard input is a lifeline
  // whose other end only this process holds, so the child ends with this
  // process even when a test dies without running destructors.
  std::unique_ptr<Child> child_;
  std::string dir_, place_, bin_, received_;
};

}  // namespace vintor::test
