#include "common/prom_text.h"

#include <charconv>
#include <cmath>

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when there is none.
size_t utf8_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (n == 4 && c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (n == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

}  // namespace

std::string prom_label_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    char c = v[i];
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    size_t n = utf8_len(v, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c != '\\' && c != '"' && c != '\n') out.append(v.substr(i, n));
    i += n;
  }
  return out;
}

void PromText::family(std::string_view name, const char* type, std::string_view help) {
  name_.assign(name);
  pending_ = "# HELP ";
  pending_.append(name).append(" ");
  for (char c : help) {
    if (c == '\\') pending_ += "\\\\";
    else if (c == '\n') pending_ += "\\n";
    else pending_ += c;
  }
  pending_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void PromText::head(PromLabels labels) {
  out += pending_;
  pending_.clear();
  out += name_;
  if (labels.size() != 0) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : labels) {
      if (!first) out += ',';
      first = false;
      out.append(k).append("=\"").append(prom_label_value(v)).append("\"");
    }
    out += '}';
  }
  out += ' ';
}

void PromText::sample(double v, PromLabels labels) {
  if (!std::isfinite(v)) return;
  head(labels);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
  out += '\n';
}

void PromText::sample_u64(uint64_t v, PromLabels labels) {
  head(labels);
  out += std::to_string(v);
  out += '\n';
}
