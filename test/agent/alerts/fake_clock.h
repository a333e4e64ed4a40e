// A wall clock that tests move by hand.
#pragma once
#include <memory>

#include "agent/alerts/alert_store.h"

struct FakeClock {
  std::shared_ptr<double> now = std::make_shared<double>(1.7e9);
  WallClock fn() const {
    auto p = now;
    return [p] { return *p; };
  }
  void advance(double s) { *now += s; }
};
