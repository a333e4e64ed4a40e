/*
 * Admits on the count alone below the limit; with the defaults, 32 to 39 active needs an eviction
 * and 40 refuses outright.
 */
#include "common/connection_slots.h"

bool admit_connection(int active, const SlotRule& rule, HeadReaders& readers) {
  if (active < rule.max_connections) return true;
  if (active >= rule.max_connections + rule.evicted_slack) return false;
  return readers.drop_oldest(rule.slow_reader_age);
}
