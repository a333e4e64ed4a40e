/*
 * Pins down how a fault's place on the card is turned into a key, how a hand-editable map links
 * keys to SM numbers, and how the cores document is put together from a data directory. The tests
 * run from pure string functions to files: location_key and location_display first, then
 * load_smmap, the per-class reset files, and cores_document, which gathers the map, resets,
 * incidents and results. State passes between calls only through files in a temporary directory,
 * so each test writes its files before reading them. Absent or damaged input is expected to give
 * empty or zero values instead of errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/text.h"
#include "test/support/temp_dir.h"
#include "tester/coremap/core_map.h"

namespace {

// Both spellings of a place must give one key. The number after T1_ is TPC * 2 + SM, so (GPC 3,
// TPC 1, SM 1) gives 1 * 2 + 1 = 3, the form a client line already carries. An empty key means
// that no place was found. An oversized number is clamped to 2147483647, and missing digits in the
// client form count as 0.
TEST(CoreMap, LocationKeys) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"Graphics SM Warp Exception on (GPC 3, TPC 1, SM 1): Out Of Range Address", "GPC3/T1_3"},
      {"MMU Fault: ENGINE GRAPHICS GPC2 GPCCLIENT_T1_11 faulted @ 0x7f1_23456000", "GPC2/T1_11"},
      {"GPC2GPCCLIENT_T1_5", "GPC2/T1_5"},
      {"GPC7 x GPC1 GPCCLIENT_T1_0", "GPC1/T1_0"},  // the last cluster before the client wins
      {"GPCCLIENT_T1_4 then (GPC 1, TPC 2, SM 0)", "GPC1/T1_4"},  // no cluster before the client
      {"(GPC  4,TPC 3,SM 0)", "GPC4/T1_6"},  // pattern blanks match any run of blanks, even none
      {"(GPC 4; TPC 3, SM 0)", ""},
      {"(GPC 4, TPC   3, SM   0)", "GPC4/T1_6"},
      {"(GPC 1, TPC 2)", ""},
      {"(GPC x, TPC 2, SM 1)", ""},
      {"(GPC 99999999999999999999, TPC 2, SM 1)", "GPC2147483647/T1_5"},
      {"GPC GPCCLIENT_T1_", "GPC0/T1_0"},
      {"no location here", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(location_key(c.text), c.key) << c.text;
}

// Display undoes the key's arithmetic: in T1_11, 11 / 2 = 5 is the TPC and 11 % 2 = 1 the SM. Text
// that is not a key comes back unchanged.
TEST(CoreMap, DisplayForm) {
  EXPECT_EQ(location_display("GPC3/T1_3"), "GPC3 / TPC1 / SM1");
  EXPECT_EQ(location_display("GPC2/T1_11"), "GPC2 / TPC5 / SM1");
  EXPECT_EQ(location_display("GPC0/T1_4"), "GPC0 / TPC2 / SM0");
  EXPECT_EQ(location_display("something else"), "something else");
}

TEST(CoreMap, SmMapFileAndDocument) {
  TempDir d;
  ASSERT_TRUE(write_file_atomic(d.path + "/smmap.txt",
                                "# map written by hand\n"
                                "\n"
                                "12 Xid (PCI:0000:01:00): 13, Graphics SM Warp Exception on (GPC 0, TPC 2, SM 1)\n"
                                "7 Xid without any location\n"
                                "  3 GPC1 GPCCLIENT_T1_2\n"
                                "4 GPC1 GPCCLIENT_T1_2\n")
                  .empty());
  SmMap m = load_smmap(d.path);
  // The comment, the blank line and the line without a location add nothing, and the two lines for
  // GPC1/T1_2 share one entry.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("GPC0/T1_5"), 12);
  EXPECT_EQ(m.at("GPC1/T1_2"), 4);  // a later line replaces the earlier index
  std::string doc = cores_document(d.path, m);
  // Members follow the order of the location keys, not of the SM numbers, so 12 stands before 4.
  EXPECT_EQ(doc.rfind("{\"map\":{\"12\":\"GPC0 / TPC2 / SM1\",\"4\":\"GPC1 / TPC1 / SM0\"},\"reset\":0.000000,", 0), 0u)
      << doc;
  EXPECT_TRUE(load_smmap(d.path + "/missing").empty());
}

// Two places may carry the same SM number. The document is written from the places, so the name
// "1" appears twice in one JSON object; regrouping by number first would lose a place.
TEST(CoreMap, SameSmTwiceGivesTwoMembers) {
  TempDir d;
  SmMap m = {{"GPC0/T1_0", 1}, {"GPC0/T1_1", 1}};
  EXPECT_EQ(cores_document(d.path, m).rfind("{\"map\":{\"1\":\"GPC0 / TPC0 / SM0\",\"1\":\"GPC0 / TPC0 / SM1\"}", 0),
            0u);
}

// The gpu class and an empty class share the plain file name, while other classes get their own
// suffix. Reading a class whose file does not exist gives 0.
TEST(CoreMap, ResetFiles) {
  TempDir d;
  EXPECT_EQ(reset_file_path(d.path, "gpu"), d.path + "/cores-reset.txt");
  EXPECT_EQ(reset_file_path(d.path, ""), d.path + "/cores-reset.txt");
  EXPECT_EQ(reset_file_path(d.path, "disk"), d.path + "/cores-reset-disk.txt");
  for (const char* cls : {"gpu", "cpu", "ram", "disk"}) EXPECT_EQ(read_reset_time(d.path, cls), 0) << cls;

  EXPECT_FALSE(write_reset_time(d.path, "foo", 1700000000.5));
  // An empty class has a path but may not be written: otherwise a call without a class would move
  // the gpu reset.
  EXPECT_FALSE(write_reset_time(d.path, "", 1700000000.5));
  std::string text;
  EXPECT_FALSE(read_file(d.path + "/cores-reset-foo.txt", text));
  EXPECT_FALSE(read_file(d.path + "/cores-reset.txt", text));

  ASSERT_TRUE(write_reset_time(d.path, "cpu", 1765870000.1234));
  ASSERT_TRUE(read_file(d.path + "/cores-reset-cpu.txt", text));
  // Three decimals are stored, so .1234 is read back as .123.
  EXPECT_EQ(text, "1765870000.123\n");
  EXPECT_DOUBLE_EQ(read_reset_time(d.path, "cpu"), 1765870000.123);
  EXPECT_EQ(read_reset_time(d.path, "gpu"), 0);

  // The agent writes whole seconds; odd contents read as 0 rather than poisoning the documents.
  struct Case {
    const char* content;
    double want;
  } cases[] = {{"1765870000\n", 1765870000}, {"", 0}, {"junk", 0}, {"nan\n", 0}, {"inf", 0}, {" 12.5 ", 12.5}};
  // The contents are written directly, because write_reset_time could not produce these odd forms.
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomic(d.path + "/cores-reset-ram.txt", c.content).empty());
    EXPECT_EQ(read_reset_time(d.path, "ram"), c.want) << c.content;
  }
}

TEST(CoreMap, DocumentResetsAndCaps) {
  TempDir d;
  std::string cores;
  for (int i = 0; i < 6000; ++i) {
    cores += "{\"t\":" + std::to_string(i) + ",\"src\":\"run\"}\n";
    // Five of these junk groups fall among the newest 5000 incidents. If the torn line or the bare
    // {} counted as an object, the first incident kept would be later than t = 1000.
    if (i % 1000 == 0) cores += "\n   \n{\"torn\":\"li{\"t\":1}\n{}\n";
  }
  cores += "{\"t\":6000,\"cut";  // an append in progress
  ASSERT_TRUE(write_file_atomic(d.path + "/cores.jsonl", cores).empty());
  std::string results;
  for (int i = 0; i < 400; ++i) results += "{\"t\":" + std::to_string(i) + ",\"r\":{\"kind\":\"ram\"}}\n";
  ASSERT_TRUE(write_file_atomic(d.path + "/results.jsonl", results).empty());
  ASSERT_TRUE(write_reset_time(d.path, "gpu", 100.25));
  ASSERT_TRUE(write_reset_time(d.path, "disk", 7));

  std::string doc = cores_document(d.path, {});
  // The single "reset" repeats the gpu value. Of incidents 0 to 5999 the last 5000 stay, so the
  // list starts at 1000.
  EXPECT_EQ(doc.rfind("{\"map\":{},\"reset\":100.250000,\"resets\":{\"gpu\":100.250000,\"cpu\":0.000000,"
                      "\"ram\":0.000000,\"disk\":7.000000},\"incidents\":[{\"t\":1000,\"src\":\"run\"},",
                      0),
            0u)
      << doc.substr(0, 300);
  EXPECT_NE(doc.find("{\"t\":5999,\"src\":\"run\"}],\"results\":[{\"t\":100,\"r\":{\"kind\":\"ram\"}},"),
            std::string::npos);
  EXPECT_EQ(doc.find("torn"), std::string::npos);
  EXPECT_EQ(doc.find("{\"t\":999,"), std::string::npos);
  // Thirty characters are the last result, 28 long, and the two closing brackets.
  EXPECT_EQ(doc.substr(doc.size() - 30), "{\"t\":399,\"r\":{\"kind\":\"ram\"}}]}");

  auto last = last_object_lines(d.path + "/cores.jsonl", 5000);
  ASSERT_EQ(last.size(), 5000u);
  EXPECT_EQ(last.front(), "{\"t\":1000,\"src\":\"run\"}");
  EXPECT_EQ(last.back(), "{\"t\":5999,\"src\":\"run\"}");
}

TEST(CoreMap, EmptyDataDirectory) {
  TempDir d;
  // With no files at all the document keeps its full shape: each class has a 0 reset and both
  // lists are present but empty.
  EXPECT_EQ(cores_document(d.path, {}),
            "{\"map\":{},\"reset\":0.000000,\"resets\":{\"gpu\":0.000000,\"cpu\":0.000000,\"ram\":0.000000,"
            "\"disk\":0.000000},\"incidents\":[],\"results\":[]}");
  EXPECT_TRUE(load_seen_ts(d.path).empty());
  EXPECT_TRUE(last_object_lines(d.path + "/none.jsonl", 10).empty());
}

// Stamps are picked out of the text without needing a whole JSON object: the last line has neither
// closing brace nor newline, yet its stamp counts. Lines with no stamp or an empty one are
// skipped.
TEST(CoreMap, SeenStampsSkipCorruptLines) {
  TempDir d;
  ASSERT_TRUE(write_file_atomic(d.path + "/cores.jsonl",
                                "{\"t\":1,\"ts\":\"100.5/13\",\"src\":\"driver\"}\n"
                                "garbage \"ts\":\n"
                                "{\"t\":2,\"src\":\"run\",\"sm\":3,\"kind\":\"mismatch\",\"test\":\"x\"}\n"
                                "\n"
                                "{\"ts\":\"\"}\n"
                                "{\"ts\":\"200.25/31\"")
                  .empty());
  auto seen = load_seen_ts(d.path);
  EXPECT_EQ(seen, (std::set<std::string>{"100.5/13", "200.25/31"}));
}

}  // namespace
