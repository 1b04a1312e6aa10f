// Not built yet: these routes answer not-found until they are.
#include "app/app.h"

namespace vintor {

void App::file(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }
bool safePreview(std::string_view) { return false; }

}  // namespace vintor
