// Objects the page holds by number (a resource id): images and menu items it made. The
// numbers belong to the document that made them, so a new document starts with an empty
// table. On the bridge's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace hd::window {

using ResourceId = std::uint32_t;

struct Resource {
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  // Null when the id is unknown or names a resource of another type.
  template <class T>
  std::shared_ptr<T> get(ResourceId id) const {
    auto found = resources_.find(id);
    return found != resources_.end() ? std::dynamic_pointer_cast<T>(found->second) : nullptr;
  }
  // False when the id is unknown.
  bool close(ResourceId id);
  void clear() { resources_.clear(); }

 private:
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
  ResourceId next_id_ = 1;
};

// The framework's text for an unknown or mistyped id.
std::string bad_resource_id(ResourceId id);

}  // namespace hd::window
