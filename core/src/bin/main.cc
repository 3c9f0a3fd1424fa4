#include <cstdio>
#include <cstring>

#include "product/product.h"

int main(int argc, char** argv) {
  const hd::Product& product = hd::product();
  std::printf("%s console tool %s\n\nUsage: hearthdock-cli [--staging] COMMAND [ARGS]\n",
              product.launcherName.c_str(), product.version.c_str());
  bool asked_for_help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  return argc <= 1 || asked_for_help ? 0 : 1;
}
