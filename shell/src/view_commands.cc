/*
 * Wraps product data and the view as answers for the page; a plain view request reads the held
 * state, while a refresh tries for a newer catalogue before answering.
 */
#include "commands.h"
#include "product/product.h"
#include "product_art.h"
#include "view.h"

namespace hd::shell {

Answer get_product_command() {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["product"] = write_value(product_json_value(product()));
  reply["logo"] = product_logo_svg();
  reply["mark"] = product_header_mark_svg();
  return Answer::of(std::move(reply));
}

Answer get_view_command(ShellContext& context) { return Answer::of(build_view(*context.state)); }

Answer refresh_command(ShellContext& context) { return Answer::of(refresh_view(*context.state)); }

}  // namespace hd::shell
