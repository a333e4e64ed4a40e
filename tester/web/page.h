// The page and icon embedded in kovra-gpu.
#pragma once
#include <string>

// The whole page, with the request marker its POSTs carry already filled in.
const std::string& page_html();
const std::string& icon_svg();
