/*
 * Hands out numbers for shared objects and counts the pixel bytes of images against one limit,
 * refusing an image that would pass it.
 */
#include "bridge/framework/resource_table.h"

#include "bridge/framework/image_resource.h"

namespace hd::window {

// Numbers only count up, so closing an id does not free it for the next resource.
ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  ResourceId id = next_id_++;
  resources_[id] = std::move(resource);
  return id;
}

bool ResourceTable::close(ResourceId id) { return resources_.erase(id) == 1; }

Status ResourceTable::keep_pixels(Image& image) {
  if (!pixels_) pixels_ = std::make_shared<PixelLedger>();
  std::uint64_t bytes = image.rgba.size();
  // Compares with the room left, since adding `bytes` to what is held could wrap.
  if (bytes > kMaxDocumentPixelBytes - pixels_->held) {
    return Error("the page's images would hold more than the " + size_text(kMaxDocumentPixelBytes) +
                 " of pixels the launcher keeps for one page; close one first");
  }
  image.charge = PixelCharge(pixels_, bytes);
  return ok_status();
}

std::uint64_t ResourceTable::pixel_bytes_held() const { return pixels_ ? pixels_->held : 0; }

std::string bad_resource_id(ResourceId id) {
  return "The resource id " + std::to_string(id) + " is invalid.";
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1ull << 20;
  if (bytes < kMiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  // One decimal, rounded up: a size past a bound never reads as the bound itself.
  std::uint64_t tenths = bytes / kMiB * 10 + (bytes % kMiB * 10 + kMiB - 1) / kMiB;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

}  // namespace hd::window
