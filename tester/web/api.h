// The tester's API in front of the Runner: request checks, read routes and action routes.
#pragma once
#include <atomic>
#include <string>

#include "common/local_admins.h"
#include "tester/web/http_server.h"

class Runner;

struct ApiContext {
  std::string port;  // decimal text, as the Host header carries it
  std::string bind;
  std::string data_dir;
  Runner& runner;
  std::atomic<bool>& quit;            // set by /api/quit
  std::atomic<double>& last_request;  // Unix seconds of the last checked request
  const LocalAdmins* admins = nullptr;  // who may change anything from this machine; null: own uid and root
};

tester_http::HttpResp api_handle(const ApiContext& ctx, const tester_http::HttpReq& req);

// The shapes every route answers with.
tester_http::HttpResp api_ok();
tester_http::HttpResp api_error(int status, const std::string& message);
tester_http::HttpResp api_document(std::string json);

// Route groups, called after the checks.
tester_http::HttpResp api_read(const ApiContext& ctx, const tester_http::HttpReq& req);
tester_http::HttpResp api_action(const ApiContext& ctx, const tester_http::HttpReq& req);
