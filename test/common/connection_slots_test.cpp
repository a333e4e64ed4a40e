// The slot rule both servers use: free slots are given out, a full house drops its slowest head
// reader for the newcomer, and past the slack nobody is dropped or let in.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "common/connection_slots.h"

using namespace std::chrono_literals;

TEST(ConnectionSlots, WhoGetsASlot) {
  struct Case {
    const char* what;
    int active;
    bool reader;                   // one connection is still sending its head
    std::chrono::milliseconds age;  // the rule's slow-reader age
    bool admitted;
    bool reader_dropped;
  } cases[] = {
      {"a free slot", 31, true, 0ms, true, false},
      {"full, nobody reading a head", 32, false, 0ms, false, false},
      {"full, the reader is not slow yet", 32, true, std::chrono::hours(1), false, false},
      {"full, the slow reader makes room", 32, true, 0ms, true, true},
      {"inside the slack", 39, true, 0ms, true, true},
      {"past the slack", 40, true, 0ms, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    HeadReaders readers;
    if (c.reader) readers.start(pair[0]);
    SlotRule rule{32};
    rule.slow_reader_age = c.age;
    EXPECT_EQ(admit_connection(c.active, rule, readers), c.admitted);
    char b;
    EXPECT_EQ(::recv(pair[1], &b, 1, MSG_DONTWAIT) == 0, c.reader_dropped);
    EXPECT_EQ(readers.count(), c.reader && !c.reader_dropped ? 1u : 0u);
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(ConnectionSlots, EachServerItsOwnSize) {
  HeadReaders none;
  EXPECT_TRUE(admit_connection(64, SlotRule{65}, none));
  EXPECT_FALSE(admit_connection(65, SlotRule{65}, none));
}
