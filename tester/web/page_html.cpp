// The tester's page and icon, built from the files in tester/web/page/ into one document.
#include <string>

#include "common/request_marker.h"
#include "tester/web/page.h"

extern const char kPageDocument[];
extern const char kIconSvg[];

const std::string& page_html() {
  // The marker is put in once, so the page and the server can never disagree on it.
  static const std::string page = [] {
    std::string p = kPageDocument;
    const std::string token = "@@REQUEST_MARKER@@";
    size_t at = p.find(token);
    if (at != std::string::npos) p.replace(at, token.size(), kRequestMarker);
    return p;
  }();
  return page;
}

const std::string& icon_svg() {
  static const std::string icon = kIconSvg;
  return icon;
}
