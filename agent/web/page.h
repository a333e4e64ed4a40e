// The agent's own page, manifest and icon.
#pragma once
#include <string>

extern const char* const kManifestJson;
extern const char* const kIconSvg;
extern const char* const kBuiltinPage;

// web_dir + "/index.html" when that gives a non-empty text (read on every request, so a page
// being edited reloads without a restart), else the built-in page.
std::string page_html(const std::string& web_dir);
