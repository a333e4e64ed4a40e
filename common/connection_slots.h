// The connection-slot rule both servers share: how many connections are served at once, and who
// gives a slot up when all are taken, so that clients sending a byte now and then cannot keep a
// server from answering anyone else.
#pragma once
#include <chrono>

#include "common/head_readers.h"

struct SlotRule {
  int max_connections = 32;
  // Threads of dropped slow clients may take a moment to end; newcomers may use their slots
  // meanwhile, up to this many over the limit.
  int evicted_slack = 8;
  // When every slot is taken, the client that has been sending its head longest gives its slot
  // up once it has been at it this long. None by default, however briefly: clients that drip a
  // byte and reconnect whenever they are dropped are always young, and a normal client's head
  // arrives whole at once.
  std::chrono::milliseconds slow_reader_age{0};
};

// Whether a newcomer gets a slot while `active` connections are being served. When every slot is
// taken, the client in `readers` that has been sending its head longest (for at least the rule's
// age) is shut down to make room; only when there is none is the newcomer refused.
bool admit_connection(int active, const SlotRule& rule, HeadReaders& readers);
