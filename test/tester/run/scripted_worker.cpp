// A stand-in worker for the run tests: it plays a script of output lines and actions, so a test
// can make a step hang, crash, exit early or print garbage on demand.
//
// Command line (as the Runner passes it): --dir D --worker [--info] [--script NAME] [--device N]
// [--seed N] [--from N]. Every start appends its arguments to D/argv.log. "--info" prints
// D/info.txt (or a no-driver info line). Script lines of D/NAME:
//   text              printed as one line ("$FROM" becomes the --from value, -1 without it)
//   [first] text      only when started without --from; [resumed] text only with it
//   !sleep MS         pause
//   !hang             sleep until killed
//   !exit N           end with code N
//   !crash_from K     crash event with target --from (or K without it), exit code 3
//   !repeat N text    print the text N times
//   !stderr text      print the text on standard error
//   !partial text     print the text without a line feed and exit 0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string replace_from(std::string s, int from) {
  const std::string key = "$FROM";
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at))
    s.replace(at, key.size(), std::to_string(from));
  return s;
}

void out_line(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, script;
  bool info = false;
  int from = -1;
  std::string all;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--dir") {
      dir = next();
      continue;
    }
    all += (all.empty() ? "" : " ") + a;
    if (a == "--info") {
      info = true;
    } else if (a == "--script") {
      script = next();
      all += " " + script;
    } else if (a == "--from") {
      std::string v = next();
      from = std::atoi(v.c_str());
      all += " " + v;
    }
  }
  {
    std::ofstream log(dir + "/argv.log", std::ios::app);
    log << all << "\n";
  }
  if (info || script.empty()) {
    std::ifstream in(dir + "/info.txt");
    std::string line;
    if (!in) out_line("{\"ev\":\"info\",\"cuda\":false,\"error\":\"NVIDIA driver (CUDA) not found\"}");
    while (std::getline(in, line)) out_line(line);
    return 0;
  }
  std::ifstream in(dir + "/" + script);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("[first] ", 0) == 0) {
      if (from >= 0) continue;
      line = line.substr(8);
    } else if (line.rfind("[resumed] ", 0) == 0) {
      if (from < 0) continue;
      line = line.substr(10);
    }
    line = replace_from(line, from);
    if (line.rfind("!sleep ", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(line.c_str() + 7)));
    } else if (line == "!hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (line.rfind("!exit ", 0) == 0) {
      std::exit(std::atoi(line.c_str() + 6));
    } else if (line.rfind("!crash_from ", 0) == 0) {
      int target = from >= 0 ? from : std::atoi(line.c_str() + 12);
      out_line("{\"ev\":\"crash\",\"kind\":\"kg_alu\",\"target\":" + std::to_string(target) +
               ",\"msg\":\"launch failed\"}");
      std::exit(3);
    } else if (line.rfind("!repeat ", 0) == 0) {
      size_t sp = line.find(' ', 8);
      int n = std::atoi(line.c_str() + 8);
      std::string text = sp == std::string::npos ? "" : line.substr(sp + 1);
      for (int k = 0; k < n; ++k) std::fprintf(stdout, "%s\n", text.c_str());
      std::fflush(stdout);
    } else if (line.rfind("!stderr ", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str() + 8);
      std::fflush(stderr);
    } else if (line.rfind("!partial ", 0) == 0) {
      std::fputs(line.c_str() + 9, stdout);
      std::fflush(stdout);
      return 0;
    } else {
      out_line(line);
    }
  }
  return 0;
}
