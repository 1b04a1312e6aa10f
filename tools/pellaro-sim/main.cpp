// pellaro-sim: a stand-in for the Pellaro service on a loopback port, for
// tests and for trying the organizer out on one machine.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "simulator.h"

namespace {

using vintor::sim::Options;

constexpr const char* kHelp =
    "Usage: pellaro-sim [options]\n"
    "A stand-in for the Pellaro service, for tests and demos.\n"
    "\n"
    "  --port N        port to listen on; 0 takes any free port (default 47390)\n"
    "  --host ADDR     address to listen on (default 127.0.0.1)\n"
    "  --fixture FILE  JSON account to start from (default: an empty account)\n"
    "  --place DIR     where filed files are written (default ./pellaro-place)\n"
    "  --bin DIR       where undone files go (default: the place folder's name + \"-bin\")\n"
    "  --verbose       one line per request on standard error\n"
    "  --stdin-lifeline  end when standard input closes (a test that starts the\n"
    "                  simulator keeps the other end, so a crashed test leaves none behind)\n"
    "  --help          this text\n";

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "pellaro-sim: " << why << "\n\n" << kHelp;
  std::exit(2);
}

// "--name value" or "--name=value".
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    auto next = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (arg == "--port") {
      std::string v = next();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) usage("--port takes a number from 0 to 65535");
      o.port = std::uint16_t(p);
    } else if (arg == "--host") {
      o.host = next();
    } else if (arg == "--fixture") {
      o.fixture = next();
    } else if (arg == "--place") {
      o.place = next();
    } else if (arg == "--bin") {
      o.bin = next();
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--stdin-lifeline") {
      o.lifeline = true;
    } else {
      usage("unknown option " + arg);
    }
  }
  if (o.bin.empty()) o.bin = o.place + "-bin";
  return o;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a reader of our output that went away is no reason to die
#endif
  namespace fs = std::filesystem;
  using namespace vintor;
  Options opt = parse(argc, argv);
  sim::State st;
  try {
    sim::loadFixture(st, opt.fixture);
    st.place = fs::absolute(opt.place);
    st.bin = fs::absolute(opt.bin);
    fs::create_directories(st.place);
    fs::create_directories(st.bin);
  } catch (const std::exception& e) {
    std::cerr << "pellaro-sim: " << e.what() << "\n";
    return 1;
  }
  st.verbose = opt.verbose;

  if (opt.lifeline)
    std::thread([] {
      while (std::cin.get() != std::char_traits<char>::eof()) {
      }
      std::_Exit(0);
    }).detach();

  auto opened = http::Listener::open(opt.host, opt.port);
  if (opened.failed()) {
    std::cerr << "pellaro-sim: cannot listen on " << opt.host << ":" << opt.port << ": " << opened.error().msg << "\n";
    return 1;
  }
  auto& listener = opened.value();
  std::cout << "pellaro-sim listening on http://" << opt.host << ":" << listener->port() << "\n";
  for (const auto& code : st.pairingCodes) std::cout << "pairing code: " << code << "\n";
  std::cout << std::flush;

  vintor::Error err = listener->serve([&st](http::Exchange& ex) {
    const std::string& path = ex.path();
    bool admin = path.rfind("/_sim/", 0) == 0;
    sim::Call c(ex, st, !admin && path.rfind("/api/", 0) == 0);
    if (admin)
      sim::serveAdmin(c);
    else
      sim::serveService(c);
  }, [] {
    http::Options o;
    // Clients that send a request's head and body apart (Wine's WinHTTP)
    // must not wait for a delayed acknowledgement between them.
    o.quickAck = true;
    return o;
  }());
  if (err.failed()) {
    std::cerr << "pellaro-sim: " << err.msg << "\n";
    return 1;
  }
  return 0;
}
