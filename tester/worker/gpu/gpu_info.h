// The device query and the text forms it uses.
#pragma once
#include <string>

#include "tester/base/test_args.h"

// Driver version major*1000 + minor*10 as "major.minor".
std::string cuda_version_text(int version);
// PCI location "bb:dd.0" in lower-case hex, "dddd:bb:dd.0" when the domain is not 0: the text
// NVML's side prints too (nvml_bus_text), which is how the two are joined.
std::string pci_bus_text(int domain, int bus, int device);

// The worker's --info: whether the driver loads and the cards it offers, as one "info" line.
int gpu_info(const TestArgs& a);
