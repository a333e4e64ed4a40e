/*
 * Cuts a trimmed line at its first "=", so a value may contain "=", and leaves both outputs
 * untouched on false.
 */
#include "agent/config/key_line.h"

#include "common/text.h"

bool split_key_line(std::string_view line, std::string& key, std::string& value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == '#') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = trim(std::string_view(t).substr(0, eq));
  value = trim(std::string_view(t).substr(eq + 1));
  return true;
}
