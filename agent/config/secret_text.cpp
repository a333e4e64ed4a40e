/*
 * Splits URLs and headers to hide their secret parts in two ways. redact_url and redact_header
 * build a text fit to show, while url_secrets and header_secrets list the raw pieces that
 * scrub_secrets then blanks out of a message. Text that cannot be split is treated as secret as a
 * whole.
 */
#include "agent/config/secret_text.h"

namespace {

struct UrlPieces {
  // Views into the caller's text, valid only as long as that text lives.
  std::string_view scheme, userinfo, hostport, path, query;
  bool ok = false;
};

UrlPieces split_url(std::string_view url) {
  UrlPieces p;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return p;
  p.scheme = url.substr(0, colon);
  for (char c : p.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return p;
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last "@" ends the user information: a password may hold an "@" of its own.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    p.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  p.hostport = authority;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  p.path = rest.substr(0, q);
  if (q != std::string_view::npos) p.query = rest.substr(q + 1);
  p.ok = !p.hostport.empty();
  return p;
}

}  // namespace

std::string redact_url(std::string_view url) {
  UrlPieces p = split_url(url);
  if (!p.ok) return "***";
  std::string out(p.scheme);
  out += "://";
  if (!p.userinfo.empty()) out += "***@";
  out += p.hostport;
  // A lone "/" holds nothing to hide and is dropped.
  if (p.path.size() > 1) out += "/***";
  if (!p.query.empty()) out += "?***";
  return out;
}

std::string redact_header(std::string_view header) {
  size_t colon = header.find(':');
  if (colon == std::string_view::npos) return "***";
  return std::string(header.substr(0, colon)) + ": ***";
}

std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.size() < 4) continue;  // a short piece ("/a") would blank ordinary words
    // The search resumes after the three stars just written, so it does not look at its own
    // replacement again.
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
  }
  return text;
}

std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> out;
  UrlPieces p = split_url(url);
  if (!p.ok) {
    out.emplace_back(url);
    return out;
  }
  std::string whole(url);
  // The whole URL goes first: once a piece of it had been blanked, the full text would no longer
  // be found.
  out.push_back(whole);
  if (!p.userinfo.empty()) out.emplace_back(p.userinfo);
  if (p.path.size() > 1) out.emplace_back(p.path.substr(1));
  if (!p.query.empty()) out.emplace_back(p.query);
  return out;
}

std::vector<std::string> header_secrets(const std::vector<std::string>& headers) {
  std::vector<std::string> out;
  for (const std::string& h : headers) {
    size_t colon = h.find(':');
    if (colon == std::string::npos) {
      out.push_back(h);
      continue;
    }
    // Skips the blanks after the colon so the value is also found where a message quotes it alone;
    // a header with an empty value adds nothing.
    size_t v = h.find_first_not_of(" \t", colon + 1);
    if (v != std::string::npos) out.push_back(h.substr(v));
  }
  return out;
}
