// The tester's page and icon, built from the files in tester/web/page/ into one document.
#include <string>

#include "tester/web/page.h"

const std::string& page_html() {
  static const std::string page = kPageDocument;
  return page;
}

const std::string& icon_svg() {
  static const std::string icon = kIconSvg;
  return icon;
}
