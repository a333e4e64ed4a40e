// Making outside text safe for a desktop notification: notification daemons render a subset
// of HTML in the body (and some in the title), and a peer's alert text is outside input.
#pragma once
#include <string>
#include <string_view>

// Valid UTF-8 without control characters (C0, DEL, C1, bidirectional overrides), with "&", "<"
// and ">" escaped as entities, cut to at most `max_bytes` bytes of text before escaping (an
// ellipsis marks the cut). Line feeds stay when `keep_newlines`, else they become spaces; tabs
// always become spaces; invalid UTF-8 becomes U+FFFD.
std::string notify_safe_text(std::string_view s, bool keep_newlines, size_t max_bytes);
