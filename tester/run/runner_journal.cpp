// What the Runner does with each record: the journal line and the run's events, and for worker
// lines the run record and the permanent per-core and per-test records in cores.jsonl and results.jsonl.
#include "tester/base/clocks.h"
#include "tester/run/runner.h"

void Runner::push(int step, const std::string& line) {
  // The journal lock keeps file order equal to event order; the state lock is held only to number
  // the record, so readers of the state never wait for the disk.
  std::lock_guard<std::mutex> jl(journal_mutex_);
  std::string rec;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    if (!running_.load() && line.find("\"ev\":\"summary\"") == std::string::npos) return;
    rec = add_event(rec_, step, line, wall_now());
  }
  if (journal_) {
    std::fwrite(rec.data(), 1, rec.size(), journal_);
    std::fputc('\n', journal_);
    std::fflush(journal_);
  }
}

void Runner::consume(const Step& step, const std::string& line) {
  LineOutput out;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    apply_worker_line(rec_, step, line, wall_now(), out);
  }
  for (const std::string& r : out.results) files_.append_result(r);
  for (const std::string& i : out.incidents) files_.append_incident(i);
  if (RunObserver* o = observer_.load())
    for (const BadUnitNote& n : out.notes) o->bad_unit(n);
}
