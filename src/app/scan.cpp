// Not built yet: these routes answer not-found until they are.
#include "app/app.h"

namespace vintor {

void App::scanRoute(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }
void App::receivedCount(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }
Error App::startScan(const std::string&, bool) { return Error::of("not built"); }
void App::scan(std::vector<std::shared_ptr<Item>>) {}

}  // namespace vintor
