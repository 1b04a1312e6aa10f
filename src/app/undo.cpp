// Not built yet: these routes answer not-found until they are.
#include "app/app.h"

namespace vintor {

void App::undoRoute(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }
void App::history(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }
Error App::undo(const std::string&, ojson&) { return Error::of("not built"); }

}  // namespace vintor
