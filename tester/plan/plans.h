// What kovra-gpu can run, as data: preset plans, the catalog of single tests and the choice of a run's steps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tester/plan/step_group.h"

class JsonWriter;

struct Step {
  std::string id;
  std::string label;
  std::string group;  // perf, cores, vram, pcie, clock, isolate, hunt, map, cpu, ram, disk
  std::vector<std::string> args;  // worker arguments after "--worker"
  double est_s = 0;
  int32_t clock = 0;  // MHz a clock step locks; 0 otherwise
};

// One CUDA device; a default-constructed value means "no card".
struct GpuDesc {
  int32_t index = 0;
  std::string name;
  std::string bus;
  std::string cc;  // "major.minor"
  int32_t sms = 0;
  uint64_t vram_mb = 0;
  int32_t nvml = -1;
  double max_clock = -1;
};

struct CatalogEntry {
  std::string id;
  std::string cat;  // gpu, ai, cpu, ram, disk
  std::string name;
  std::string desc;
  bool gpu = false;
  std::vector<Step> steps;
};

struct DiskTarget {
  std::string key;
  std::string path;
  std::string label;
};

// Values every builder derives from the card.
struct PlanFacts {
  int32_t n_sm = 1;
  bool tensor_ok = true;
  bool async_ok = true;
  double pass_s = 1.8;  // seconds per VRAM pass
  bool lockable = false;
};
PlanFacts plan_facts(const GpuDesc& gpu, const std::string& clock_lock);

// Steps of a preset ("harta" is the map step alone; any unknown name gives the "maxim" plan).
std::vector<Step> build_plan(const std::string& preset, const GpuDesc& gpu, const std::string& clock_lock);
// The catalog in its fixed order; `card` false leaves out every entry that needs the graphics card.
std::vector<CatalogEntry> build_catalog(const GpuDesc& gpu, bool card, const std::string& clock_lock,
                                        const std::vector<DiskTarget>& disks);

// True for the seven names a run request may carry (the five presets, "lista", "tot").
bool is_run_preset(const std::string& name);

struct StepSelection {
  std::string preset;
  std::string tests;       // comma-separated catalog ids, used by "lista"
  GpuDesc gpu;             // the requested card (default when not found)
  bool card_found = false;
  std::string info_error;  // the information document's error text
  std::string clock_lock;
  std::vector<DiskTarget> disks;
};
// Chooses the steps of a run request. Returns "" and fills `out`, or the refusal text.
std::string select_steps(const StepSelection& sel, std::vector<Step>& out);

// The one disk the information refresh offers: TMPDIR, else HOME; empty when both are empty or null.
std::vector<DiskTarget> system_disk_targets(const char* tmpdir, const char* home);
// "nvml" when NVML is bound and the process runs as root, else "".
std::string clock_lock_method(bool nvml_bound);

// The plan array of the run header: [{"id","label","group","est_s","clock"}, ...].
std::string steps_json(const std::vector<Step>& steps);
// The "presets" array of the information document (rapid, complet, maxim, eroare for this card).
void write_preset_summaries(JsonWriter& w, const GpuDesc& gpu, const std::string& clock_lock);
// The "catalog" array of the information document: id, cat, name, desc, est_s, gpu, steps (a count).
void write_catalog(JsonWriter& w, const std::vector<CatalogEntry>& catalog);
