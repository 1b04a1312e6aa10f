// Not built yet: these routes answer not-found until they are.
#include "app/app.h"

namespace vintor {

void App::edit(http::Exchange& ex) { http::plainError(ex, 404, "404 page not found"); }

}  // namespace vintor
