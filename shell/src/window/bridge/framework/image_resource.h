// The images the page holds by resource id, and the framework's ways of naming an image
// in an argument. Pixels are RGBA, four bytes each, row by row from the top; nothing
// checks that a page's own pixels fill its size until the image is used as an icon. On
// the bridge's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/framework/resource_table.h"

namespace hd::window {

// The pixel bytes that a document's images hold between them, wherever they are kept (by
// id, in a menu, as an icon).
struct PixelLedger {
  std::uint64_t held = 0;
};

// An image's share of its document's ledger, given back when the image goes.
class PixelCharge {
 public:
  PixelCharge() = default;
  PixelCharge(std::shared_ptr<PixelLedger> ledger, std::uint64_t bytes)
      : ledger_(std::move(ledger)), bytes_(bytes) {
    ledger_->held += bytes_;
  }
  PixelCharge(PixelCharge&& other) noexcept
      : ledger_(std::move(other.ledger_)), bytes_(std::exchange(other.bytes_, 0)) {}
  PixelCharge& operator=(PixelCharge&& other) noexcept {
    if (this != &other) {
      release();
      ledger_ = std::move(other.ledger_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~PixelCharge() { release(); }

 private:
  void release() {
    if (ledger_) ledger_->held -= bytes_;
    ledger_.reset();
    bytes_ = 0;
  }
  std::shared_ptr<PixelLedger> ledger_;
  std::uint64_t bytes_ = 0;
};

// The most pixel bytes one `image:rgba` answer carries: 1024 × 1024 pixels. The window's
// thread turns every answer into the page's value; past this that would hold it for more
// than a moment, where the page's icons need a few KiB.
inline constexpr std::uint64_t kMostPixelAnswerBytes = 4ull << 20;

struct Image : Resource {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  PixelCharge charge;  // none until the document keeps it

  // True when the pixels are exactly width × height × 4 bytes and there is at least one.
  bool fills_its_size() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<std::uint64_t>(width) * height * 4;
  }
};

}  // namespace hd::window
