/*
 * Builds the cores document from a directory of small text and JSON-lines files, and writes the
 * reset marks that it reads back. Each test fills its own temporary directory, calls
 * gpu_cores_json or write_reset_mark, and checks the returned text or the file left on disk.
 * Missing or unreadable input turns into zeros and empty values, and a bad record is dropped
 * alone, so the document stays valid JSON.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "agent/web/gpu_cores.h"
#include "common/json_valid.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

// Compares the whole text, which fixes the member order and shows that absent marks read as 0, not
// as null or a missing key.
TEST(GpuCores, EmptyDirectoryGivesEmptyDocument) {
  TempDir d;
  EXPECT_EQ(gpu_cores_json(d.path),
            "{\"smmap\":\"\",\"reset\":0,\"resets\":{\"cpu\":0,\"ram\":0,\"disk\":0},\"results\":[],\"incidents\":[],"
            "\"xid\":[]}");
}

TEST(GpuCores, FilesAreEmbeddedAndOnlyObjectLinesKept) {
  TempDir d;
  // The newlines and quotes have to come out escaped, since the file text is placed inside a JSON
  // string.
  write_file_atomic(d.path + "/smmap.txt", "3 GPC0 TPC1 SM1\n\"q\"\n");
  write_file_atomic(d.path + "/cores-reset.txt", "1700000000.5\n");
  write_file_atomic(d.path + "/cores-reset-ram.txt", "42\n");
  // A mark that is not a number reads as 0, the same as no mark.
  write_file_atomic(d.path + "/cores-reset-disk.txt", "junk\n");
  std::string results;
  // More lines than the document keeps, each with its own index, so the exact cut can be checked
  // from the text.
  for (int i = 0; i < 400; ++i) results += "{\"i\":" + std::to_string(i) + "}\n";
  results += "[1]\n\n{}\n{\"last\":1}";  // "{}" is too short; the unterminated last line counts
  write_file_atomic(d.path + "/results.jsonl", results);
  write_file_atomic(d.path + "/cores.jsonl", "{\"sm\":1}\nnot json\n{\"sm\":2}\n");
  std::string doc = gpu_cores_json(d.path);
  EXPECT_NE(doc.find("\"smmap\":\"3 GPC0 TPC1 SM1\\n\\\"q\\\"\\n\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"reset\":1700000000.5,"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"resets\":{\"cpu\":0,\"ram\":42,\"disk\":0}"), std::string::npos) << doc;
  // 401 object lines: the last 300 are i = 101 .. 399 and the final line.
  EXPECT_EQ(doc.find("{\"i\":100}"), std::string::npos);
  EXPECT_NE(doc.find("\"results\":[{\"i\":101},"), std::string::npos);
  EXPECT_NE(doc.find("{\"i\":399},{\"last\":1}]"), std::string::npos);
  EXPECT_NE(doc.find("\"incidents\":[{\"sm\":1},{\"sm\":2}]"), std::string::npos);
  EXPECT_EQ(doc.find("[1]"), std::string::npos);
}

// The query picks one file from a fixed set and its text never becomes part of the path. An
// unknown device falls back to the plain mark file, as does a missing one.
TEST(GpuCores, ResetMarkChoosesTheDeviceFile) {
  struct Case {
    const char* query;
    const char* file;
  } cases[] = {{"", "cores-reset.txt"},
               {"dev=gpu", "cores-reset.txt"},
               {"dev=cpu", "cores-reset-cpu.txt"},
               {"dev=ram", "cores-reset-ram.txt"},
               {"x=1&dev=disk", "cores-reset-disk.txt"},
               {"dev=../../etc/passwd", "cores-reset.txt"},
               // Only the exact key and value name a device.
               {"dev=cpux", "cores-reset.txt"},
               {"xdev=ram", "cores-reset.txt"},
               {"name=dev=disk", "cores-reset.txt"}};
  for (const auto& c : cases) {
    // A fresh directory for each case keeps a mark written by an earlier case from satisfying the
    // read.
    TempDir d;
    // Taken before the call, so the mark can be equal or later but not earlier.
    long long before = static_cast<long long>(std::time(nullptr));
    EXPECT_EQ(write_reset_mark(d.path, c.query), d.path + "/" + c.file) << c.query;
    std::string got;
    ASSERT_TRUE(read_file(d.path + "/" + c.file, got)) << c.query;
    long long t = std::stoll(got);
    EXPECT_GE(t, before);
    // Turning the parsed number back into text proves that the file holds whole seconds and one
    // newline, nothing else.
    EXPECT_EQ(got, std::to_string(t) + "\n");
  }
}

TEST(GpuCores, ResetMarkIntoMissingDirectoryIsIgnored) {
  TempDir d;
  write_reset_mark(d.path + "/absent", "dev=cpu");
  std::string got;
  EXPECT_FALSE(read_file(d.path + "/absent/cores-reset-cpu.txt", got));
}

// Several of these lines start with { and end with }, so looking at the outer characters is not
// enough: each line must parse as one complete object.
TEST(GpuCores, CorruptCoresLinesLeaveTheDocumentValid) {
  TempDir d;
  write_file_atomic(d.path + "/cores.jsonl",
                    "{\"sm\":1}\n"
                    "{\"t\":2,\"msg\":\"torn}\n"            // an append cut in the middle of a string
                    "{\"sm\":2}{\"sm\":3}\n"                 // two records run together
                    "{\"sm\":4,\"n\":}\n"                    // a hand edit gone wrong
                    "{\"sm\":5}\n"
                    "{\"t\":6,");                            // an append in progress
  // The first line has two opening braces and one closing brace; embedded as it is, it would break
  // the whole document.
  write_file_atomic(d.path + "/results.jsonl", "{\"r\":{\"kind\":\"ram\"}\n{\"r\":1}\n");
  std::string doc = gpu_cores_json(d.path);
  EXPECT_TRUE(json_object_valid(doc)) << doc;
  EXPECT_NE(doc.find("\"incidents\":[{\"sm\":1},{\"sm\":5}]"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"results\":[{\"r\":1}]"), std::string::npos) << doc;
}
