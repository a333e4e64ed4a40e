/*
 * Holds the manifest and icon texts and picks the page to serve, with the built-in page as the
 * fallback.
 */
#include "agent/web/page.h"

#include "common/text.h"

// The icon's src is the same path the built-in page links to, so a change of that path has to be
// made in both.
const char* const kManifestJson =
    "{\"name\":\"Kovra Monitor\",\"short_name\":\"Kovra\",\"start_url\":\"/\",\"display\":\"standalone\","
    "\"background_color\":\"#0a0d13\",\"theme_color\":\"#0a0d13\","
    "\"icons\":[{\"src\":\"/icon.svg\",\"sizes\":\"any\",\"type\":\"image/svg+xml\"}]}";

const char* const kIconSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'>"
    "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
    "<stop offset='0' stop-color='#38bdf8'/><stop offset='1' stop-color='#a78bfa'/></linearGradient></defs>"
    "<rect width='32' height='32' rx='8' fill='#151b28'/>"
    "<path d='M5 17h5l3-7 4 13 3-8 2 2h5' fill='none' stroke='url(#g)' stroke-width='2.4' "
    "stroke-linecap='round' stroke-linejoin='round'/></svg>";

std::string page_html(const std::string& web_dir) {
  // Without this test an empty web_dir would turn into "/index.html" at the root of the file
  // system. A file that is missing, unreadable or empty falls through to the built-in page.
  if (!web_dir.empty()) {
    std::string page;
    if (read_file(web_dir + "/index.html", page) && !page.empty()) return page;
  }
  return kBuiltinPage;
}
