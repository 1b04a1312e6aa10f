// Not built yet: these routes answer not-found until they are.
#include "app/app.h"

namespace vintor {

void App::moveRoute(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }
Error App::startMove(const std::vector<std::string>&) { return Error::of("not built"); }
void App::move(std::vector<std::shared_ptr<Item>>, std::int64_t) {}
void App::fail(Item&, Result&, const std::string&) {}

}  // namespace vintor
