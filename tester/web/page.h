// The page and icon embedded in kovra-gpu.
#pragma once
#include <string>

// The joined page, with the request marker its POSTs carry already put in at build time, and the icon.
extern const char* const kPageDocument;
extern const char* const kIconSvg;

const std::string& page_html();
const std::string& icon_svg();
