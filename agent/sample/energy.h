// Today's energy at the wall socket, kept in energy.txt across restarts of the same day.
#pragma once
#include <string>

struct EnergyAccount {
  std::string path;  // empty: nothing is written
  std::string day;   // local date "%Y-%m-%d" of the account
  double wh = 0;
  double saved_t = -1;  // steady seconds of the last write; -1 = not yet

  // Loads today's value from the file when it holds today's date.
  void open(const std::string& file, double now_wall);
  // Adds wall_w over dt seconds, starting a new account when the local date changed; writes the
  // file at most once a minute.
  void add(double wall_w, double dt, double now_wall, double now_steady);
};

// Local date of a Unix time as "%Y-%m-%d".
std::string local_date(double wall);
