#include "tester/web/api.h"

#include "common/json_writer.h"
#include "common/request_marker.h"
#include "tester/base/clocks.h"

using namespace tester_http;

namespace {

std::string header(const HttpReq& req, const std::string& name) {
  auto it = req.headers.find(name);
  return it == req.headers.end() ? std::string() : it->second;
}

// Only names this machine's page is served under: a page from another host name that
// happens to resolve here (DNS rebinding) must not reach the API.
bool host_allowed(const ApiContext& ctx, const std::string& host) {
  return host == "localhost:" + ctx.port || host == "127.0.0.1:" + ctx.port || host == ctx.bind + ":" + ctx.port;
}

// A GET that sets work going (a scan of the devices) is guarded like a POST.
bool changes_state(const HttpReq& req) {
  return req.method == "POST" || (req.path == "/api/info" && req.param("refresh") == "1");
}

}  // namespace

HttpResp api_ok() { return HttpResp{200, "application/json; charset=utf-8", "{\"ok\":true}", {}}; }

HttpResp api_error(int status, const std::string& message) {
  JsonWriter w;
  w.begin_object().kv("error", message).end();
  return HttpResp{status, "application/json; charset=utf-8", w.text(), {}};
}

HttpResp api_document(std::string json) {
  return HttpResp{200, "application/json; charset=utf-8", std::move(json), {}};
}

HttpResp api_handle(const ApiContext& ctx, const HttpReq& req) {
  if (!host_allowed(ctx, header(req, "host"))) return api_error(403, "bad host");
  if (changes_state(req)) {
    // A browser says where a request comes from; another site's page changes nothing here.
    if (header(req, "sec-fetch-site") == "cross-site") return api_error(403, "cross-site request blocked");
    // A browser adds no custom header to a foreign page's request without asking us
    // first, so the marker shows the request comes from our page or from the agent.
    auto it = req.headers.find("x-kovra-gpu");
    if (it == req.headers.end() || it->second != kRequestMarker) return api_error(403, "missing header");
    // Reading stays open to every local user; changing needs the right one.
    static const LocalAdmins own = [] {
      std::string unused;
      return local_admins("", "kovra-gpu", "--admin-group GROUP", nullptr, unused);
    }();
    std::string why = local_change_refusal(req.ends ? &*req.ends : nullptr, ctx.admins ? *ctx.admins : own);
    if (!why.empty()) return api_error(403, why);
  }
  ctx.last_request.store(wall_now());
  if (req.method == "GET" || req.method == "HEAD") return api_read(ctx, req);
  if (req.method == "POST") return api_action(ctx, req);
  return api_error(405, "method not allowed");
}
