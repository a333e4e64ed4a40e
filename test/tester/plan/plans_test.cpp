/*
 * Checks how a card description, a clock-lock setting and a preset or list of test names become an
 * ordered list of steps, a catalog of selectable entries, and the JSON that describes both. Small
 * helpers build cards and requests and reduce results to their ids, so a single comparison covers
 * order, count and duplicates. The tests go from single plans and derived facts to the catalog,
 * then to select_steps, which draws on both, and last to the JSON writers. Command lines are
 * compared as data and not run. Labels, seconds and ids are spelled out as literals, so a change
 * to the plans' wording or timing has to be repeated here.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/json_writer.h"
#include "tester/plan/plans.h"

namespace {

std::vector<std::string> ids(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.id);
  return out;
}

std::vector<std::string> ids(const std::vector<CatalogEntry>& cat) {
  std::vector<std::string> out;
  for (const auto& e : cat) out.push_back(e.id);
  return out;
}

double total(const std::vector<Step>& steps) {
  double s = 0;
  for (const auto& st : steps) s += st.est_s;
  return s;
}

// Returns the first match as a pointer into the caller's vector, so it is good only while that
// vector lives unchanged. An absent id gives nullptr, which some tests below expect.
const Step* find(const std::vector<Step>& steps, const std::string& id) {
  for (const auto& s : steps)
    if (s.id == id) return &s;
  return nullptr;
}

const CatalogEntry* find(const std::vector<CatalogEntry>& cat, const std::string& id) {
  for (const auto& e : cat)
    if (e.id == id) return &e;
  return nullptr;
}

// With the default max_clock of -1 the card gets no clock steps, even when a lock is available.
// Tests that want them pass a positive clock.
GpuDesc card(const char* cc, int sms, uint64_t vram_mb, double max_clock = -1) {
  GpuDesc g;
  g.name = "Test card";
  g.bus = "01:00.0";
  g.cc = cc;
  g.sms = sms;
  g.vram_mb = vram_mb;
  g.nvml = 0;
  g.max_clock = max_clock;
  return g;
}

using Args = std::vector<std::string>;

// An empty description is planned as a card that can do everything: the tensor and gemma steps are
// present, though no compute capability is given.
TEST(Plans, RapidWithoutCard) {
  auto plan = build_plan("rapid", GpuDesc{}, "");
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"perf", "alu", "smem", "tensor", "gemma", "sgemm", "vram", "pcie"}));
  // Same order as the ids above. The vram figure fits its label and the default pass time: 5
  // passes at 1.8 s plus 5 s is 14.
  const double est[] = {8, 24, 19, 34, 34, 24, 14, 8};
  // Has to stop the test on a mismatch, since the loop below indexes `est` by the plan's size and
  // a ninth step would read past its end.
  ASSERT_EQ(plan.size(), 8u);
  for (size_t i = 0; i < plan.size(); ++i) EXPECT_DOUBLE_EQ(plan[i].est_s, est[i]) << plan[i].id;
  EXPECT_DOUBLE_EQ(total(plan), 165);
  EXPECT_EQ(plan[0].args, (Args{"--test", "perf"}));
  EXPECT_EQ(plan[0].label, "Performanță");
  EXPECT_EQ(plan[1].args, (Args{"--test", "alu", "--seconds", "20"}));
  EXPECT_EQ(plan[1].label, "Nuclee: calcule mixte");
  EXPECT_EQ(plan[1].group, "cores");
  EXPECT_EQ(plan[6].args, (Args{"--test", "vram", "--passes", "5"}));
  EXPECT_EQ(plan[6].label, "VRAM (5 treceri)");
  EXPECT_EQ(plan[7].args, (Args{"--test", "pcie", "--passes", "3"}));
  // Zero marks a step that asks for no fixed clock; clock steps carry their MHz in this field.
  for (const auto& s : plan) EXPECT_EQ(s.clock, 0);
}

TEST(Plans, DerivedFacts) {
  // The cases sit on the borders: no card at all, zero SMs counted as one, a capability that is
  // not a number ("x") losing tensor and async work, and "10.0", which must rank above 8 although
  // it sorts before it as text.
  struct Case {
    GpuDesc gpu;
    std::string lock;
    PlanFacts want;
  } cases[] = {
      {GpuDesc{}, "nvml", {1, true, true, 1.8, false}},
      {card("7.5", 40, 8192, 1905), "nvml", {40, true, false, 8192.0 / 24576 * 1.5 + 0.3, true}},
      {card("8.6", 1, 0, 1905), "", {1, true, true, 1.8, false}},
      {card("6.1", 0, 24576, -1), "nvml", {1, false, false, 1.8, false}},
      {card("x", 28, 4096, 1500), "nvml", {28, false, false, 4096.0 / 24576 * 1.5 + 0.3, true}},
      {card("10.0", 132, 81920, 0), "nvml", {132, true, true, 81920.0 / 24576 * 1.5 + 0.3, false}},
  };
  for (const auto& c : cases) {
    PlanFacts f = plan_facts(c.gpu, c.lock);
    EXPECT_EQ(f.n_sm, c.want.n_sm) << c.gpu.cc;
    EXPECT_EQ(f.tensor_ok, c.want.tensor_ok) << c.gpu.cc;
    EXPECT_EQ(f.async_ok, c.want.async_ok) << c.gpu.cc;
    // The time of one pass grows with the memory: 8192 MB gives 8192 / 24576 * 1.5 + 0.3 = 0.8 s.
    // Unknown memory (0) gets 1.8 s, the same as a 24576 MB card.
    EXPECT_DOUBLE_EQ(f.pass_s, c.want.pass_s) << c.gpu.cc;
    // Lockable takes both a lock method and a positive maximum clock: the 8.6 card fails for its
    // empty lock, the 6.1 and 10.0 cards for clocks of -1 and 0.
    EXPECT_EQ(f.lockable, c.want.lockable) << c.gpu.cc;
  }
}

// Capability 7.5 has tensor work but no asynchronous copies, so gemm stands where newer cards can
// run gemma. The lock is given but the maximum clock is not, hence no clock steps between pcie and
// the isolate steps.
TEST(Plans, CompletOnTuringCard) {
  auto plan = build_plan("complet", card("7.5", 40, 8192), "nvml");
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"perf", "alu", "smem", "tensor", "gemm", "sgemm", "vram", "pcie",
                                                 "isolate_alu", "isolate_smem", "isolate_tensor", "isolate_gemm",
                                                 "isolate_sgemm"}));
  // 40 passes at 0.8 s for 8192 MB, plus 5 s, make 37.
  EXPECT_DOUBLE_EQ(find(plan, "vram")->est_s, 37);
  EXPECT_EQ(find(plan, "vram")->label, "VRAM (40 de treceri)");
  EXPECT_DOUBLE_EQ(find(plan, "pcie")->est_s, 12);
  EXPECT_DOUBLE_EQ(find(plan, "gemm")->est_s, 124);
  const Step* iso = find(plan, "isolate_alu");
  // The seconds in the arguments are per SM, while the estimate covers all of them: 0.6 s on 40
  // SMs with 5% on top is 25.2, plus 6 s gives 31.2.
  EXPECT_DOUBLE_EQ(iso->est_s, 0.6 * 40 * 1.05 + 6);
  EXPECT_EQ(iso->args, (Args{"--test", "isolate_alu", "--seconds", "0.6"}));
  EXPECT_EQ(iso->group, "isolate");
  EXPECT_EQ(iso->label, "Fiecare nucleu: calcule");
  EXPECT_EQ(find(plan, "isolate_sgemm")->args, (Args{"--test", "isolate_sgemm", "--seconds", "0.8"}));
}

TEST(Plans, ClockStepsNeedLockAndMaxClock) {
  auto plan = build_plan("complet", card("8.6", 68, 10240, 1905), "nvml");
  // Holds pointers into `plan`, which therefore must not be changed while they are in use.
  std::vector<const Step*> clocks;
  for (const auto& s : plan)
    if (s.group == "clock") clocks.push_back(&s);
  ASSERT_EQ(clocks.size(), 3u);
  // These values fit one half, three quarters and all of 1905 MHz, rounded to 15 MHz: 952.5 lies
  // midway and goes up to 960, 1428.75 goes down to 1425, and 1905 is already a multiple.
  const int mhz[] = {960, 1425, 1905};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(clocks[i]->clock, mhz[i]);
    EXPECT_EQ(clocks[i]->id, "clk_gemm_" + std::to_string(mhz[i]));
    EXPECT_EQ(clocks[i]->label, "gemm @ " + std::to_string(mhz[i]) + " MHz");
    EXPECT_EQ(clocks[i]->args, (Args{"--test", "gemm", "--seconds", "40"}));
    EXPECT_DOUBLE_EQ(clocks[i]->est_s, 46);
  }
  // The clock steps sit between PCIe and the per-SM steps.
  EXPECT_EQ(plan[8].id, "pcie");
  EXPECT_EQ(plan[9].id, "clk_gemm_960");
  EXPECT_EQ(plan[12].id, "isolate_alu");

  // Takes away one condition at a time: no lock method, an unknown maximum clock, and a maximum
  // clock of 0.
  for (const auto& off : {build_plan("complet", card("8.6", 68, 10240, 1905), ""),
                          build_plan("complet", card("8.6", 68, 10240, -1), "nvml"),
                          build_plan("maxim", card("8.6", 68, 10240, 0), "nvml")})
    for (const auto& s : off) EXPECT_NE(s.group, "clock") << s.id;

  // The catalog picks its clock load differently from the plan: the same 8.6 card gets gemma here
  // and gemm in "complet", and the 7.5 card below gets alu.
  auto cat_on = build_catalog(card("8.6", 68, 10240, 1905), true, "nvml", {});
  const CatalogEntry* g_clock = find(cat_on, "g_clock");
  ASSERT_NE(g_clock, nullptr);
  ASSERT_EQ(g_clock->steps.size(), 3u);
  EXPECT_EQ(g_clock->steps[0].id, "clk_gemma_960");
  EXPECT_EQ(g_clock->steps[0].label, "Calcul greu @ 960 MHz");
  EXPECT_EQ(g_clock->steps[2].clock, 1905);
  EXPECT_DOUBLE_EQ(g_clock->steps[1].est_s, 46);
  auto cat_old = build_catalog(card("7.5", 40, 8192, 1905), true, "nvml", {});
  EXPECT_EQ(find(cat_old, "g_clock")->steps[1].id, "clk_alu_1425");
  // The whole entry disappears instead of staying with an empty step list. The catalog is a
  // temporary, so the pointer may only be compared here, not followed.
  EXPECT_EQ(find(build_catalog(card("8.6", 68, 10240, 1905), true, "", {}), "g_clock"), nullptr);
  EXPECT_EQ(find(build_catalog(card("8.6", 68, 10240, -1), true, "nvml", {}), "g_clock"), nullptr);
}

// The order is by load first and by rising clock within a load, so a card goes through all five
// clocks with alu before tensor starts. For example 0.4 * 2505 = 1002, which rounds to 1005.
TEST(Plans, MaximClockAndIsolationOrder) {
  auto plan = build_plan("maxim", card("8.9", 76, 16384, 2505), "nvml");
  std::vector<std::string> clock_ids;
  for (const auto& s : plan)
    if (s.group == "clock") clock_ids.push_back(s.id);
  // 0.4, 0.55, 0.7, 0.85, 1.0 of 2505 MHz to the nearest 15 MHz.
  EXPECT_EQ(clock_ids, (std::vector<std::string>{
                           "clk_alu_1005", "clk_alu_1380", "clk_alu_1755", "clk_alu_2130", "clk_alu_2505",
                           "clk_tensor_1005", "clk_tensor_1380", "clk_tensor_1755", "clk_tensor_2130",
                           "clk_tensor_2505", "clk_gemm_1005", "clk_gemm_1380", "clk_gemm_1755", "clk_gemm_2130",
                           "clk_gemm_2505"}));
  EXPECT_DOUBLE_EQ(find(plan, "clk_tensor_1005")->est_s, 96);
  EXPECT_DOUBLE_EQ(find(plan, "clk_alu_1005")->est_s, 66);
  std::vector<std::string> iso;
  for (const auto& s : plan)
    if (s.group == "isolate") iso.push_back(s.id);
  // Here gemm and gemma are both isolated, while "complet" on the 7.5 card had gemm alone.
  EXPECT_EQ(iso, (std::vector<std::string>{"isolate_alu", "isolate_smem", "isolate_tensor", "isolate_gemm",
                                           "isolate_gemma", "isolate_sgemm"}));
  EXPECT_EQ(find(plan, "isolate_smem")->args, (Args{"--test", "isolate_smem", "--seconds", "1.5"}));
  EXPECT_EQ(find(plan, "vram")->label, "VRAM (200 de treceri)");
  EXPECT_DOUBLE_EQ(find(plan, "pcie")->est_s, 25);
  EXPECT_DOUBLE_EQ(find(plan, "gemma")->est_s, 904);
}

TEST(Plans, PascalCardHasNoTensorWork) {
  const GpuDesc g = card("6.1", 20, 8192, 1900);
  for (const char* preset : {"rapid", "complet", "maxim", "eroare"}) {
    for (const auto& s : build_plan(preset, g, "nvml")) {
      for (const char* t : {"tensor", "gemm", "gemma"}) {
        // args[1] is the name that follows "--test"; the size check comes first so that a step
        // without arguments is not indexed.
        EXPECT_EQ(s.args.size() > 1 && (s.args[1] == t || s.args[1] == std::string("isolate_") + t), false)
            << preset << " " << s.id;
      }
    }
  }
  auto hunt = build_plan("eroare", g, "");
  // Index 0 is the perf step, so round r sits at index r. With the tensor loads gone, sgemm fills
  // all 24 rounds.
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(hunt[r].id, "hunt_sgemm_" + std::to_string(r));
  auto cat = build_catalog(g, true, "", {});
  EXPECT_EQ(find(cat, "g_tensor"), nullptr);
  EXPECT_EQ(find(cat, "ai_cublas"), nullptr);
  EXPECT_EQ(find(cat, "ai_fp16"), nullptr);
  // The isolation entry stays, with only the loads this card can run; tensor and gemma drop out of
  // its steps.
  EXPECT_EQ(ids(find(cat, "g_iso")->steps), (std::vector<std::string>{"isolate_alu", "isolate_smem", "isolate_tex"}));
}

// The rounds repeat in fours: gemma, sgemm, gemm, tensor on 8.6. On 7.0 gemm also takes gemma's
// turn, and on 5.2 sgemm takes all of them. The isolate list names a load once, so it shrinks from
// four steps to three and then one.
TEST(Plans, ErrorHuntRoundsAndIsolation) {
  struct Case {
    const char* cc;
    std::vector<std::string> first_rounds;
    std::vector<std::string> iso;
  } cases[] = {
      {"8.6", {"hunt_gemma_1", "hunt_sgemm_2", "hunt_gemm_3", "hunt_tensor_4", "hunt_gemma_5"},
       {"isolate_gemma", "isolate_gemm", "isolate_sgemm", "isolate_tensor"}},
      {"7.0", {"hunt_gemm_1", "hunt_sgemm_2", "hunt_gemm_3", "hunt_tensor_4", "hunt_gemm_5"},
       {"isolate_gemm", "isolate_sgemm", "isolate_tensor"}},
      {"5.2", {"hunt_sgemm_1", "hunt_sgemm_2", "hunt_sgemm_3", "hunt_sgemm_4", "hunt_sgemm_5"}, {"isolate_sgemm"}},
  };
  for (const auto& c : cases) {
    auto plan = build_plan("eroare", card(c.cc, 10, 4096), "");
    // One perf step, 24 rounds, then the isolate steps: 29, 28 and 26 for the three cards. The
    // fixed indexes below depend on this, so a mismatch has to stop the test.
    ASSERT_EQ(plan.size(), 1 + 24 + c.iso.size()) << c.cc;
    EXPECT_EQ(plan[0].id, "perf");
    std::vector<std::string> first;
    for (int i = 1; i <= 5; ++i) first.push_back(plan[i].id);
    EXPECT_EQ(first, c.first_rounds) << c.cc;
    std::vector<std::string> iso;
    // Isolation starts at index 25, right after round 24; args[3] is the value that follows
    // "--seconds".
    for (size_t i = 25; i < plan.size(); ++i) {
      iso.push_back(plan[i].id);
      EXPECT_EQ(plan[i].args[3], "2");
    }
    EXPECT_EQ(iso, c.iso) << c.cc;
    EXPECT_EQ(plan[24].id.substr(0, 5), "hunt_");
    EXPECT_EQ(plan[1].group, "hunt");
    // The 300 s of load given in the arguments, plus 4 s.
    EXPECT_DOUBLE_EQ(plan[1].est_s, 304);
    EXPECT_EQ(plan[1].args[2], "--seconds");
    EXPECT_EQ(plan[1].args[3], "300");
  }
  auto plan = build_plan("eroare", card("8.6", 10, 4096), "");
  EXPECT_EQ(plan[1].label, "Antrenare AI: matrici FP16, copiere asincronă (ca cuBLAS) · runda 1");
  EXPECT_EQ(plan[24].label, "Tensor cores · runda 24");
  EXPECT_EQ(plan[25].label, "Fiecare nucleu: matrici FP16 asincron");
}

TEST(Plans, MapAndUnknownNames) {
  auto map = build_plan("harta", card("8.6", 30, 8192), "");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].id, "map");
  EXPECT_EQ(map[0].group, "map");
  EXPECT_TRUE(map[0].args.empty());
  // 1.2 s for each of the 30 SMs plus 5 s is 41. The empty description below counts as one SM,
  // hence 6.2.
  EXPECT_DOUBLE_EQ(map[0].est_s, 30 * 1.2 + 5);
  EXPECT_EQ(map[0].label, "Harta nucleelor (o eroare provocată pe fiecare nucleu)");
  EXPECT_DOUBLE_EQ(build_plan("harta", GpuDesc{}, "")[0].est_s, 6.2);
  const GpuDesc g = card("8.6", 30, 8192, 1800);
  // build_plan has no error result: a name it does not know, including one with different
  // capitals, yields the "maxim" plan. Rejecting such names is up to is_run_preset, whose match is
  // exact down to a trailing space.
  EXPECT_EQ(ids(build_plan("bogus", g, "nvml")), ids(build_plan("maxim", g, "nvml")));
  EXPECT_EQ(ids(build_plan("Rapid", g, "nvml")), ids(build_plan("maxim", g, "nvml")));
  for (const char* n : {"rapid", "complet", "maxim", "eroare", "harta", "lista", "tot"}) EXPECT_TRUE(is_run_preset(n));
  for (const char* n : {"bogus", "", "Rapid", "rapid "}) EXPECT_FALSE(is_run_preset(n)) << n;
}

TEST(Catalog, FullOrderWithCard) {
  std::vector<DiskTarget> disks = {{"/tmp", "/tmp", "Discul de sistem"}, {"/media/x", "/media/x", "Stick (USB)"}};
  auto cat = build_catalog(card("8.6", 68, 10240, 1905), true, "nvml", disks);
  EXPECT_EQ(ids(cat), (std::vector<std::string>{"g_perf", "g_cuda", "g_cache", "g_tensor", "g_vram", "g_pcie",
                                                "g_clock", "g_artefacte", "g_iso", "ai_cublas", "ai_fp16", "ai_fp32",
                                                "ai_hunt", "ai_cpu", "c_stress", "r_quick", "r_full", "d_0", "d_1"}));
  const CatalogEntry* cuda = find(cat, "g_cuda");
  EXPECT_EQ(cuda->cat, "gpu");
  EXPECT_TRUE(cuda->gpu);
  EXPECT_DOUBLE_EQ(cuda->steps[0].est_s, 94);
  EXPECT_EQ(cuda->steps[0].label, "Nuclee CUDA: calcule mixte");
  EXPECT_EQ(find(cat, "g_artefacte")->steps[0].args, (Args{"--test", "tex", "--seconds", "60"}));
  EXPECT_EQ(ids(find(cat, "g_iso")->steps), (std::vector<std::string>{"isolate_alu", "isolate_smem",
                                                                      "isolate_tensor", "isolate_gemma",
                                                                      "isolate_tex"}));
  EXPECT_EQ(find(cat, "g_iso")->desc,
            "Fiecare din cele 68 nuclee lucrează singur, pe rând, și e verificat. Dacă unul greșește sau blochează "
            "placa, îl numește.");
  // A copy of the step list. The catalog's hunt has 28 rounds against the plan's 24 and no perf
  // step in front, so round 1 is at index 0.
  auto hunt = find(cat, "ai_hunt")->steps;
  EXPECT_EQ(hunt.size(), 28u);
  EXPECT_EQ(hunt[0].id, "hunt_gemma_1");
  EXPECT_EQ(find(cat, "ai_cublas")->cat, "ai");
  EXPECT_EQ(find(cat, "ai_cublas")->steps[0].args, (Args{"--test", "gemma", "--seconds", "240"}));
  // Disk entries are numbered by their place in the list passed in: the first becomes entry d_0
  // with step disk0. The size in the description must agree with --max-gb, 4 here and 1 for the
  // second disk.
  const CatalogEntry* d0 = find(cat, "d_0");
  EXPECT_EQ(d0->name, "Disc: Discul de sistem");
  EXPECT_FALSE(d0->gpu);
  EXPECT_EQ(d0->steps[0].id, "disk0");
  EXPECT_EQ(d0->steps[0].args,
            (Args{"--test", "disk", "--path", "/tmp", "--label", "Discul de sistem", "--max-gb", "4"}));
  EXPECT_DOUBLE_EQ(d0->steps[0].est_s, 20);
  EXPECT_NE(d0->desc.find("de 4 GB,"), std::string::npos);
  const CatalogEntry* d1 = find(cat, "d_1");
  EXPECT_EQ(d1->steps[0].args,
            (Args{"--test", "disk", "--path", "/media/x", "--label", "Stick (USB)", "--max-gb", "1"}));
  EXPECT_DOUBLE_EQ(d1->steps[0].est_s, 90);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(d1->desc.rfind("Scrie un fișier temporar de 1 GB, îl citește", 0), 0u);
  // The standard allows hardware_concurrency to return 0 when the count is unknown; the text is
  // then expected to say 1.
  unsigned t = std::thread::hardware_concurrency();
  EXPECT_EQ(find(cat, "c_stress")->desc.find("Toate cele " + std::to_string(t == 0 ? 1 : t) + " fire"), 0u);
  EXPECT_EQ(find(cat, "r_full")->steps[0].args, (Args{"--test", "ram", "--passes", "10"}));
  EXPECT_DOUBLE_EQ(find(cat, "r_quick")->steps[0].est_s, 65);
}

// The card flag decides, not the description: with false the GPU entries vanish despite the lock,
// and with true an empty description still gets them, counted as one SM.
TEST(Catalog, NoCardKeepsOnlySystemTests) {
  auto cat = build_catalog(GpuDesc{}, false, "nvml", {{"/h", "/h", "Discul de sistem"}});
  EXPECT_EQ(ids(cat), (std::vector<std::string>{"ai_cpu", "c_stress", "r_quick", "r_full", "d_0"}));
  auto with_card = build_catalog(GpuDesc{}, true, "", {});
  EXPECT_DOUBLE_EQ(find(with_card, "g_vram")->steps[0].est_s, 77);
  EXPECT_EQ(find(with_card, "g_iso")->desc.substr(0, 20), "Fiecare din cele 1 n");
  EXPECT_DOUBLE_EQ(find(with_card, "g_iso")->steps[0].est_s, 0.8 * 1.05 + 6);
}

// The card is filled in only when found, and no lock is set, so comparisons with build_plan must
// pass an empty lock.
StepSelection request(const std::string& preset, const std::string& tests, bool found) {
  StepSelection s;
  s.preset = preset;
  s.tests = tests;
  s.card_found = found;
  if (found) s.gpu = card("8.6", 68, 10240, 1905);
  s.disks = {{"/tmp", "/tmp", "Discul de sistem"}};
  return s;
}

// An empty result string means success, and a failed request leaves no steps. For "lista" the
// names are catalog entry ids, while the output has step ids: r_quick becomes ram2. Empty and
// repeated pieces are dropped.
TEST(Selection, Requests) {
  struct Case {
    std::string preset;
    std::string tests;
    bool found;
    std::string info_error;
    std::string err;
    std::vector<std::string> steps;
  } cases[] = {
      {"bogus", "", true, "", "unknown test plan", {}},
      {"lista", "g_vram,,g_vram,r_quick", true, "", "", {"vram", "ram2"}},
      {"lista", "r_quick,g_vram", true, "", "", {"vram", "ram2"}},  // catalog order, not request order
      {"lista", "nope,,other", true, "", "no test selected", {}},
      {"lista", "", true, "", "no test selected", {}},
      {"lista", " r_quick", true, "", "no test selected", {}},  // pieces are not trimmed
      {"lista", "g_vram", false, "", "no test selected", {}},   // without a card the entry is absent
      {"lista", "r_quick,d_0", false, "", "", {"ram2", "disk0"}},
      {"tot", "", false, "", "", {"cpu_gemm", "cpu_mix", "ram2", "ram10", "disk0"}},
      {"rapid", "", false, "", "no NVIDIA GPU with CUDA found", {}},
      {"harta", "", false, "NVIDIA driver (CUDA) not found", "NVIDIA driver (CUDA) not found", {}},
      {"harta", "", true, "", "", {"map"}},
  };
  for (const auto& c : cases) {
    StepSelection s = request(c.preset, c.tests, c.found);
    // When no card is found, a non-empty reason here replaces the general "no NVIDIA GPU" message.
    s.info_error = c.info_error;
    std::vector<Step> out;
    EXPECT_EQ(select_steps(s, out), c.err) << c.preset << " " << c.tests;
    EXPECT_EQ(ids(out), c.steps) << c.preset << " " << c.tests;
  }
}

TEST(Selection, TotWithCardLeavesOutTheHunt) {
  std::vector<Step> out;
  // Must stop on failure, because front() and back() below are undefined on an empty list.
  ASSERT_EQ(select_steps(request("tot", "", true), out), "");
  for (const auto& s : out) EXPECT_NE(s.group, "hunt") << s.id;
  EXPECT_EQ(out.front().id, "perf");
  EXPECT_EQ(out.back().id, "disk0");
  std::vector<Step> rapid;
  // The list of tests has no effect on a preset with a fixed plan, so the unknown name in it
  // raises no error.
  ASSERT_EQ(select_steps(request("rapid", "ignored", true), rapid), "");
  EXPECT_EQ(ids(rapid), ids(build_plan("rapid", card("8.6", 68, 10240, 1905), "")));
}

// The first path wins when it is set; null and empty both count as unset and fall through to the
// second. With neither, there is no disk to test and the list is empty.
TEST(Selection, DiskTargets) {
  auto a = system_disk_targets("/var/tmp", "/home/u");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].key, "/var/tmp");
  EXPECT_EQ(a[0].path, "/var/tmp");
  EXPECT_EQ(a[0].label, "Discul de sistem");
  EXPECT_EQ(system_disk_targets("", "/home/u")[0].path, "/home/u");
  EXPECT_EQ(system_disk_targets(nullptr, "/home/u")[0].path, "/home/u");
  EXPECT_TRUE(system_disk_targets("", "").empty());
  EXPECT_TRUE(system_disk_targets(nullptr, nullptr).empty());
}

TEST(Documents, StepsAndSummaries) {
  std::vector<Step> steps = {{"vram", "VRAM (5 treceri)", "vram", {"--test", "vram"}, 14, 0},
                             {"clk_gemm_960", "gemm @ 960 MHz", "clock", {}, 46.5, 960}};
  // The arguments are left out of the JSON, and whole seconds print without a decimal part: 14,
  // but 46.5.
  EXPECT_EQ(steps_json(steps),
            "[{\"id\":\"vram\",\"label\":\"VRAM (5 treceri)\",\"group\":\"vram\",\"est_s\":14,\"clock\":0},"
            "{\"id\":\"clk_gemm_960\",\"label\":\"gemm @ 960 MHz\",\"group\":\"clock\",\"est_s\":46.5,\"clock\":960}]");
  EXPECT_EQ(steps_json({}), "[]");
  JsonWriter w;
  write_preset_summaries(w, GpuDesc{}, "");
  // The same 165 s and 8 steps that RapidWithoutCard adds up, so the two tests have to change
  // together.
  EXPECT_EQ(w.out.rfind("[{\"id\":\"rapid\",\"est_s\":165,\"steps\":8},{\"id\":\"complet\"", 0), 0u);
  EXPECT_NE(w.out.find("{\"id\":\"eroare\""), std::string::npos);
  // The map preset is runnable but is not offered among the summaries.
  EXPECT_EQ(w.out.find("harta"), std::string::npos);
  JsonWriter c;
  write_catalog(c, build_catalog(GpuDesc{}, false, "", {}));
  EXPECT_EQ(c.out.rfind("[{\"id\":\"ai_cpu\",\"cat\":\"cpu\",\"name\":\"Antrenare AI pe procesor: matrici (AVX)\","
                        "\"desc\":\"Toate nucleele procesorului fac înmulțiri de matrici",
                        0),
            0u);
  // In the catalog JSON "steps" is a count and not the list itself.
  EXPECT_NE(c.out.find("\"est_s\":125,\"gpu\":false,\"steps\":1}"), std::string::npos);
}

}  // namespace
