// The preview's lookups: the item the page names, and a received file's
// bytes at the service.
#include <memory>
#include <mutex>

#include "app/app.h"
#include "service/encode.h"

namespace vintor {

std::shared_ptr<Item> App::findItem(const std::string& id) {
  std::shared_ptr<Item> found;
  std::lock_guard<AppMutex> l(mu);
  for (const auto& i : items)
    if (i->id == id) found = i;  // the last one with that id
  return found;
}

std::unique_ptr<Response> App::openReceived(const Item& it) {
  // Only identity fields are read: they never change.
  if (!usablePathID(it.receivedID)) return nullptr;  // would fetch another path of the service
  // Why not is of no use here: the page shows no preview either way.
  auto got = api().receivedFile(it.receivedID);
  if (got.failed()) return nullptr;
  return std::move(got.value());
}

}  // namespace vintor
