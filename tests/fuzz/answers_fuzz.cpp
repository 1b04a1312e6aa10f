// Every decoder of the service's answers, through the routes and jobs that
// use them: pairing, the status refresh, the received list and its count,
// the suggestions of a scan, the move's run, upload and folder answers, and
// the undo. The input is the script of the service's answers; whatever it
// holds, the program answers with JSON of a sane size and the snapshot
// stays readable.
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/app_fixture.h"

namespace {

using vintor::fuzz::AppFixture;
using vintor::fuzz::Scripted;

std::vector<Scripted> script(FuzzedDataProvider& in) {
  static const int kStatuses[] = {200, 200, 200, 201, 204, 400, 401, 404, 409, 500, 502};
  std::vector<Scripted> out;
  while (in.remaining_bytes() > 0 && out.size() < 16) {
    Scripted s;
    std::uint8_t kind = in.ConsumeIntegral<std::uint8_t>();
    s.unreachable = kind == 255;
    s.status = kStatuses[kind % std::size(kStatuses)];
    s.body = in.ConsumeRandomLengthString(4096);
    out.push_back(std::move(s));
  }
  return out;
}

std::string idsBody(const std::vector<std::string>& ids) {
  vintor::ojson list = vintor::ojson::array();
  for (const auto& id : ids) list.push_back(id);
  return vintor::dumpCompact(vintor::ojson{{"ids", list}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  int scenario = in.ConsumeIntegralInRange<int>(0, 5);
  AppFixture f(script(in), scenario != 0);
  switch (scenario) {
    case 0:
      f.call("POST", "/api/pair", R"({"code":"482913"})");
      break;
    case 1:
      f.call("POST", "/api/refresh");
      break;
    case 2:
      f.call("GET", "/api/received-count");
      break;
    case 3:
      f.call("POST", "/api/scan", R"({"received":true})");
      break;
    case 4:
    case 5: {
      // A scan of the folder, a customer for every file, then the move; the
      // last scenario undoes the run as well.
      std::string folder = vintor::dumpCompact(vintor::ojson(f.docs.string()));
      f.call("POST", "/api/scan", R"({"folder":)" + folder + "}");
      f.app->waitIdle();
      auto ids = f.ids();
      for (const auto& id : ids)
        f.call("POST", "/api/item", vintor::dumpCompact(vintor::ojson{{"id", id}, {"client_id", "c1"}, {"ok", true}}));
      f.call("POST", "/api/move", idsBody(ids));
      f.app->waitIdle();
      if (scenario == 5) {
        std::string run;
        {
          std::lock_guard l(f.app->mu);
          if (f.app->last) run = f.app->last->run_id;
        }
        f.call("POST", "/api/undo", vintor::dumpCompact(vintor::ojson{{"run_id", run}}));
      }
      break;
    }
  }
  f.checkState();
  return 0;
}
