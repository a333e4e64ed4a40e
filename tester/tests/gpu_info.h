// Text forms used by the device query.
#pragma once
#include <string>

// Driver version major*1000 + minor*10 as "major.minor".
std::string cuda_version_text(int version);
// PCI location "bb:dd.0" in lower-case hex from the bus and device numbers.
std::string pci_bus_text(int bus, int device);
