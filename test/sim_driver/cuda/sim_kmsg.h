// The kernel log lines the NVIDIA driver writes when a kernel faults, written by the simulated
// driver to the file KOVRA_KMSG names, in /dev/kmsg's record form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// PCI domain and bus of device `device`: KOVRA_SIM_PCI ("domain:bus" in hex per device,
// comma-separated; the simulated NVML reads the same setting) when it names this device, else
// domain 0, bus device + 1.
struct PciPlace {
  unsigned domain = 0;
  unsigned bus = 1;
};
PciPlace pci_place(int device);

// Physical place of one SM: graphics processing cluster, TPC within it, SM within the TPC.
struct SmPlace {
  int gpc = 0;
  int tpc = 0;
  int sm = 0;
};

// Where SM `sm` sits: KOVRA_SIM_SM_LAYOUT ("gpc.tpc.sm" per SM index, comma-separated) when it
// names this SM, else SMs spread over KOVRA_SIM_GPCS clusters (default 4) two per TPC, the
// way the hardware hands out SM numbers: pairs go round the clusters.
SmPlace sm_place(uint32_t sm);

// The driver's Xid lines for an illegal access by SM `sm` of device `device`, as KOVRA_SIM_XID
// asks: "bracket" (default, Xid 13 with "(GPC g, TPC t, SM s)"), "gpcclient" (Xid 31, an MMU
// fault naming "GPC<g> GPCCLIENT_T1_<n>"), "both" or "none".
std::vector<std::string> fault_xid_lines(int device, uint32_t sm);

// Appends the fault's Xid lines to KOVRA_KMSG; nothing when it is unset. KOVRA_SIM_XID_PID=unknown
// writes them the way older drivers do, without the process; KOVRA_SIM_XID_LATE=1 holds every
// line after the first back until the next process starts the driver (a log that passes lines on
// late: they arrive after the next fault's worker started, stamped with their own fault's time).
void log_fault(int device, uint32_t sm);
// Appends the lines held back by KOVRA_SIM_XID_LATE, with their own time stamps.
void deliver_late_lines();

}  // namespace sim
