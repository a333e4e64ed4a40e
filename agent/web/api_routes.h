// The agent's API: every route a request that passed the checks may reach.
#pragma once
#include <string>

#include "agent/web/http_server.h"

struct AgentState;
struct Config;

// Reads one request from the accepted socket, checks it and answers it. The caller closes fd.
void serve_connection(int fd, const Config& cfg, AgentState& st);

// Answers a request that passed the checks.
void route_request(int fd, const HttpReq& req, const Config& cfg, AgentState& st);

// The /metrics body (Prometheus text format) from the latest sample and the agent's state.
std::string prometheus_text(const Config& cfg, AgentState& st);
// The history document for the query's "last=N" (every point when absent, 0 or too large).
std::string history_json(AgentState& st, const std::string& query);
// The alerts document with the guard's status and keep_days.
std::string alerts_json(const Config& cfg, AgentState& st);
// The peers list: this agent first, then the configured peers.
std::string peers_json(const Config& cfg);
// Relays "/peer/<n>/api/..." to peer n; 404 for a bad number or path, 502 when it is silent.
void relay_to_peer(int fd, const HttpReq& req, const Config& cfg, int cancel_fd);
