// Streaming JSON builder: callers state the structure, the writer places the commas.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& begin_array();
  JsonWriter& end();
  JsonWriter& key(std::string_view k);
  JsonWriter& value(const std::string& s) { return value_str(s.c_str()); }
  JsonWriter& value(const char* s) { return value_str(s ? s : ""); }
  JsonWriter& value(bool b);
  JsonWriter& value(int64_t v);
  JsonWriter& value(uint64_t v);
  JsonWriter& value(int32_t v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& value(uint32_t v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& value(long long v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& value(unsigned long long v) { return value(static_cast<uint64_t>(v)); }
  JsonWriter& value(double v);
  template <typename T>
  JsonWriter& kv(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }
  JsonWriter& raw(std::string_view json);
  const std::string& text() const { return out; }

  std::string out;

 private:
  JsonWriter& value_str(const char* s);
  void separator();
  void push(char closer);

  std::vector<uint64_t> first;  // one bit per open container: nothing written in it yet
  std::string closers;
  bool after_key = false;
  size_t depth = 0;
};

// "%.2f" with trailing zeros dropped, "-0" as "0", non-finite as null.
std::string json_double_text(double v);
// Appends s as a quoted JSON string, reading up to its first zero byte.
void json_escape_into(std::string& out, std::string_view s);
