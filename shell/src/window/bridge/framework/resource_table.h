// Objects the page holds by number (a resource id): images and menu items it made. The
// numbers belong to the document that made them, so a new document starts with an empty
// table. On the bridge's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "errors/result.h"

namespace hd::window {

using ResourceId = std::uint32_t;

struct Image;
struct PixelLedger;

// The pixel bytes one document's images may hold between them: four images of the largest
// size a file may decode to (64 MiB each), where the page's icons need a few KiB.
inline constexpr std::uint64_t kMaxDocumentPixelBytes = 256ull << 20;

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
  // What a new document's ids held goes, images and all; an image the old one still
  // shows somewhere gives its pixels back when it goes too.
  void clear() { resources_.clear(); }

  // Charges the image's pixels to the document, whatever holds the image from now on;
  // refused when they would take the document's images past `kMaxDocumentPixelBytes`.
  Status keep_pixels(Image& image);
  std::uint64_t pixel_bytes_held() const;

 private:
  std::shared_ptr<PixelLedger> pixels_;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
  ResourceId next_id_ = 1;
};

// The framework's text for an unknown or mistyped id.
std::string bad_resource_id(ResourceId id);

// A size in the refusals, as a player reads it: "256 MiB", else "1.5 MiB", "300 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace hd::window
