#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "agent/config/config.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

Config from_text(const std::string& text, std::string* messages = nullptr) {
  Config c;
  std::string m;
  apply_config_text(c, text, "/x/kovra.conf", m);
  if (messages) *messages = m;
  return c;
}

TEST(ConfigFile, EmptyFileKeepsDefaults) {
  std::string m;
  Config c = from_text("", &m);
  EXPECT_EQ(c.port, 7878);
  EXPECT_EQ(c.bind, "127.0.0.1");
  EXPECT_EQ(c.interval_ms, 1000);
  EXPECT_EQ(c.currency, "lei");
  EXPECT_DOUBLE_EQ(c.base_watts, 25.0);
  EXPECT_DOUBLE_EQ(c.psu_eff, 0.9);
  EXPECT_DOUBLE_EQ(c.price_kwh, 1.3);
  EXPECT_TRUE(c.name.empty());
  EXPECT_TRUE(c.state_dir.empty());
  EXPECT_TRUE(c.peers.empty());
  EXPECT_EQ(c.guard.alert_keep_days, 4);
  EXPECT_EQ(m, "");
}

TEST(ConfigFile, IntervalIsAtLeast250) {
  struct Case {
    const char* value;
    int32_t want;
  } cases[] = {{"100", 250}, {"250", 250}, {"251", 251}, {"-5", 250}, {"2000 ms", 2000}, {"3600000", 3600000}};
  for (const Case& c : cases)
    EXPECT_EQ(from_text(std::string("interval_ms = ") + c.value).interval_ms, c.want) << c.value;
}

TEST(ConfigFile, LineShapes) {
  struct Case {
    const char* text;
    int32_t port;
  } cases[] = {
      {"port=9000", 9000},
      {"port = 9000", 9000},
      {"  \tport\t=\t9000  \r", 9000},
      {"\xEF\xBB\xBFport = 9000\n", 9000},  // saved with a byte-order mark
      {"   # port = 9000", 7878},             // a comment, even when indented
      {"port = 9000 # web", 9000},             // the comment is part of the value; the number leads
      {"port = 9000\nport = 9100", 9100},      // the second wins
  };
  for (const Case& c : cases) {
    std::string m;
    EXPECT_EQ(from_text(c.text, &m).port, c.port) << c.text;
    EXPECT_EQ(m, "") << c.text;
  }
}

TEST(ConfigFile, OwnKeysAndRepeatedLines) {
  Config c = from_text(
      "name = Birou\nbind = 0.0.0.0\nallow_host = Kovra.Lan\nallow_host = pc2\nbase_watts = 30.5\n"
      "psu_eff = 0.85\nprice_kwh = 0.9\ncurrency = EUR\nweb_dir = /srv/web\nstate_dir = /var/k\n"
      "smartctl = /opt/sm/smartctl\n");
  EXPECT_EQ(c.name, "Birou");
  EXPECT_EQ(c.bind, "0.0.0.0");
  ASSERT_EQ(c.allow_host.size(), 2u);
  EXPECT_EQ(c.allow_host[0], "Kovra.Lan");
  EXPECT_EQ(c.allow_host[1], "pc2");
  EXPECT_DOUBLE_EQ(c.base_watts, 30.5);
  EXPECT_DOUBLE_EQ(c.psu_eff, 0.85);
  EXPECT_DOUBLE_EQ(c.price_kwh, 0.9);
  EXPECT_EQ(c.currency, "EUR");
  EXPECT_EQ(c.web_dir, "/srv/web");
  EXPECT_EQ(c.state_dir, "/var/k");
  EXPECT_EQ(c.smartctl, "/opt/sm/smartctl");
}

TEST(ConfigFile, Peers) {
  std::string m;
  Config c = from_text(
      "peer = Birou | 192.168.1.20:7878\npeer = Sus|http://sus.lan:7878\npeer = fara bara\n"
      "peer = Rau | 10.0.0.1:7878/x y\n",
      &m);
  ASSERT_EQ(c.peers.size(), 2u);
  EXPECT_EQ(c.peers[0].name, "Birou");
  EXPECT_EQ(c.peers[0].url, "http://192.168.1.20:7878");
  EXPECT_EQ(c.peers[1].name, "Sus");
  EXPECT_EQ(c.peers[1].url, "http://sus.lan:7878");
  // A url with a space would reshape the request line sent to the peer: refused out loud.
  EXPECT_EQ(m,
            "kovrad: /x/kovra.conf: ignor 'peer = fara bara'\n"
            "kovrad: /x/kovra.conf: ignor 'peer = Rau | 10.0.0.1:7878/x y'\n");
}

TEST(ConfigFile, ALineWithoutEqualsIsNamedByItsNumber) {
  std::string m;
  Config c = from_text("# comment\n\nport 9000\n   \nalert_webhook https://user:secret@h/x\nname = pc\n", &m);
  EXPECT_EQ(c.name, "pc");
  EXPECT_EQ(c.port, 7878);  // skipped
  EXPECT_TRUE(c.alert_out.webhooks.empty());
  EXPECT_EQ(m,
            "kovrad: /x/kovra.conf:3: ignor (no '=' on the line)\n"
            "kovrad: /x/kovra.conf:5: ignor (no '=' on the line)\n");
}

TEST(ConfigFile, RefusedLinesAreReportedAndKeepDefaults) {
  struct Case {
    const char* line;
  } cases[] = {{"colour = blue"},      {"port = abc"},         {"port = 70000"},     {"interval_ms = fast"},
               {"base_watts = lots"},  {"psu_eff = 0"},        {"price_kwh = nan"},  {"Port = 9000"},
               {"pause_gpu_temp = 200"}, {"notify = Da"}, {"interval_ms = 3600001"},
               {"interval_ms = 99999999999999999999999"}};
  for (const Case& c : cases) {
    std::string m;
    Config got = from_text(c.line, &m);
    Config def;
    EXPECT_EQ(got.port, def.port) << c.line;
    EXPECT_EQ(got.interval_ms, def.interval_ms) << c.line;
    EXPECT_DOUBLE_EQ(got.psu_eff, def.psu_eff) << c.line;
    EXPECT_DOUBLE_EQ(got.price_kwh, def.price_kwh) << c.line;
    EXPECT_DOUBLE_EQ(got.guard.pause_gpu_temp, def.guard.pause_gpu_temp) << c.line;
    EXPECT_TRUE(got.guard.notify) << c.line;
    std::string key = trim(std::string(c.line).substr(0, std::string(c.line).find('=')));
    std::string value = trim(std::string(c.line).substr(std::string(c.line).find('=') + 1));
    EXPECT_EQ(m, "kovrad: /x/kovra.conf: ignor '" + key + " = " + value + "'\n") << c.line;
  }
  // Numbers are decimal: "0x10" is the number 0 followed by text, never sixteen.
  EXPECT_DOUBLE_EQ(from_text("base_watts = 0x10").base_watts, 0.0);
  EXPECT_DOUBLE_EQ(from_text("price_kwh = 1.5 lei").price_kwh, 1.5);
}

TEST(ConfigFile, GuardKeysGoToTheGuardSettings) {
  std::string m;
  Config c = from_text("pause_gpu_temp = 85\nnotify = nu\nprotect = a, b\nprotect = c\nalert_keep_days = 7\n", &m);
  EXPECT_EQ(m, "");
  EXPECT_DOUBLE_EQ(c.guard.pause_gpu_temp, 85);
  EXPECT_FALSE(c.guard.notify);
  EXPECT_EQ(c.guard.protect, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c.guard.alert_keep_days, 7);
}

TEST(ConfigFile, MissingFileAppliesNothing) {
  TempDir d;
  Config c;
  std::string m;
  load_config_file(c, d.file("absent.conf"), m);
  EXPECT_EQ(c.port, 7878);
  EXPECT_EQ(m, "");
  ASSERT_EQ(write_file_atomic(d.file("k.conf"), "port = 7000\nwhat = 1\n"), "");
  load_config_file(c, d.file("k.conf"), m);
  EXPECT_EQ(c.port, 7000);
  EXPECT_EQ(m, "kovrad: " + d.file("k.conf") + ": ignor 'what = 1'\n");
}

TEST(CommandLine, FirstPass) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    bool version;
  } cases[] = {
      {{}, "D", false},
      {{"--config", "a"}, "a", false},
      {{"--config", "a", "--config", "b"}, "b", false},
      {{"--config"}, "D", false},  // last argument: ignored
      {{"--port", "1", "--version"}, "D", true},
      {{"--license"}, "D", true},
      {{"--config", "--version"}, "--version", false},  // consumed as the path
      {{"-version", "--Version"}, "D", false},
  };
  for (const Case& c : cases) {
    FirstPass fp = scan_first_pass(c.args, "D");
    EXPECT_EQ(fp.config_path, c.path);
    EXPECT_EQ(fp.version, c.version);
  }
}

TEST(CommandLine, SecondPassOverridesTheFile) {
  Config c = from_text("port = 9000\nname = din fisier\n");
  std::string err;
  bool once = apply_options(c, {"--port", "9100", "--name", "X", "--web-dir", "/w", "--bind", "0.0.0.0", "--port"}, err);
  EXPECT_FALSE(once);
  EXPECT_EQ(c.port, 9100);
  EXPECT_EQ(c.name, "X");
  EXPECT_EQ(c.web_dir, "/w");
  EXPECT_EQ(c.bind, "0.0.0.0");
  EXPECT_EQ(err, "");

  // A port that cannot be meant stops the agent instead of leaving it on another port.
  for (const char* bad : {"abc", "99999", "-1", "0", "80x", "", "99999999999999999999999"}) {
    Config d;
    EXPECT_FALSE(apply_options(d, {"--port", bad, "--name", "after"}, err)) << bad;
    EXPECT_EQ(err, std::string("--port: '") + bad + "' is not a port number (1 to 65535)") << bad;
    EXPECT_EQ(d.port, 7878) << bad;
    EXPECT_EQ(d.name, "") << bad << ": nothing after the bad value is applied";
  }

  Config f;
  EXPECT_TRUE(apply_options(f, {"--name", "a", "--once", "--name", "b"}, err));
  EXPECT_EQ(f.name, "a");  // options after --once are not applied

  Config g;
  EXPECT_FALSE(apply_options(g, {"--config", "--once", "--name"}, err));
  EXPECT_EQ(g.name, "");
}

TEST(Paths, HomeFallbacks) {
  EXPECT_EQ(default_config_path("/home/u"), "/home/u/.config/kovra/kovra.conf");
  EXPECT_EQ(default_config_path(nullptr), "./.config/kovra/kovra.conf");
  EXPECT_EQ(default_config_path(""), "./.config/kovra/kovra.conf");
  EXPECT_EQ(default_state_dir("/home/u"), "/home/u/.local/state/kovra");
  EXPECT_EQ(default_state_dir(nullptr), "/tmp/.local/state/kovra");
  EXPECT_EQ(default_state_dir(""), "/tmp/.local/state/kovra");
}

TEST(Paths, StateDirIsCreatedWithParents) {
  TempDir d;
  Config c;
  resolve_state_dir(c, d.path.c_str());
  EXPECT_EQ(c.state_dir, d.path + "/.local/state/kovra");
  struct stat st{};
  ASSERT_EQ(stat(c.state_dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  Config e;
  e.state_dir = d.path + "/own/state";
  resolve_state_dir(e, "/nonexistent-home");
  EXPECT_EQ(e.state_dir, d.path + "/own/state");
  EXPECT_EQ(stat(e.state_dir.c_str(), &st), 0);
}

TEST(Version, FourLines) {
  std::string v = version_notice();
  EXPECT_TRUE(starts_with(v, "Kovra Monitor 1.2.1-beta\n"));
  EXPECT_EQ(std::count(v.begin(), v.end(), '\n'), 4);
}

}  // namespace

// The example settings file installed beside the programs: every key is there, each line is one
// the agent accepts once uncommented, and the values shown are the defaults.
TEST(Config, InstalledExampleNamesEveryKeyWithItsDefault) {
  std::string text;
  ASSERT_TRUE(read_file(KOVRA_SOURCE_DIR "/contrib/kovra.conf.example", text));
  std::string uncommented, messages;
  std::set<std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find(" =");
    if (line.size() < 2 || line[0] != '#' || line[1] == ' ' || line[1] == '#' || eq == std::string::npos) continue;
    keys.insert(line.substr(1, eq - 1));
    uncommented += line.substr(1) + "\n";
  }
  Config got, defaults;
  apply_config_text(got, uncommented, "kovra.conf.example", messages);
  EXPECT_EQ(messages, "");
  for (const char* k : {"name", "bind", "allow_host", "port", "interval_ms", "base_watts", "psu_eff", "price_kwh",
                        "currency", "web_dir", "state_dir", "smartctl", "peer", "resume_margin", "pause_slices", "pause_heavy",
                        "heavy_cpu", "protect", "alert_keep_days", "admin_group"})
    EXPECT_EQ(keys.count(k), 1u) << k;
  for (const char* k : kEditableKeys) {
    EXPECT_EQ(keys.count(k), 1u) << k;
    EXPECT_EQ(guard_key_value(got.guard, k), guard_key_value(defaults.guard, k)) << k;
  }
  EXPECT_EQ(got.port, defaults.port);
  EXPECT_EQ(got.admin_group, "");
  EXPECT_EQ(from_text("admin_group = kovra-admin\n").admin_group, "kovra-admin");
  EXPECT_EQ(got.bind, defaults.bind);
  EXPECT_EQ(got.interval_ms, defaults.interval_ms);
  EXPECT_EQ(got.base_watts, defaults.base_watts);
  EXPECT_EQ(got.psu_eff, defaults.psu_eff);
  EXPECT_EQ(got.price_kwh, defaults.price_kwh);
  EXPECT_EQ(got.currency, defaults.currency);
  EXPECT_EQ(got.smartctl, defaults.smartctl);
  EXPECT_EQ(got.guard.pause_slices, defaults.guard.pause_slices);
  EXPECT_EQ(got.guard.alert_keep_days, defaults.guard.alert_keep_days);
  EXPECT_EQ(got.guard.resume_margin, defaults.guard.resume_margin);
  ASSERT_EQ(got.peers.size(), 1u);
  EXPECT_EQ(got.peers[0].url, "http://192.168.1.20:7878");
}
