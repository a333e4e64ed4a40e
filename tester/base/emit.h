// Worker event lines: one JSON object per line on standard output, flushed at once.
#pragma once
#include <string>
#include <string_view>

class JsonWriter;

void emit_line(const JsonWriter& w);
void emit_error(std::string_view msg);
// Writes the crash event and ends the process at once with code 3.
[[noreturn]] void emit_crash(std::string_view kind, int target, std::string_view msg);

// Tests capture events in-process by pointing the sink elsewhere; null restores stdout.
using EventSink = void (*)(const std::string& line, void* ctx);
void set_event_sink(EventSink sink, void* ctx);
