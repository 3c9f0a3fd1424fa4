/*
 * Hands out ids counting up from 1; neither closing nor clearing rewinds the counter, so a stale
 * id does not soon name another object.
 */
#include "framework/resource_table.h"

namespace hd::window {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  ResourceId id = next_id_++;
  resources_[id] = std::move(resource);
  return id;
}

// A shared pointer taken earlier with get keeps the object alive after this.
bool ResourceTable::close(ResourceId id) { return resources_.erase(id) == 1; }

std::string bad_resource_id(ResourceId id) {
  return "The resource id " + std::to_string(id) + " is invalid.";
}

}  // namespace hd::window
