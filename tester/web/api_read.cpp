// GET and HEAD routes: the page, the icon and the Runner's documents.
#include <cstdint>

#include "common/json_writer.h"
#include "tester/run/runner.h"
#include "tester/web/api.h"
#include "tester/web/page.h"

using namespace tester_http;

namespace {

// "since" as an unsigned decimal; anything else counts as 0 (all records).
uint64_t since_param(const std::string& text) {
  if (text.empty()) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t next = n * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != n) return UINT64_MAX;  // past every record there will ever be
    n = next;
  }
  return n;
}

std::string with_data_dir(std::string info, const std::string& data_dir) {
  std::string tail = "\"data_dir\":";
  json_escape_into(tail, data_dir);
  if (info.size() < 2 || info.back() != '}') return "{" + tail + "}";
  info.pop_back();
  if (info.back() != '{') info += ',';
  return info + tail + "}";
}

}  // namespace

HttpResp api_read(const ApiContext& ctx, const HttpReq& req) {
  const std::string& p = req.path;
  if (p == "/" || p == "/index.html") {
    HttpResp r{200, "text/html; charset=utf-8", page_html(), {}};
    r.headers["Content-Security-Policy"] =
        "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; connect-src 'self'";
    return r;
  }
  if (p == "/icon.svg") return HttpResp{200, "image/svg+xml", icon_svg(), {}};
  if (p == "/api/info") return api_document(with_data_dir(ctx.runner.info_json(req.param("refresh") == "1"), ctx.data_dir));
  if (p == "/api/live") return api_document(ctx.runner.live_json());
  if (p == "/api/state") return api_document(ctx.runner.state_json(since_param(req.param("since"))));
  if (p == "/api/history") return api_document(ctx.runner.history_json());
  if (p == "/api/cores") return api_document(ctx.runner.cores_json());
  if (p == "/api/report") {
    std::string id = req.param("id");
    std::string text;
    // The Runner accepts only digits and dashes, so the id is safe in a path and a header.
    if (!ctx.runner.report(id, text)) return api_error(404, "not found");
    HttpResp r{200, "application/x-ndjson; charset=utf-8", std::move(text), {}};
    if (req.param("dl") == "1")
      r.headers["Content-Disposition"] = "attachment; filename=\"kovra-gpu-" + id + ".jsonl\"";
    return r;
  }
  return api_error(404, "not found");
}
