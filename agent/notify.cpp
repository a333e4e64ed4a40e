#include "agent/notify.h"

#include "agent/spawn.h"

void notify_desktop(const std::string& title, const std::string& text, bool critical) {
  // "--" ends the options, so a title that starts with "-" is still shown as a title.
  spawn_detached({"notify-send", "-u", critical ? "critical" : "normal", "-a", "Kovra Monitor", "--", title, text},
                 true, false);
}
