// The agent's API: every route a request that passed the checks may reach.
#pragma once
#include <string>
#include <string_view>

#include "agent/web/http_server.h"

struct AgentState;
struct Config;

// Reads one request from the accepted socket, checks it and answers it. The caller closes fd.
void serve_connection(int fd, const Config& cfg, AgentState& st);

// True for a GET route that changes something (starting kovra-gpu).
bool changes_state(const agent_http::HttpReq& req);

// The answer to a request that passed the checks.
agent_http::HttpResp route_request(const agent_http::HttpReq& req, const Config& cfg, AgentState& st);

// The /metrics body (Prometheus text format) from the latest sample and the agent's state.
std::string prometheus_text(const Config& cfg, AgentState& st);
// The history document for the query's "last=N" (every point when absent, 0 or too large).
std::string history_json(AgentState& st, const std::string& query);
// The alerts document with the guard's status and keep_days.
std::string alerts_json(const Config& cfg, AgentState& st);
// One test alert to every configured channel at once: each channel's result as JSON.
std::string alert_test_answer(AgentState& st);
// The peers list: this agent first, then the configured peers.
std::string peers_json(const Config& cfg);
class RelayGate;
// False for a relay target holding "..", a space or a control byte, as sent or %-decoded.
bool relay_target_ok(std::string_view target);
// Relays "/peer/<n>/api/..." to peer n; 404 for a bad number or path, 503 when `gate` (may be
// null) has no place for it, the peer's own status and text when it refused, 502 when it is
// silent or its answer is too large.
agent_http::HttpResp relay_to_peer(const agent_http::HttpReq& req, const Config& cfg, int cancel_fd,
                                   RelayGate* gate = nullptr);
