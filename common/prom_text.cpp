/*
 * Builds metrics text in one growing string. family() only stores the name and the escaped HELP
 * and TYPE lines; head(), which both sample methods call, writes those pending lines once and then
 * the name and labels. Call family() before its samples: a later family() call replaces whatever
 * is still pending.
 */
#include "common/prom_text.h"

#include <charconv>
#include <cmath>

#include "common/text.h"


std::string prom_label_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    char c = v[i];
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    size_t n = utf8_sequence_length(v, i);
    if (n == 0) {
      // Only one byte is passed over, so a valid character right after a broken one is kept.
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
  // Leaving before head() keeps the HELP and TYPE lines pending for a later finite sample.
  if (!std::isfinite(v)) return;
  head(labels);
  char buf[32];
  // The shortest text that reads back as the same double, at most 24 characters, so the buffer
  // suffices.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
  out += '\n';
}

void PromText::sample_u64(uint64_t v, PromLabels labels) {
  head(labels);
  out += std::to_string(v);
  out += '\n';
}
