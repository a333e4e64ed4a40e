/*
 * Turns the text of kovra.conf and the command line into one Config, later sources overwriting
 * earlier ones. The arguments are read twice: scan_first_pass finds the file path before the file
 * is read, and apply_options has to run after load_config_file so that options win over the file.
 * A file line is cut into key and value, then offered to the agent's own keys, the alert keys and
 * the guard keys in turn. Refused lines become text in `messages` and loading goes on, while a bad
 * port ends the pass through `error`.
 */
#include "agent/config/config.h"

#include <climits>

#include "agent/config/key_line.h"
#include "common/number_text.h"
#include "common/text.h"
#include "common/version.h"

namespace {

constexpr int64_t kMaxIntervalMs = 3600000;

std::string home_or(const char* home, const char* fallback) {
  return (home && *home) ? std::string(home) : std::string(fallback);
}

// The bounds are inclusive and checked in 64 bits before narrowing, so 65537 is refused for a port
// instead of wrapping to 1. A refused value leaves the field as it was.
bool set_int(int32_t& field, std::string_view value, int64_t lo, int64_t hi) {
  int64_t v;
  if (!leading_integer(value, v) || v < lo || v > hi) return false;
  field = static_cast<int32_t>(v);
  return true;
}

bool set_double(double& field, std::string_view value, bool positive) {
  double v;
  if (!leading_double(value, v) || (positive && v <= 0)) return false;
  field = v;
  return true;
}

// A peer url goes into request lines; spaces and control bytes would let it reshape the request.
bool clean_url(std::string_view url) {
  // More than the bare "http" that the caller's prefix test lets through.
  if (url.size() <= 4) return false;
  // Unsigned on purpose: with a signed char, UTF-8 bytes from 0x80 up would be negative and be
  // refused as control bytes.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

// Applies one of the agent's own keys. Returns false when the value is refused;
// `own` is false when the key is not one of them.
bool apply_own_key(Config& cfg, const std::string& key, const std::string& value, bool& own) {
  // Assumed true here and cleared only at the end, so a refused value of a known key returns false
  // with `own` still true and is not offered to the other parsers.
  own = true;
  if (key == "name") return cfg.name = value, true;
  if (key == "bind") return cfg.bind = value, true;
  if (key == "allow_host") return cfg.allow_host.push_back(value), true;
  if (key == "port") return set_int(cfg.port, value, 1, 65535);
  if (key == "interval_ms") {
    int64_t v;
    // Beyond an hour between samples the page, the history and the guard would all stand still.
    if (!leading_integer(value, v) || v > kMaxIntervalMs) return false;
    // Small values are raised, not refused: 100, 0 and negative numbers all become 250, while
    // 3600001 was already refused above.
    cfg.interval_ms = static_cast<int32_t>(v <= 250 ? 250 : v);
    return true;
  }
  // Efficiency divides the measured power, so zero or less would turn every estimate into nonsense.
  if (key == "base_watts") return set_double(cfg.base_watts, value, false);
  if (key == "psu_eff") return set_double(cfg.psu_eff, value, true);
  if (key == "price_kwh") return set_double(cfg.price_kwh, value, false);
  if (key == "currency") return cfg.currency = value, true;
  if (key == "web_dir") return cfg.web_dir = value, true;
  if (key == "state_dir") return cfg.state_dir = value, true;
  if (key == "smartctl") return cfg.smartctl = value, true;
  if (key == "admin_group") return cfg.admin_group = value, true;
  if (key == "peer") {
    size_t bar = value.find('|');
    if (bar == std::string::npos) return false;  // "name | address": without the bar it is a typo
    Peer p;
    p.name = trim(std::string_view(value).substr(0, bar));
    p.url = trim(std::string_view(value).substr(bar + 1));
    if (!starts_with(p.url, "http")) p.url = "http://" + p.url;
    if (!clean_url(p.url)) return false;
    cfg.peers.push_back(std::move(p));
    return true;
  }
  own = false;
  return false;
}

}  // namespace

std::string default_config_path(const char* home) {
  return home_or(home, ".") + "/.config/kovra/kovra.conf";
}

std::string default_state_dir(const char* home) {
  return home_or(home, "/tmp") + "/.local/state/kovra";
}

void apply_config_text(Config& cfg, std::string_view text, const std::string& path, std::string& messages) {
  size_t start = 0;
  int line_no = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a newline ends at the end of the text; `start` then passes the size and
    // the loop stops.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++line_no;
    // Some editors put a UTF-8 byte order mark at the start of a file; left in place it would
    // become part of the first key, which would then match nothing.
    if (starts_with(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
    std::string key, value;
    if (!split_key_line(line, key, value)) {
      // Said by its number, not its text: a mistyped line may hold an address with a secret in it.
      const std::string t = trim(line);
      if (!t.empty() && t[0] != '#')
        messages += "kovrad: " + path + ":" + std::to_string(line_no) + ": ignor (no '=' on the line)\n";
      continue;
    }
    bool own = false;
    bool ok = apply_own_key(cfg, key, value, own);
    // Reached only when the key was not an own key; `own` is reused to say whether the alert
    // parser claimed it.
    if (!own) ok = apply_alert_key(cfg.alert_out, key, value, own);
    // The guard parser comes last because it has no `own` flag: it answers false for an unknown
    // key as well as for a bad value, and both end in the same message.
    if (!own) ok = apply_guard_key(cfg.guard, key, value);
    if (!ok) messages += "kovrad: " + path + ": ignor '" + key + " = " + shown_config_value(key, value) + "'\n";
  }
}

void load_config_file(Config& cfg, const std::string& path, std::string& messages) {
  std::string text;
  if (!read_file(path, text)) return;
  apply_config_text(cfg, text, path, messages);
  // Has to follow apply_config_text, which fills the alert targets this check looks at.
  messages += config_exposure_warning(path, cfg.alert_out);
}

FirstPass scan_first_pass(const std::vector<std::string>& args, const std::string& default_path) {
  FirstPass fp;
  fp.config_path = default_path;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      // Stepping over the path keeps a file named like an option from being read as one.
      fp.config_path = args[++i];
    } else if (args[i] == "--version" || args[i] == "--license") {
      fp.version = true;
      break;
    } else if (args[i] == "--help" || args[i] == "-h") {
      fp.help = true;
      break;
    }
  }
  return fp;
}

// False is the result both for a normal end and for a bad port, so the caller must look at `error`
// before going on, as main does. Options applied before the bad one stay in `cfg`.
bool apply_options(Config& cfg, const std::vector<std::string>& args, std::string& error) {
  error.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--once") return true;
    if (a == "--config") {  // its path was taken in the first pass
      ++i;
      continue;
    }
    bool takes = a == "--port" || a == "--name" || a == "--web-dir" || a == "--bind";
    if (!takes || i + 1 >= args.size()) continue;
    const std::string& v = args[++i];
    if (a == "--port") {
      // A typo must not leave the agent on a port nobody knows (or the wrong one).
      int64_t p = 0;
      // The whole text must be a number, so "80a" is an error here rather than port 80.
      if (!whole_integer(v, p) || p < 1 || p > 65535) {
        error = "--port: '" + v + "' is not a port number (1 to 65535)";
        return false;
      }
      cfg.port = static_cast<int32_t>(p);
    } else if (a == "--name") {
      cfg.name = v;
    } else if (a == "--web-dir") {
      cfg.web_dir = v;
    } else {
      cfg.bind = v;
    }
  }
  return false;
}

std::string resolve_state_dir(Config& cfg, const char* home) {
  // The default is written back into `cfg`, so code that gets the Config later sees the resolved
  // path. main calls this after the --once exit, so a single print does not create the directory
  // here.
  if (cfg.state_dir.empty()) cfg.state_dir = default_state_dir(home);
  return make_private_dirs(cfg.state_dir);
}

std::string usage_text() {
  // The port and address in this text are literals that repeat the defaults in Config, so a change
  // there has to be made here too.
  return "Folosire: kovrad [opțiuni]\n"
         "Kovra Monitor: urmărește calculatorul în fiecare secundă și îl arată pe http://127.0.0.1:7878.\n"
         "\n"
         "  --port N         portul paginii (implicit 7878)\n"
         "  --bind ADRESA    adresa pe care ascultă (implicit 127.0.0.1)\n"
         "  --name NUME      numele afișat al acestui calculator\n"
         "  --web-dir DIR    servește pagina din acest dosar în locul celei incluse\n"
         "  --config FIȘIER  fișierul de configurare (implicit ~/.config/kovra/kovra.conf)\n"
         "  --once           tipărește un singur document de măsurători (JSON) și iese\n"
         "  --version        versiunea și licența\n"
         "  --help, -h       acest text\n";
}

std::string version_notice() {
  return std::string("Kovra Monitor ") + kVersion +
         "\n"
         "Copyright (c) 2026 Kovra. Toate drepturile rezervate.\n"
         "Licență: folosire gratuită pe calculatoarele proprii; redistribuirea doar cu acordul autorilor.\n"
         "Versiune beta, oferită „ca atare”, fără nicio garanție.\n";
}
