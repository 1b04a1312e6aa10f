// The routes behind the access key, one handler each (named after the route,
// ending in Route): it decodes the request, calls one operation of the App
// and writes its answer. Shared by web's files only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/json.h"
#include "http/server.h"

namespace vintor::web {

// How much of a request body the routes read: the move route and the change
// of many items take the longest lists of ids, every other route a small object.
inline constexpr std::size_t kBodyLimit = 65536;
inline constexpr std::size_t kMoveBodyLimit = 1048576;

inline constexpr std::string_view kNotFound = "404 page not found";

void writeJSON(http::Exchange& ex, const ojson& v);
void writeErr(http::Exchange& ex, const std::string& msg, int status);
// The request body decoded as one JSON value; an empty object when it does not decode.
json readJSON(http::Exchange& ex, std::size_t limit);
// Host and Origin name this program's own address.
bool okHost(const http::Exchange& ex);
// A media type the browser may show in the preview pane as it is.
bool safePreview(std::string_view mediaType);

using Route = void (*)(App&, http::Exchange&);
// The route for the exact path and method; null when there is none.
Route findRoute(std::string_view path, std::string_view method);

void stateRoute(App& app, http::Exchange& ex);
void viewRoute(App& app, http::Exchange& ex);
void cancelRoute(App& app, http::Exchange& ex);
void quitRoute(App& app, http::Exchange& ex);
void pairRoute(App& app, http::Exchange& ex);
void unpairRoute(App& app, http::Exchange& ex);
void refreshRoute(App& app, http::Exchange& ex);
void pickRoute(App& app, http::Exchange& ex);
void dirsRoute(App& app, http::Exchange& ex);
void openFolderRoute(App& app, http::Exchange& ex);
void scanRoute(App& app, http::Exchange& ex);
void receivedCountRoute(App& app, http::Exchange& ex);
void itemRoute(App& app, http::Exchange& ex);
void itemsRoute(App& app, http::Exchange& ex);
void choicesRoute(App& app, http::Exchange& ex);
void forgetChoiceRoute(App& app, http::Exchange& ex);
void moveRoute(App& app, http::Exchange& ex);
void undoRoute(App& app, http::Exchange& ex);
void historyRoute(App& app, http::Exchange& ex);
void reportRoute(App& app, http::Exchange& ex);
void fileRoute(App& app, http::Exchange& ex);

}  // namespace vintor::web
