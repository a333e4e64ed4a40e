// The tests a worker can run: name, family and entry function. The worker dispatches through this
// table and the plans are checked against it.
#pragma once
#include <string>

class Cuda;
struct TestArgs;

enum class TestFamily { gpu, system };

struct WorkerTest {
  const char* name;
  bool prefix;  // the name is a prefix ("isolate_" + the kernel test)
  TestFamily family;
  // Graphics tests run after the common start-up and get its device; system tests get only the args.
  void (*gpu)(Cuda& cuda, const TestArgs& args);
  void (*system)(const TestArgs& args);
};

// The entry for a test name, or null when no test has that name.
const WorkerTest* find_worker_test(const std::string& name);
// Which start-up a name gets; unknown names starting with "cpu_" are the system tests' to refuse.
TestFamily worker_family(const std::string& name);
