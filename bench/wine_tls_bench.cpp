// The scan's service requests over WinHTTP behind TLS, under Wine: N
// suggestion requests (a document's first bytes each, as a scan sends them)
// on the process's one session with kept connections, then the same N each
// asking the server to close the connection after it ("Connection: close"),
// so that every request pays for a fresh TCP and TLS connection, as when
// the transport kept none. Both in one run against one simulator, so the
// saving shows beside its baseline.
//
// Usage: wine_tls_bench.exe HTTPS_URL TOKEN [N]
// bench/wine.sh puts the TLS front's throwaway authority among the system's
// certificates for the run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/api.h"

namespace {

using Clock = std::chrono::steady_clock;

// One scan's requests; milliseconds per request, or -1 when one failed.
double scan(vintor::API& api, int n, bool fresh) {
  const std::string bytes = "%PDF-1.4\n" + std::string(2048, 'x');
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    vintor::Headers h{{"Content-Type", "application/pdf"},
                      {"X-File-Name", "ANK%20invoice%20" + std::to_string(i) + ".pdf"}};
    if (fresh) h["Connection"] = "close";
    vintor::MemorySource body(bytes);
    vintor::json out;
    if (vintor::Error e = api.call("POST", "/api/organizer/suggest", &body, -1, &h, &out); e.failed()) {
      std::fprintf(stderr, "request %d: %s\n", i, e.msg.c_str());
      return -1;
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wine_tls_bench HTTPS_URL TOKEN [N]\n");
    return 2;
  }
  const std::string url = argv[1], token = argv[2];
  const int n = argc > 3 ? std::atoi(argv[3]) : 2000;
  vintor::API api(url, token, vintor::makeTransport(30000));
  const double kept = scan(api, n, false);
  const double fresh = scan(api, n, true);
  if (kept < 0 || fresh < 0) return 1;
  std::printf("%d requests over TLS: kept connection %.2f ms per request, fresh connection (baseline) %.2f ms "
              "per request; %.1f s saved per %d files\n",
              n, kept, fresh, (fresh - kept) * n / 1000.0, n);
  return 0;
}
