// Desktop notifications through the notify-send command.
#pragma once
#include <string>

// Shows a notification and returns at once. Title and text travel only as separate
// arguments of notify-send (never through a shell); the process is not waited for and a
// missing command is ignored. `critical` asks for the critical urgency.
void notify_desktop(const std::string& title, const std::string& text, bool critical);
