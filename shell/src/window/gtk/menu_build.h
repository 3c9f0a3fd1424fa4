// A page's menu being made into GTK widgets: the pictures of its items, each image scaled
// once for the size it shows at and shared by every item showing it, and the items left to
// build, so that a large menu is built a few hundred items per turn of the window's loop
// while the page's calls are answered between. On the GTK thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "bridge/native_window.h"

namespace hd::window {

class GtkNativeWindow;

// The pixels one shown menu's pictures may make between them: 4 MiB of pictures, 4,096
// distinct ones at the menus' 16 pixels (1,024 on a screen of twice the scale), where a
// menu shows a few. Past it an item shows its text alone.
inline constexpr std::uint64_t kMaxMenuPicturePixels = 1u << 20;
// Items built into widgets per turn of the window's loop: some tens of milliseconds of
// GTK's work (160 ms at most in a debug build on a machine loaded five times over), so that
// the page's calls and the drawing come between.
inline constexpr std::size_t kMenuItemsPerTurn = 100;

class MenuPictures {
 public:
  explicit MenuPictures(int scale) : scale_(scale) {}
  ~MenuPictures();
  MenuPictures(const MenuPictures&) = delete;
  MenuPictures& operator=(const MenuPictures&) = delete;

  // The pictures `earlier` made at this scale are taken over, and given again instead of
  // being made anew, until `drop_unused`.
  void reuse(MenuPictures& earlier);
  void drop_unused();
  // The image as this menu shows it, shared; none once the menu's pictures would pass
  // `kMaxMenuPicturePixels`. The image must fill its size.
  cairo_surface_t* picture(const std::shared_ptr<const Image>& icon);

 private:
  struct Made {
    std::weak_ptr<const Image> image;
    cairo_surface_t* surface;
  };
  int scale_;
  std::uint64_t pixels_ = 0;
  std::map<const Image*, Made> made_, reusable_;
};

struct MenuBuild {
  MenuBuild(GtkNativeWindow* owner, std::shared_ptr<const MenuView> view, GtkMenuShell* shell,
            std::shared_ptr<NativeWindow::MenuChosen> chosen_by, GtkAccelGroup* keys, int scale)
      : window(owner),
        shown(std::move(view)),
        chosen(std::move(chosen_by)),
        accelerators(keys),
        pictures(std::make_unique<MenuPictures>(scale)) {
    left.emplace_back(shell, &shown->items);
  }

  // Builds up to `count` more items; false once the menu is whole.
  bool build_some(std::size_t count);

  GtkNativeWindow* window;
  std::shared_ptr<const MenuView> shown;
  std::shared_ptr<NativeWindow::MenuChosen> chosen;
  GtkAccelGroup* accelerators;  // none for a pop-up
  std::unique_ptr<MenuPictures> pictures;
  // The shells still to fill, each with its items from `next` on (the first's).
  std::deque<std::pair<GtkMenuShell*, const std::vector<MenuView>*>> left;
  std::size_t next = 0;
};

}  // namespace hd::window
