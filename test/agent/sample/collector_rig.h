// A collector over a scratch copy of a fixture tree, with fake clocks the tests advance.
#pragma once
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "test/agent/platform/fixture_tree.h"

struct Rig {
  std::shared_ptr<FakeMachine> m;
  Config cfg;
  std::unique_ptr<Collector> c;
  explicit Rig(const std::string& fixture, bool with_state = true) {
    m = make_machine(fixture);
    for (const char* mount : {"/", "/boot/efi", "/home", "/media/ana/USB STICK"}) m->fs[mount] = {1000, 250};
    m->addrs = {{"enp5s0", "192.168.1.20", true}, {"enp6s0", "10.1.1.1", true}, {"wlp0s20f3", "192.168.0.9", true}};
    if (with_state) cfg.state_dir = scratch_dir("state");
    c = std::make_unique<Collector>(cfg, env_of(m));
  }
  // Advances the fake clocks by `dt` seconds and samples.
  const std::string& sample(bool full, double dt = 1.0) {
    m->steady += dt;
    m->wall += dt;
    c->sample(full);
    return c->doc;
  }
};

// A raw JSON number (null as NaN).
inline double num(const std::string& raw) { return raw == "null" ? NAN : std::strtod(raw.c_str(), nullptr); }

