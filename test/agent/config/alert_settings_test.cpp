// The alert_* keys of kovra.conf, and keeping their secrets out of what the agent prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "agent/config/alert_settings.h"
#include "agent/config/config.h"
#include "agent/config/secret_text.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

TEST(AlertSettings, KeysAcceptedAndRefused) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"alert_webhook", "https://hooks.example.com/T1/abc", true},
      {"alert_webhook", "http://127.0.0.1:9000/x | Authorization: Bearer t0k | X-Team: ops", true},
      {"alert_webhook", "ftp://example.com/x", false},
      {"alert_webhook", "https://", false},
      {"alert_webhook", "https://exa mple.com/x", false},
      {"alert_webhook", "https://example.com/x | not a header", false},
      {"alert_webhook", "https://example.com/x | Bad Name: v", false},
      {"alert_push", "https://ntfy.example.net/kovra-7f3a", true},
      {"alert_push", "ntfy.example.net/kovra", false},
      {"alert_command", "/usr/local/bin/kovra-mail", true},
      {"alert_command", "", false},
      {"alert_min_level", "info", true},
      {"alert_min_level", "critical", true},
      {"alert_min_level", "crit", true},
      {"alert_min_level", "loud", false},
      {"alert_resolved", "off", true},
      {"alert_resolved", "maybe", false},
      {"alert_peers", "on", true},
      {"alert_ca_file", "/etc/kovra/ca.pem", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    AlertOutConfig out;
    bool own = false;
    EXPECT_EQ(apply_alert_key(out, c.key, c.value, own), c.ok);
    EXPECT_TRUE(own);
  }
  AlertOutConfig out;
  bool own = true;
  apply_alert_key(out, "port", "1", own);
  EXPECT_FALSE(own);
}

TEST(AlertSettings, FileBuildsTheChannelsInOrder) {
  Config c;
  std::string m;
  apply_config_text(c,
                    "alert_webhook = https://a.example/1 | Authorization: Bearer x\n"
                    "alert_webhook = http://b.example:8080/2\n"
                    "alert_push = https://ntfy.example/topic\n"
                    "alert_command = /usr/bin/logger\n"
                    "alert_min_level = critical\nalert_resolved = off\nalert_peers = on\n",
                    "/x/kovra.conf", m);
  EXPECT_EQ(m, "");
  ASSERT_EQ(c.alert_out.webhooks.size(), 2u);
  EXPECT_EQ(c.alert_out.webhooks[0].url, "https://a.example/1");
  EXPECT_EQ(c.alert_out.webhooks[0].headers, std::vector<std::string>{"Authorization: Bearer x"});
  EXPECT_EQ(c.alert_out.webhooks[1].url, "http://b.example:8080/2");
  ASSERT_EQ(c.alert_out.pushes.size(), 1u);
  EXPECT_EQ(c.alert_out.commands, std::vector<std::string>{"/usr/bin/logger"});
  EXPECT_EQ(c.alert_out.min_level, AlertLevel::crit);
  EXPECT_FALSE(c.alert_out.resolved);
  EXPECT_TRUE(c.alert_out.peers);
  Config d;
  EXPECT_EQ(d.alert_out.min_level, AlertLevel::warn);
  EXPECT_TRUE(d.alert_out.resolved);
  EXPECT_FALSE(d.alert_out.peers);
}

TEST(AlertSettings, RefusedLineIsReportedWithoutItsSecrets) {
  Config c;
  std::string m;
  apply_config_text(c, "alert_webhook = https://bob:hunter22@hooks.example/T0KEN99 | Authorization Bearer SEKRET77\n",
                    "/x/kovra.conf", m);
  EXPECT_EQ(m, "kovrad: /x/kovra.conf: ignor 'alert_webhook = https://***@hooks.example/*** | ***'\n");
}

TEST(SecretText, RedactedForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://hooks.example.com/services/T0/B1/xyz", "https://hooks.example.com/***"},
      {"https://ntfy.sh/my-secret-topic", "https://ntfy.sh/***"},
      {"http://user:p@ss@127.0.0.1:8080/", "http://***@127.0.0.1:8080"},
      {"https://api.example/send?token=abc#frag", "https://api.example/***?***"},
      {"https://example.com?key=1", "https://example.com?***"},
      {"https://example.com", "https://example.com"},
      {"not a url", "***"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_url(c.in), c.out) << c.in;
  EXPECT_EQ(redact_header("Authorization: Bearer abc"), "Authorization: ***");
  EXPECT_EQ(redact_header("garbage"), "***");
  EXPECT_EQ(scrub_secrets("Failed for https://h/T0KEN1 (T0KEN1)", url_secrets("https://h/T0KEN1")),
            "Failed for *** (***)");
}

TEST(AlertSettings, WarnsWhenOthersMayReadAFileWithChannelAddresses) {
  TempDir d;
  std::string path = d.file("kovra.conf");
  std::ofstream(path) << "alert_push = https://ntfy.example/secret-topic\n";
  struct Case {
    mode_t mode;
    bool warn;
  } cases[] = {{0600, false}, {0640, true}, {0644, true}, {0604, true}};
  for (const Case& c : cases) {
    ::chmod(path.c_str(), c.mode);
    Config cfg;
    std::string m;
    load_config_file(cfg, path, m);
    EXPECT_EQ(m.find("chmod 600") != std::string::npos, c.warn) << std::oct << c.mode << ": " << m;
    EXPECT_EQ(m.find("secret-topic"), std::string::npos);
  }
  // Without channel addresses there is nothing to protect.
  std::ofstream(path) << "port = 7878\n";
  ::chmod(path.c_str(), 0644);
  Config cfg;
  std::string m;
  load_config_file(cfg, path, m);
  EXPECT_EQ(m, "");
}

TEST(AlertSettings, ExampleFileListsEveryAlertKey) {
  std::string text;
  ASSERT_TRUE(read_file(KOVRA_SOURCE_DIR "/contrib/kovra.conf.example", text));
  for (const char* k : {"#alert_webhook =", "#alert_push =", "#alert_command =", "#alert_min_level = warn",
                        "#alert_resolved = on", "#alert_peers = off", "#alert_ca_file ="})
    EXPECT_NE(text.find(k), std::string::npos) << k;
}
