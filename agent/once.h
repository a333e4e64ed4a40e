// `kovrad --once`: one measurement printed to standard output.
#pragma once
#include <cstdio>

struct Config;

// Samples twice in full mode 500 ms apart and prints the second metrics document; returns 0.
int print_once(const Config& config, FILE* out = stdout);
