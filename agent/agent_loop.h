// kovrad's life after its configuration: alerts store, guard, listener, threads, shutdown.
#pragma once

struct Config;

// Runs until SIGINT or SIGTERM. 0 after a clean stop, 1 when the listener cannot be set up.
int run_agent(Config& cfg);
