// Per-SM counts as every SM test reports them: an object keyed by the decimal SM numbers.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "common/json_writer.h"

template <class Count>
void write_sm_map(JsonWriter& w, const std::map<uint32_t, Count>& counts) {
  w.begin_object();
  for (const auto& [sm, n] : counts) w.kv(std::to_string(sm), n);
  w.end();
}
