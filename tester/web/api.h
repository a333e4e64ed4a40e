// The tester's API in front of the Runner: request checks, read routes and action routes.
#pragma once
#include <atomic>
#include <string>

#include "tester/web/http_server.h"

class Runner;

struct ApiContext {
  std::string port;  // decimal text, as the Host header carries it
  std::string bind;
  std::string data_dir;
  Runner& runner;
  std::atomic<bool>& quit;            // set by /api/quit
  std::atomic<double>& last_request;  // Unix seconds of the last checked request
};

HttpResp api_handle(const ApiContext& ctx, const HttpReq& req);

// The shapes every route answers with.
HttpResp api_ok();
HttpResp api_error(int status, const std::string& message);
HttpResp api_document(std::string json);

// Route groups, called after the checks.
HttpResp api_read(const ApiContext& ctx, const HttpReq& req);
HttpResp api_action(const ApiContext& ctx, const HttpReq& req);
