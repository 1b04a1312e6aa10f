// nginx as a peer of our server in the benchmarks: one single-threaded
// process (no master, so its CPU time is that of one process) serving a
// folder with sendfile on a free loopback port, with its files and logs in
// a temporary folder of its own.
#pragma once

#ifndef BOOST_PROCESS_USE_STD_FS
#define BOOST_PROCESS_USE_STD_FS
#endif
#include <boost/process.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "http/server.h"
#include "support/client.h"
#include "support/tempdir.h"

namespace vintor::bench {

class Nginx {
 public:
  // Serves `root`; check ok() before use. `probe` is a file under root that
  // answers once nginx is up.
  Nginx(const std::string& root, const std::string& probe) {
    if (auto free = http::Listener::open("127.0.0.1", 0); free.ok()) port_ = free.value()->port();
    if (!port_) return;
    {
      std::ofstream conf(dir_ / "nginx.conf");
      conf << "daemon off; master_process off; worker_processes 1; pid " << (dir_ / "nginx.pid") << ";\n"
           << "error_log " << (dir_ / "error.log") << ";\n"
           << "events { worker_connections 1024; }\n"
           << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000000;\n"
           << "  default_type application/json;\n"
           << "  client_body_temp_path " << (dir_ / "t1") << "; proxy_temp_path " << (dir_ / "t2") << ";\n"
           << "  fastcgi_temp_path " << (dir_ / "t3") << "; uwsgi_temp_path " << (dir_ / "t4") << ";\n"
           << "  scgi_temp_path " << (dir_ / "t5") << ";\n"
           << "  server { listen 127.0.0.1:" << port_ << "; root " << root << ";\n"
           << "    location / { add_header Cache-Control no-store; } } }\n";
    }
    namespace bp = boost::process;
    child_ = bp::child(bp::search_path("nginx"), "-p", dir_.str(), "-e", dir_ / "error.log", "-c",
                       dir_ / "nginx.conf");
    for (int i = 0; i < 200; ++i) {
      if (test::request(port_, "HEAD", probe, {}, {}, 1000).status == 200) {
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));  // nginx starting; it signals nothing
    }
  }
  ~Nginx() {
    if (child_.valid()) child_.terminate();
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  int pid() const { return child_.id(); }

 private:
  test::TempDir dir_;
  std::uint16_t port_ = 0;
  boost::process::child child_;
  bool ok_ = false;
};

}  // namespace vintor::bench
