/*
 * Checks the agent's routes from request to answer, along with the files, alerts and relayed
 * requests they leave behind. Most tests adjust an AgentServer, start it and talk to it over a
 * socket; a few call route_request or publish_sample directly. Small local servers play the peer
 * and the GPU tester, recording what reaches them, so a test can also prove that a refused request
 * was not forwarded. Settings go into cfg and st before start(), since the connection threads read
 * them afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

#include "agent/web/api_routes.h"
#include "agent/web/page.h"
#include "test/agent/web/agent_server.h"
#include "common/json_valid.h"
#include "common/request_marker.h"
#include "common/text.h"
#include "test/support/local_server.h"

namespace {

// Sets the time and two series to the same number; the series left alone come out as null in the
// history answer.
HistoryPoint point(double v) {
  HistoryPoint p;
  p.t = v;
  p.cpu = v;
  p.cpu_temp = v;
  return p;
}

}  // namespace

TEST(ApiRoutes, FixedAnswers) {
  AgentServer a;
  a.cfg.name = "birou";
  a.cfg.peers = {{"sus", "http://10.0.0.9:7878"}};
  a.start();
  // Expected answer for one request: status, content type and exact body. post picks the method,
  // which matters because some paths exist for one method and answer 404 for the other.
  struct Case {
    bool post;
    const char* target;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {false, "/manifest.json", 200, "application/manifest+json", kManifestJson},
      {true, "/icon.svg", 200, "image/svg+xml", kIconSvg},
      {false, "/", 200, "text/html; charset=utf-8", kBuiltinPage},
      {false, "/index.html?x=1", 200, "text/html; charset=utf-8", kBuiltinPage},
      {false, "/favicon.ico", 204, "text/plain", ""},
      // Without a processor number nothing is written to the machine's sysfs.
      {true, "/api/cpu/block", 200, "application/json",
       "{\"ok\":false,\"error\":\"Număr de procesor logic greșit: cererea trebuie să aibă cpu=<număr>\"}"},
      {false, "/api/cpu/block", 404, "text/plain", "not found"},
      {false, "/api/gpucores/reset", 404, "text/plain", "not found"},
      {false, "/api/limits", 404, "text/plain", "not found"},
      {false, "/api/nothing", 404, "text/plain", "not found"},
      {false, "/api/peers", 200, "application/json",
       "[{\"name\":\"birou\",\"url\":\"\",\"self\":true,\"version\":\"1.2.1-beta\"},"
       "{\"name\":\"sus\",\"url\":\"http://10.0.0.9:7878\",\"self\":false}]"},
      {false, "/api/metrics", 200, "application/json", "{}"},
      {false, "/api/gputest/state", 200, "application/json", "{\"status\":\"off\"}"},
      {false, "/api/gputest/info", 200, "application/json", "{\"error\":\"off\"}"},
      {true, "/api/gputest/stop", 200, "application/json", "{\"ok\":true}"},
      {true, "/api/resume", 200, "application/json", "{\"ok\":true}"},
  };
  for (const auto& c : cases) {
    // The requests run in table order against one server, with no sample published and no tester
    // listening, hence the "{}" and "off" answers.
    std::string r = c.post ? a.post(c.target) : a.get(c.target);
    EXPECT_EQ(status_of(r), c.status) << c.target;
    EXPECT_NE(r.find(std::string("\r\nContent-Type: ") + c.type + "\r\n"), std::string::npos) << c.target;
    EXPECT_EQ(body_of(r), c.body) << c.target;
  }
  // This machine's logical processors (the document itself is tested on fixture trees).
  std::string cores = a.get("/api/cpucores");
  EXPECT_EQ(status_of(cores), 200);
  // The rest depends on the machine running the test, so just the start of the list is compared.
  EXPECT_EQ(body_of(cores).rfind("{\"cpus\":[{\"cpu\":0,", 0), 0u) << body_of(cores);
}

// A route is a function from the request to its answer: no socket, no thread.
TEST(ApiRoutes, AnswersAreValues) {
  // start() is not called: the object merely supplies cfg, st and a temporary home.
  AgentServer a(false);
  a.cfg.peers = {{"sus", "http://10.0.0.9:7878"}};
  // Gives the feed one line to show before the acknowledgement and to lose after it.
  int64_t id = a.st.alerts.add("warn", "disk", "plin", "");
  struct Case {
    const char* method;
    std::string target;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {"GET", "/api/peers", 200, "application/json",
       "[{\"name\":\"Acest PC\",\"url\":\"\",\"self\":true,\"version\":\"1.2.1-beta\"},"
       "{\"name\":\"sus\",\"url\":\"http://10.0.0.9:7878\",\"self\":false}]"},
      {"GET", "/favicon.ico", 204, "text/plain", ""},
      {"POST", "/metrics", 404, "text/plain", "not found"},
      {"GET", "/peer/2/api/alerts", 404, "text/plain", "not found"},
      {"GET", "/peer/1/x", 404, "text/plain", "not found"},
      {"POST", "/api/limits", 404, "text/plain", "no guard"},
      {"GET", "/api/alerts.txt", 200, "text/plain; charset=utf-8", ""},  // filled in below
      {"POST", "/api/alerts/ack?id=" + std::to_string(id), 200, "application/json", "{\"ok\":true}"},
      {"GET", "/api/alerts.txt", 200, "text/plain; charset=utf-8", ""},
  };
  // Row 6 is the first /api/alerts.txt request; a row inserted above it would shift this index.
  // The text is taken before the loop because the next row acknowledges the alert, after which the
  // last row expects an empty feed.
  cases[6].body = a.st.alerts.unacked_txt();
  ASSERT_NE(cases[6].body, "");
  for (const Case& c : cases) {
    // The request goes through the real parser, so the target is split into path and query as it
    // would be for a connection.
    agent_http::HttpReq req;
    ASSERT_TRUE(agent_http::parse_request(std::string(c.method) + " " + c.target + " HTTP/1.1\r\n\r\n", req));
    agent_http::HttpResp r = route_request(req, a.cfg, a.st);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.type, c.type) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST(ApiRoutes, PeersWithoutNameAndNoGuard) {
  AgentServer a(false);
  a.start();
  EXPECT_EQ(body_of(a.get("/api/peers")),
            "[{\"name\":\"Acest PC\",\"url\":\"\",\"self\":true,\"version\":\"1.2.1-beta\"}]");
  // Here 404 means that the route has no guard to work on; the body tells it from an unknown path.
  std::string r = a.post("/api/limits?guard=off");
  EXPECT_EQ(status_of(r), 404);
  EXPECT_EQ(body_of(r), "no guard");
  // The key stays in the document as null, so a reader can tell a missing guard from a missing
  // field.
  EXPECT_NE(body_of(a.get("/api/alerts")).find(",\"guard\":null,\"keep_days\":4}"), std::string::npos);
}

TEST(ApiRoutes, WebDirOverridesThePage) {
  AgentServer a;
  // Set before start(), while the directory is still empty; the file is then changed between
  // requests to show that no restart is needed.
  a.cfg.web_dir = a.home.path + "/web";
  make_dirs(a.cfg.web_dir);
  a.start();
  EXPECT_EQ(body_of(a.get("/")), kBuiltinPage);  // no file yet
  write_file_atomic(a.cfg.web_dir + "/index.html", "<p>dev</p>");
  EXPECT_EQ(body_of(a.get("/")), "<p>dev</p>");
  // An empty index.html counts as absent, so the built-in page returns instead of a blank one.
  write_file_atomic(a.cfg.web_dir + "/index.html", "");
  EXPECT_EQ(body_of(a.get("/")), kBuiltinPage);
}

TEST(ApiRoutes, MetricsAndClientActivity) {
  AgentServer a;
  a.start();
  // Publishes without a collector; the document is a plain string that must come back unchanged.
  publish_sample(a.st, "{\"v\":1}", point(1));
  std::string r = a.get("/api/metrics?lite=1");
  EXPECT_EQ(body_of(r), "{\"v\":1}");
  // This has to be checked before the full request below, which sets the time of the last client.
  EXPECT_EQ(a.st.last_client.load(), 0);  // lite: the sampler stays light
  a.get("/api/metrics");
  EXPECT_GT(a.st.last_client.load(), 0);
}

TEST(ApiRoutes, HistoryWindowAndRounding) {
  AgentServer a;
  a.start();
  // 57.25 is exact in binary, so it is a true tie at one decimal. It becomes 57.3, and -2.25
  // becomes -2.3: halves go away from zero, where rounding to even would give 57.2 and -2.2.
  for (double v : {1.0, 2.0, 3.0, 4.0, 57.25}) publish_sample(a.st, "{}", point(v));
  HistoryPoint gap = point(-2.25);
  // Replaces just the cpu reading, to show that a missing value is written as null and keeps its
  // place beside its time.
  gap.cpu = NAN;
  publish_sample(a.st, "{}", gap);
  // last=2 keeps the two newest points. Zero, a number above the six stored points and a word that
  // is no number all give the whole history.
  struct Case {
    const char* q;
    const char* t;
  } cases[] = {{"", "[1,2,3,4,57.3,-2.3]"},       {"?last=0", "[1,2,3,4,57.3,-2.3]"},
               {"?last=10", "[1,2,3,4,57.3,-2.3]"}, {"?last=2", "[57.3,-2.3]"},
               {"?last=x", "[1,2,3,4,57.3,-2.3]"},  {"?a=1&last=1", "[-2.3]"}};
  for (const auto& c : cases) {
    std::string body = body_of(a.get(std::string("/api/history") + c.q));
    EXPECT_EQ(body.rfind(std::string("{\"t\":") + c.t + ",\"cpu\":", 0), 0u) << c.q << " " << body;
  }
  std::string body = body_of(a.get("/api/history?last=1"));
  // The full body pins the order of the series and that all of them have as many entries as "t",
  // here one.
  EXPECT_EQ(body,
            "{\"t\":[-2.3],\"cpu\":[null],\"cpu_temp\":[-2.3],\"gpu\":[null],\"gpu_temp\":[null],\"ram\":[null],"
            "\"cpu_w\":[null],\"gpu_w\":[null],\"wall_w\":[null],\"net_rx\":[null],\"net_tx\":[null]}");
}

TEST(ApiRoutes, HistoryRingKeeps3600Points) {
  AgentState st;
  // Publishes 0 to 3600, one point more than the ring holds, so the point at 0 is dropped and the
  // front becomes 1.
  for (int i = 0; i < 3601; ++i) publish_sample(st, "{}", point(i));
  ASSERT_EQ(st.history.size(), 3600u);
  EXPECT_EQ(st.history.front().t, 1);
  EXPECT_EQ(st.history.back().t, 3600);
}

TEST(ApiRoutes, AlertsLimitsAndAck) {
  AgentServer a;
  a.start();
  std::string doc = body_of(a.get("/api/alerts"));
  EXPECT_EQ(doc.rfind("{\"alerts\":[],\"unacked\":0,\"guard\":{", 0), 0u) << doc;
  EXPECT_NE(doc.find("\"alerts_only\":true"), std::string::npos);
  EXPECT_NE(doc.find("\"os\":\"linux\""), std::string::npos);
  EXPECT_NE(doc.find(",\"keep_days\":4}"), std::string::npos);

  // An accepted change has two visible effects checked below: the line in limits.conf and an info
  // alert in the feed.
  EXPECT_EQ(body_of(a.post("/api/limits?pause_gpu_temp=85")), "{\"ok\":true,\"error\":\"\"}");
  std::string limits;
  ASSERT_TRUE(read_file(a.cfg.state_dir + "/limits.conf", limits));
  EXPECT_NE(limits.find("\npause_gpu_temp = 85\n"), std::string::npos);
  std::string feed = body_of(a.get("/api/alerts.txt"));
  EXPECT_NE(feed.find("\tinfo\tLimitele au fost schimbate din aplicație.\n"), std::string::npos) << feed;

  // A value out of range is reported in the body with the parameter's name and the rejected
  // number.
  EXPECT_EQ(body_of(a.post("/api/limits?pause_gpu_temp=200")),
            "{\"ok\":false,\"error\":\"valoare greșită pentru pause_gpu_temp: 200\"}");
  // The reset removes the file itself; reading it afterwards must fail.
  EXPECT_EQ(body_of(a.post("/api/limits?reset")), "{\"ok\":true,\"error\":\"\"}");
  std::string gone;
  EXPECT_FALSE(read_file(a.cfg.state_dir + "/limits.conf", gone));

  // The three limit requests have left two alerts waiting, which the next steps acknowledge one at
  // a time.
  EXPECT_NE(body_of(a.get("/api/alerts")).find("\"unacked\":2,"), std::string::npos);
  int64_t first = a.st.alerts.list().at(0).id;
  EXPECT_EQ(body_of(a.post("/api/alerts/ack?id=" + std::to_string(first))), "{\"ok\":true}");
  EXPECT_NE(body_of(a.get("/api/alerts")).find("\"unacked\":1,"), std::string::npos);
  // A malformed id is refused and acknowledges nothing (it used to be read as its leading digits).
  const int64_t second = a.st.alerts.list().at(1).id;
  // Covers a word, a real id with a letter after it, a negative number and zero. The real id
  // matters most: reading its digits alone would acknowledge an alert.
  for (const std::string& bad : std::vector<std::string>{"abc", std::to_string(second) + "x", "-3", "0"}) {
    std::string r = a.post("/api/alerts/ack?id=" + bad);
    EXPECT_EQ(status_of(r), 400) << bad;
    EXPECT_EQ(body_of(r), "{\"ok\":false,\"error\":\"id: '" + bad + "' is not an alert number\"}");
  }
  // Still one: the refused ids changed nothing.
  EXPECT_NE(body_of(a.get("/api/alerts")).find("\"unacked\":1,"), std::string::npos);
  EXPECT_EQ(body_of(a.post("/api/alerts/ack")), "{\"ok\":true}");  // no id: all
  EXPECT_EQ(body_of(a.get("/api/alerts.txt")), "");
  // Acknowledging is a POST; a GET of the same path finds no route.
  EXPECT_EQ(status_of(a.get("/api/alerts/ack")), 404);
}

TEST(ApiRoutes, GpuCoresAndResetMarks) {
  AgentServer a;
  a.start();
  // Incidents come from this file in tester_dir, one JSON object per line, and are placed in the
  // answer's array.
  write_file_atomic(a.st.tester_dir + "/cores.jsonl", "{\"sm\":3}\n");
  EXPECT_NE(body_of(a.get("/api/gpucores")).find("\"incidents\":[{\"sm\":3}]"), std::string::npos);
  // The device picks the mark's file name: dev=ram writes cores-reset-ram.txt, and no device
  // writes cores-reset.txt.
  EXPECT_EQ(body_of(a.post("/api/gpucores/reset?dev=ram")), "{\"ok\":true}");
  EXPECT_EQ(body_of(a.post("/api/gpucores/reset")), "{\"ok\":true}");
  std::string s;
  EXPECT_TRUE(read_file(a.st.tester_dir + "/cores-reset-ram.txt", s));
  EXPECT_TRUE(read_file(a.st.tester_dir + "/cores-reset.txt", s));
  // A device that was not reset shows 0, as cpu does here.
  EXPECT_NE(body_of(a.get("/api/gpucores")).find("\"resets\":{\"cpu\":0,\"ram\":"), std::string::npos);
}

TEST(ApiRoutes, RelayToPeer) {
  // Echoes the method and target it received, so the relayed body shows that the "/peer/1" prefix
  // was removed and the query kept.
  LocalServer peer([](const std::string& req) {
    return LocalServer::reply(200, "{\"from\":\"" + req.substr(0, req.find(" HTTP")) + "\"}");
  });
  int gone_port;
  {
    // Lives just long enough to obtain a port number. Once the block ends nothing listens there,
    // and a relay to it has to fail.
    LocalServer gone([](const std::string&) { return std::string(); });
    gone_port = gone.port();
  }
  AgentServer a;
  a.cfg.peers = {{"sus", peer.base()}, {"jos", "http://127.0.0.1:" + std::to_string(gone_port)}};
  a.start();
  std::string r = a.get("/peer/1/api/alerts?x=1");
  EXPECT_EQ(status_of(r), 200);
  EXPECT_NE(r.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(body_of(r), "{\"from\":\"GET /api/alerts?x=1\"}");

  EXPECT_EQ(body_of(a.post("/peer/1/api/alerts/ack?id=all")), "{\"from\":\"POST /api/alerts/ack?id=all\"}");
  // Index 1 is the POST, since the requests were made one after the other.
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].find(std::string("\r\nX-Kovra: ") + kRequestMarker + "\r\n"), std::string::npos);
  // A relayed POST without a body still states its length, so the receiver does not wait for data.
  EXPECT_NE(reqs[1].find("\r\nContent-Length: 0\r\n"), std::string::npos);

  // Peers are numbered from 1, so with two configured both 0 and 3 are out of range. The others
  // have a malformed number or a path outside /api/.
  for (const char* bad : {"/peer/3/api/alerts", "/peer/0/api/alerts", "/peer/1/x", "/peer/1", "/peer//api/x",
                          "/peer/1x/api/alerts", "/peer/-1/api/alerts"}) {
    std::string resp = a.get(bad);
    EXPECT_EQ(status_of(resp), 404) << bad;
    EXPECT_EQ(body_of(resp), "not found") << bad;
  }
  // Unchanged from before the loop: none of the bad paths was forwarded.
  EXPECT_EQ(peer.requests().size(), 2u);

  r = a.get("/peer/2/api/alerts");
  // A valid number whose peer does not answer gives 502, as opposed to 404 for a number that names
  // no peer.
  EXPECT_EQ(status_of(r), 502);
  EXPECT_EQ(body_of(r), "peer offline");
}

TEST(ApiRoutes, RelayToTester) {
  LocalServer tester([](const std::string& req) {
    // The state answer is tied to this exact query. If the agent asked in another way, it would
    // get the general "ok" reply and the state check would fail.
    if (req.rfind("GET /api/state?since=999999999 ", 0) == 0) return LocalServer::reply(200, "{\"status\":\"idle\"}");
    if (req.rfind("GET /api/info ", 0) == 0) return LocalServer::reply(200, "{\"gpus\":[1]}");
    return LocalServer::reply(200, "{\"ok\":true}");
  });
  AgentServer a;
  a.st.tester.base = tester.base();
  a.start();
  EXPECT_EQ(body_of(a.get("/api/gputest/state")), "{\"status\":\"idle\"}");
  EXPECT_EQ(body_of(a.get("/api/gputest/info")), "{\"gpus\":[1]}");
  // start=1 asks the agent to start the tester if needed, which changes state, so this GET carries
  // the marker header.
  EXPECT_EQ(body_of(a.get("/api/gputest/info?start=1", "X-Kovra: 1\r\n")), "{\"gpus\":[1]}");
  EXPECT_EQ(body_of(a.post("/api/gputest/start?preset=rapid&tests=a,b")), "{\"ok\":true,\"error\":\"\"}");
  // %20 decodes to a space, which a preset may not contain.
  EXPECT_EQ(body_of(a.post("/api/gputest/start?preset=a%20b")), "{\"ok\":false,\"error\":\"bad request\"}");
  EXPECT_EQ(body_of(a.post("/api/gputest/stop")), "{\"ok\":true}");
  EXPECT_EQ(status_of(a.get("/api/gputest/start")), 404);

  // Counts the POST requests that arrived and checks that both marker headers are on them.
  int posts = 0;
  for (const auto& req : tester.requests()) {
    if (req.rfind("POST", 0) != 0) continue;
    ++posts;
    EXPECT_NE(req.find(std::string("\r\nX-Kovra: ") + kRequestMarker + "\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find(std::string("\r\nX-Kovra-GPU: ") + kRequestMarker + "\r\n"), std::string::npos) << req;
  }
  EXPECT_EQ(posts, 2);  // start and stop; the refused preset never reached the tester
  auto reqs = tester.requests();
  bool saw_start = false;
  // The query's values arrive as a form body, completed with device=0 and stop_temp=87, which the
  // request did not give. The comparison covers everything after the blank line, so an extra field
  // fails too.
  for (const auto& req : reqs)
    if (req.rfind("POST /api/start ", 0) == 0)
      saw_start = req.substr(req.find("\r\n\r\n") + 4) == "preset=rapid&tests=a,b&device=0&stop_temp=87";
  EXPECT_TRUE(saw_start);
}

// Each route reads its parameters by exact key: a longer key that ends in the same letters is
// another parameter ("xid" is not "id", "restart" is not "start").
TEST(ApiRoutes, QueryLookAlikesAreOtherKeys) {
  LocalServer tester([](const std::string& req) {
    if (req.rfind("GET /api/info ", 0) == 0) return LocalServer::reply(200, "{\"gpus\":[1]}");
    return LocalServer::reply(200, "{\"ok\":true}");
  });
  // Without a guard, so the alerts in the store are the two added below.
  AgentServer a(false);
  a.st.tester.base = tester.base();
  a.start();
  // Not a start: a plain GET needs no marker and reaches the tester as a read.
  EXPECT_FALSE(changes_state({"GET", "/api/gputest/info?restart=1", "/api/gputest/info", "restart=1", ""}));
  EXPECT_EQ(body_of(a.get("/api/gputest/info?restart=1")), "{\"gpus\":[1]}");
  // Neither key is known, so the start goes out with the defaults: preset maxim and an empty test
  // list.
  EXPECT_EQ(body_of(a.post("/api/gputest/start?xpreset=rapid&xtests=a")), "{\"ok\":true,\"error\":\"\"}");
  bool saw_start = false;
  for (const auto& req : tester.requests())
    if (req.rfind("POST /api/start ", 0) == 0)
      saw_start = req.substr(req.find("\r\n\r\n") + 4) == "preset=maxim&tests=&device=0&stop_temp=87";
  EXPECT_TRUE(saw_start);

  for (double v : {1.0, 2.0, 3.0}) publish_sample(a.st, "{}", point(v));
  // Read as last=1, the answer would hold just the point 3; all three show that the key was not
  // matched.
  EXPECT_EQ(body_of(a.get("/api/history?blast=1")).rfind("{\"t\":[1,2,3],", 0), 0u);
  a.get("/api/metrics?xlite=1");
  EXPECT_GT(a.st.last_client.load(), 0);  // not the light poll

  // The variable names are labels for the two alerts, not their id values.
  int64_t five = a.st.alerts.add("warn", "a", "unu", "");
  int64_t seven = a.st.alerts.add("warn", "b", "doi", "");
  EXPECT_EQ(body_of(a.post("/api/alerts/ack?xid=" + std::to_string(five) + "&id=" + std::to_string(seven))),
            "{\"ok\":true}");
  // xid comes first in the query, so a search for "id=" anywhere in the text would have
  // acknowledged the other alert.
  for (const Alert& al : a.st.alerts.list()) EXPECT_EQ(al.acked, al.id == seven) << al.id;

  // An unrecognised device is not refused: it leaves the general mark, and no mark for the
  // processor.
  EXPECT_EQ(body_of(a.post("/api/gpucores/reset?dev=cpux")), "{\"ok\":true}");
  std::string s;
  EXPECT_TRUE(read_file(a.st.tester_dir + "/cores-reset.txt", s));
  EXPECT_FALSE(read_file(a.st.tester_dir + "/cores-reset-cpu.txt", s));
}

TEST(ApiRoutes, TesterMissing) {
  // The tester address has no listener and system_paths points into the temporary home, so there
  // is neither a running tester nor a program to start.
  AgentServer a;
  a.start();
  std::string body = body_of(a.get("/api/gputest/info?start=1", "X-Kovra: 1\r\n"));
  EXPECT_EQ(body, "{\"error\":\"Testele hardware nu sunt instalate (lipsește kovra-gpu)\"}");
  // A start reports the same reason as the info request, but in the ok/error form that its caller
  // expects.
  EXPECT_EQ(body_of(a.post("/api/gputest/start")),
            "{\"ok\":false,\"error\":\"Testele hardware nu sunt instalate (lipsește kovra-gpu)\"}");
}

TEST(ApiRoutes, PrometheusMetrics) {
  AgentServer a;
  a.cfg.peers = {{"sus", "http://10.0.0.9:7878"}, {"jos", "http://10.0.0.8:7878"}};
  a.start();
  a.st.alerts.add("warn", "heat", "cald", "");
  a.st.alerts.add("warn", "ram", "plin", "");
  int64_t acked = a.st.alerts.add("crit", "disk", "plin", "");
  // Acknowledged so that the crit count must be 0 although the alert is still in the list.
  a.st.alerts.ack(std::to_string(acked));
  {
    // The server is already running, so peer_up is changed under the lock. Entries follow the
    // order of cfg.peers: the first is up and the second, -1, has not been polled.
    std::lock_guard<std::mutex> g(a.st.lock);
    a.st.peer_up = {1, -1};
  }
  std::string r = a.get("/metrics");
  EXPECT_EQ(status_of(r), 200);
  // The version belongs to the Prometheus text format and must be in the header beside the
  // charset.
  EXPECT_NE(r.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << r;
  std::string body = body_of(r);
  for (const char* line : {"kovra_alerts_unacknowledged{level=\"warn\"} 2\n", "kovra_alerts_unacknowledged{level=\"crit\"} 0\n",
                           "kovra_guard_enabled 1\n", "kovra_peer_up{peer=\"sus\"} 1\n"})
    EXPECT_NE(body.find(line), std::string::npos) << line << body;
  // An unpolled peer has no line at all, since 0 would claim that it is down.
  EXPECT_EQ(body.find("peer=\"jos\""), std::string::npos) << body;
  EXPECT_EQ(body.find("kovra_cpu_usage_ratio"), std::string::npos) << "no sample yet";

  // The same checks as every route, and reading only.
  EXPECT_EQ(status_of(a.post("/metrics")), 404);
  // Sent raw because get() fills in the loopback address; a foreign Host name has to be refused
  // with 403.
  EXPECT_EQ(status_of(raw_exchange(a.port(), "GET /metrics HTTP/1.1\r\nHost: evil.example\r\n\r\n")), 403);
}

TEST(ApiRoutes, GpuCoresAnswerStaysValidJsonWithACorruptLine) {
  AgentServer a;
  a.start();
  // The middle line has a string that is never closed, as after an interrupted write. Copied as it
  // is, it would break the whole answer; instead it is left out and the lines around it stay in
  // order.
  write_file_atomic(a.st.tester_dir + "/cores.jsonl", "{\"sm\":3}\n{\"sm\":4,\"msg\":\"cut}\n{\"sm\":5}\n");
  std::string body = body_of(a.get("/api/gpucores"));
  // Checks the complete document, since the incidents could look right while the text around them
  // no longer parses.
  EXPECT_TRUE(json_object_valid(body)) << body;
  EXPECT_NE(body.find("\"incidents\":[{\"sm\":3},{\"sm\":5}]"), std::string::npos) << body;
}
