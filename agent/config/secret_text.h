// Showing where alerts go without giving away what lets them in: credentials in a URL, tokens
// in its path or query, and header values are replaced by "***" wherever a channel is shown
// (the page, API answers, the log, /metrics).
#pragma once
#include <string>
#include <string_view>
#include <vector>

// "scheme://host[:port]" kept; user information becomes "***@", a path beyond "/" becomes
// "/***", a query "?***", a fragment is dropped. Text that is not a URL becomes "***".
std::string redact_url(std::string_view url);
// "Name: value" becomes "Name: ***"; text without a colon becomes "***".
std::string redact_header(std::string_view header);
// `text` with every occurrence of each secret (pieces of length 4 or more) replaced by "***":
// for messages built by libraries that may quote a URL back.
std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets);
// The secret pieces of a URL (user information, path, query) and of headers, for scrub_secrets.
std::vector<std::string> url_secrets(std::string_view url);
std::vector<std::string> header_secrets(const std::vector<std::string>& headers);
