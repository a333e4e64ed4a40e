/*
 * Turns a preset name or a list of catalog ids into the ordered steps of a run, each with worker
 * arguments, a time estimate and an optional clock. plan_facts() reduces a card description to
 * what the choices depend on, and Builder uses those facts to make single steps. build_plan()
 * strings steps into presets, while build_catalog() groups them into entries that can be picked
 * one by one. select_steps() sits on top of both and decides whether a request can run at all. The
 * JSON writers at the end present the same data without the worker arguments. Nothing here keeps
 * state between calls.
 */
#include "tester/plan/plans.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "common/json_writer.h"

namespace {

std::string num_text(double v) {
  // %g drops trailing zeros, so 20 becomes "20" and 0.6 stays "0.6" in the worker arguments.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The step builders shared by the plans and the catalog.
struct Builder {
  PlanFacts f;
  // Below zero means unknown. clock() divides it up only when the facts say lockable, which
  // requires a positive clock.
  double max_clock = -1;

  // The last value of a step is its clock in MHz; 0 means the step asks for no lock.
  Step perf() const { return {"perf", "Performanță", "perf", {"--test", "perf"}, 8, 0}; }

  Step cores(const std::string& t, const std::string& label, double s) const {
    // The estimate adds 4 s to the test time, so a 20 s test counts as 24 s.
    return {t, label, "cores", {"--test", t, "--seconds", num_text(s)}, s + 4, 0};
  }

  Step isolate(const std::string& t, const std::string& label, double p) const {
    // `p` is the time per SM, so the estimate grows with the card: 0.6 s on 72 SMs gives 0.6 * 72
    // * 1.05 + 6 = 51.36 s.
    return {"isolate_" + t, label, "isolate", {"--test", "isolate_" + t, "--seconds", num_text(p)},
            p * f.n_sm * 1.05 + 6, 0};
  }

  Step vram(int passes, const std::string& label) const {
    // With 1.8 s per pass, 40 passes are estimated at 40 * 1.8 + 5 = 77 s.
    return {"vram", label, "vram", {"--test", "vram", "--passes", std::to_string(passes)}, f.pass_s * passes + 5, 0};
  }

  Step pcie(int passes, double est) const {
    return {"pcie", "PCIe", "pcie", {"--test", "pcie", "--passes", std::to_string(passes)}, est, 0};
  }

  void clock(std::vector<Step>& out, const std::string& t, const std::vector<double>& fractions, double s) const {
    // Without a way to lock clocks no step is added, so callers need no check of their own.
    if (!f.lockable) return;
    for (double fr : fractions) {
      // Targets are rounded to the nearest multiple of 15 MHz. For a maximum of 2000, fraction 0.5
      // gives 1000 / 15 = 66.7, rounded to 67, hence 1005 MHz; fraction 1.0 gives 1995.
      const long mhz = std::lround(fr * max_clock / 15) * 15;
      const std::string m = std::to_string(mhz);
      // The clock is part of the id, which keeps steps of the same test at different frequencies
      // apart.
      out.push_back({"clk_" + t + "_" + m, t + " @ " + m + " MHz", "clock", {"--test", t, "--seconds", num_text(s)},
                     s + 6, static_cast<int32_t>(mhz)});
    }
  }

  Step hunt(const std::string& t, int round, const std::string& round_label) const {
    const std::string r = std::to_string(round);
    // The round number makes each id distinct even though the same test returns many times in one
    // plan.
    return {"hunt_" + t + "_" + r, round_label + " · runda " + r, "hunt", {"--test", t, "--seconds", "300"}, 304, 0};
  }

  Step map() const {
    // No test arguments are given here, so whoever runs the step has to recognise it by its group
    // or id.
    return {"map", "Harta nucleelor (o eroare provocată pe fiecare nucleu)", "map", {}, f.n_sm * 1.2 + 5, 0};
  }
};

const char* const kCoresAlu = "Nuclee: calcule mixte";
const char* const kCoresSmem = "Nuclee: memorie internă";
const char* const kCoresTensor = "Tensor cores";
const char* const kCoresGemm = "Calcule complexe: matrici FP16 (ca la antrenare AI)";
const char* const kCoresGemma = "Calcule complexe: matrici FP16 asincron (ca cuBLAS)";
const char* const kCoresSgemm = "Calcule complexe: matrici FP32";
const char* const kIsoAlu = "Fiecare nucleu: calcule";
const char* const kIsoSmem = "Fiecare nucleu: memorie internă";
const char* const kIsoTensor = "Fiecare nucleu: tensor";
const char* const kIsoGemm = "Fiecare nucleu: matrici FP16";
const char* const kIsoGemma = "Fiecare nucleu: matrici FP16 asincron";
const char* const kIsoSgemm = "Fiecare nucleu: matrici FP32";

void add_rapid(const Builder& b, std::vector<Step>& out) {
  out.push_back(b.cores("alu", kCoresAlu, 20));
  out.push_back(b.cores("smem", kCoresSmem, 15));
  // Both matrix tests need tensor cores. Here the asynchronous variant replaces the plain one
  // where it is available, while add_cores_block() runs both.
  if (b.f.tensor_ok) {
    out.push_back(b.cores("tensor", kCoresTensor, 30));
    out.push_back(b.f.async_ok ? b.cores("gemma", kCoresGemma, 30) : b.cores("gemm", kCoresGemm, 30));
  }
  out.push_back(b.cores("sgemm", kCoresSgemm, 20));
  out.push_back(b.vram(5, "VRAM (5 treceri)"));
  out.push_back(b.pcie(3, 8));
}

// The all-SM part shared by "complet" and "maxim": seconds of alu, smem, tensor and gemm, gemma, sgemm.
struct CoresBlock {
  // `tensor_gemm` is spent twice, once on each of two steps: 120 means 240 s of testing. Callers
  // fill the struct by position, so reordering fields silently changes their plans.
  double alu, smem, tensor_gemm, gemma, sgemm;
  int vram_passes;
  const char* vram_label;
  int pcie_passes;
  double pcie_est;
};

void add_cores_block(const Builder& b, const CoresBlock& c, std::vector<Step>& out) {
  out.push_back(b.cores("alu", kCoresAlu, c.alu));
  out.push_back(b.cores("smem", kCoresSmem, c.smem));
  if (b.f.tensor_ok) {
    out.push_back(b.cores("tensor", kCoresTensor, c.tensor_gemm));
    out.push_back(b.cores("gemm", kCoresGemm, c.tensor_gemm));
  }
  // Checked apart from the tensor flag, since a card can have tensor cores without supporting the
  // asynchronous variant.
  if (b.f.async_ok) out.push_back(b.cores("gemma", kCoresGemma, c.gemma));
  out.push_back(b.cores("sgemm", kCoresSgemm, c.sgemm));
  out.push_back(b.vram(c.vram_passes, c.vram_label));
  out.push_back(b.pcie(c.pcie_passes, c.pcie_est));
}

void add_complet(const Builder& b, std::vector<Step>& out) {
  add_cores_block(b, {60, 45, 120, 180, 90, 40, "VRAM (40 de treceri)", 5, 12}, out);
  // The fixed-clock steps use the FP16 matrix test, or the FP32 one on cards without tensor cores.
  b.clock(out, b.f.tensor_ok ? "gemm" : "sgemm", {0.5, 0.75, 1.0}, 40);
  out.push_back(b.isolate("alu", kIsoAlu, 0.6));
  out.push_back(b.isolate("smem", kIsoSmem, 0.4));
  if (b.f.tensor_ok) {
    out.push_back(b.isolate("tensor", kIsoTensor, 1));
    // Only one FP16 variant is isolated in this plan; add_maxim() isolates both when the card
    // allows it.
    out.push_back(b.f.async_ok ? b.isolate("gemma", kIsoGemma, 1) : b.isolate("gemm", kIsoGemm, 1));
  }
  out.push_back(b.isolate("sgemm", kIsoSgemm, 0.8));
}

void add_maxim(const Builder& b, std::vector<Step>& out) {
  add_cores_block(b, {240, 180, 600, 900, 450, 200, "VRAM (200 de treceri)", 10, 25}, out);
  const std::vector<double> fractions = {0.4, 0.55, 0.7, 0.85, 1.0};
  // With five fractions, each call adds five steps: 5 in all on a lockable card without tensor
  // cores, 15 with them.
  b.clock(out, "alu", fractions, 60);
  if (b.f.tensor_ok) {
    b.clock(out, "tensor", fractions, 90);
    b.clock(out, "gemm", fractions, 90);
  }
  out.push_back(b.isolate("alu", kIsoAlu, 2));
  out.push_back(b.isolate("smem", kIsoSmem, 1.5));
  if (b.f.tensor_ok) {
    out.push_back(b.isolate("tensor", kIsoTensor, 3));
    out.push_back(b.isolate("gemm", kIsoGemm, 3));
  }
  if (b.f.async_ok) out.push_back(b.isolate("gemma", kIsoGemma, 3));
  out.push_back(b.isolate("sgemm", kIsoSgemm, 2));
}

void add_eroare(const Builder& b, std::vector<Step>& out) {
  struct Slot {
    const char* test;
    const char* label;
  };
  static const Slot slots[4] = {
      {"gemma", "Antrenare AI: matrici FP16, copiere asincronă (ca cuBLAS)"},
      {"sgemm", "Antrenare AI: matrici FP32"},
      {"gemm", "Antrenare AI: matrici FP16 (tensor)"},
      {"tensor", "Tensor cores"},
  };
  for (int r = 1; r <= 24; ++r) {
    // Rounds cycle through the four slots, so rounds 1 to 5 pick slots 0, 1, 2, 3, 0. Without
    // tensor cores each round uses slot 1, the FP32 test, the only slot that needs none.
    int k = b.f.tensor_ok ? (r - 1) % 4 : 1;
    // Slot 0 needs the asynchronous variant. Without it slot 2 steps in, so the plain FP16 test
    // then takes 12 of the 24 rounds.
    if (k == 0 && !b.f.async_ok) k = 2;
    out.push_back(b.hunt(slots[k].test, r, slots[k].label));
  }
  // Isolation comes after the rounds, whose estimates alone add up to 24 * 304 = 7296 s, about two
  // hours.
  if (b.f.async_ok) out.push_back(b.isolate("gemma", kIsoGemma, 2));
  if (b.f.tensor_ok) out.push_back(b.isolate("gemm", kIsoGemm, 2));
  out.push_back(b.isolate("sgemm", kIsoSgemm, 2));
  if (b.f.tensor_ok) out.push_back(b.isolate("tensor", kIsoTensor, 2));
}

Builder builder_for(const GpuDesc& gpu, const std::string& clock_lock) {
  Builder b;
  // Facts and maximum clock come from the same description, which keeps the lockable flag in step
  // with the clock it was derived from.
  b.f = plan_facts(gpu, clock_lock);
  b.max_clock = gpu.max_clock;
  return b;
}

unsigned hardware_threads() {
  const unsigned t = std::thread::hardware_concurrency();
  // The standard library may return 0 when the count is unknown.
  return t == 0 ? 1 : t;
}

CatalogEntry entry(const char* id, const char* cat, const char* name, const char* desc, bool gpu,
                   std::vector<Step> steps) {
  return {id, cat, name, desc, gpu, std::move(steps)};
}

double sum_est(const std::vector<Step>& steps) {
  double s = 0;
  for (const auto& st : steps) s += st.est_s;
  return s;
}

}  // namespace

PlanFacts plan_facts(const GpuDesc& gpu, const std::string& clock_lock) {
  PlanFacts f;
  // An unknown or zero count becomes 1, so per-SM estimates never shrink to the fixed part alone.
  f.n_sm = gpu.sms < 2 ? 1 : gpu.sms;
  if (!gpu.cc.empty()) {
    // Parsing stops at the dot, so "8.6" gives 8 and sets both flags, while "7.5" sets only the
    // tensor one. An empty text leaves the defaults.
    const long major = std::strtol(gpu.cc.c_str(), nullptr, 10);
    f.tensor_ok = major >= 7;
    f.async_ok = major >= 8;
  }
  // Scales with memory size: 24576 MB gives 1.8 s per pass and 8192 MB gives 0.8 s. An unknown
  // size is treated like 24576 MB.
  f.pass_s = gpu.vram_mb != 0 ? static_cast<double>(gpu.vram_mb) / 24576 * 1.5 + 0.3 : 1.8;
  f.lockable = gpu.max_clock > 0 && !clock_lock.empty();
  return f;
}

std::vector<Step> build_plan(const std::string& preset, const GpuDesc& gpu, const std::string& clock_lock) {
  const Builder b = builder_for(gpu, clock_lock);
  std::vector<Step> out;
  // This plan is the map step alone; the other presets begin with the speed measurement.
  if (preset == "harta") {
    out.push_back(b.map());
    return out;
  }
  out.push_back(b.perf());
  if (preset == "rapid") add_rapid(b, out);
  else if (preset == "complet") add_complet(b, out);
  else if (preset == "eroare") add_eroare(b, out);
  else add_maxim(b, out);
  return out;
}

std::vector<CatalogEntry> build_catalog(const GpuDesc& gpu, bool card, const std::string& clock_lock,
                                        const std::vector<DiskTarget>& disks) {
  const Builder b = builder_for(gpu, clock_lock);
  const PlanFacts& f = b.f;
  std::vector<CatalogEntry> out;
  // Entries that need a card exist only when one was found. The processor, RAM and disk entries
  // further down are added regardless.
  if (card) {
    out.push_back(entry("g_perf", "gpu", "Viteza plăcii video",
                        "Măsoară puterea de calcul (TFLOPS FP32/FP64/INT32/tensor) și viteza memoriei video.", true,
                        {b.perf()}));
    out.push_back(entry("g_cuda", "gpu", "Nuclee CUDA: toate odată (găsește nucleele care greșesc)",
                        "Testul CUDA de bază: toate nucleele (SM) calculează aceleași lucruri și se compară între "
                        "ele; nucleul care dă alt rezultat e stricat.",
                        true, {b.cores("alu", "Nuclee CUDA: calcule mixte", 90)}));
    out.push_back(entry("g_cache", "gpu", "Nuclee CUDA: memoria internă (L1/cache)",
                        "Scrie și verifică memoria rapidă din fiecare nucleu și cache-ul L2.", true,
                        {b.cores("smem", "Nuclee CUDA: memorie internă", 60)}));
    if (f.tensor_ok)
      out.push_back(entry("g_tensor", "gpu", "Tensor cores (unitățile pentru AI)",
                          "Înmulțiri de matrici pe tensor cores, verificate între nuclee. Aici a apărut prima eroare "
                          "pe SM 12.",
                          true, {b.cores("tensor", "Tensor cores", 120)}));
    out.push_back(entry("g_vram", "gpu", "Memoria plăcii video (VRAM), 40 de treceri",
                        "Memoria de pe placa video (nu RAM-ul calculatorului): o scrie și o verifică toată cu modele "
                        "diferite de biți, ca un memtest pentru placă.",
                        true, {b.vram(40, "VRAM (40 de treceri)")}));
    out.push_back(entry("g_pcie", "gpu", "Conexiunea PCIe (slot / riser)",
                        "Trimite date la placă și înapoi și verifică să nu se strice pe drum.", true, {b.pcie(5, 12)}));
    // Same condition as `f.lockable`. When it fails the entry is left out, so the catalog does not
    // offer one without steps.
    if (gpu.max_clock > 0 && !clock_lock.empty()) {
      std::vector<Step> steps;
      b.clock(steps, f.async_ok ? "gemma" : "alu", {0.5, 0.75, 1.0}, 40);
      // Only the label changes; the id, arguments and clock set by clock() stay as they are.
      for (auto& s : steps) s.label = "Calcul greu @ " + std::to_string(s.clock) + " MHz";
      out.push_back(entry("g_clock", "gpu", "Stabilitate pe 3 frecvențe fixe",
                          "Același calcul greu la 50%, 75% și 100% din frecvența maximă: arată dacă erorile țin de "
                          "frecvență/tensiune.",
                          true, std::move(steps)));
    }
    out.push_back(entry("g_artefacte", "gpu", "Artefacte în imagine (unitățile de texturi)",
                        "Citește texturi cu filtrare biliniară prin unitățile de texturi ale fiecărui nucleu și "
                        "verifică pixelii între nuclee: defectele de aici apar în jocuri ca artefacte (pătrățele, "
                        "linii, culori greșite).",
                        true, {b.cores("tex", "Artefacte: unități de texturi", 60)}));
    std::vector<Step> iso = {b.isolate("alu", "Fiecare nucleu: calcule", 0.8),
                             b.isolate("smem", "Fiecare nucleu: memorie internă", 0.5)};
    if (f.tensor_ok) iso.push_back(b.isolate("tensor", "Fiecare nucleu: tensor", 1));
    if (f.async_ok) iso.push_back(b.isolate("gemma", "Fiecare nucleu: matrici AI", 1));
    iso.push_back(b.isolate("tex", "Fiecare nucleu: texturi (artefacte)", 0.5));
    CatalogEntry g_iso = entry("g_iso", "gpu", "Fiecare nucleu CUDA separat (spune exact care e stricat)", "", true,
                               std::move(iso));
    // The description is filled in afterwards because it contains the card's SM count, which a
    // fixed text cannot hold.
    g_iso.desc = "Fiecare din cele " + std::to_string(f.n_sm) +
                 " nuclee lucrează singur, pe rând, și e verificat. Dacă unul greșește sau blochează placa, îl "
                 "numește.";
    out.push_back(std::move(g_iso));
    if (f.async_ok)
      out.push_back(entry("ai_cublas", "ai", "Antrenare AI pe placă: matrici FP16 ca PyTorch/cuBLAS",
                          "Exact tipul de calcul care crapă la antrenare: matrici uriașe pe tensor cores, cu copiere "
                          "asincronă din VRAM, pe 14 GB.",
                          true, {b.cores("gemma", "Antrenare AI: FP16 asincron (ca cuBLAS)", 240)}));
    if (f.tensor_ok)
      out.push_back(entry("ai_fp16", "ai", "Antrenare AI pe placă: matrici FP16 (tensor)",
                          "Înmulțiri mari de matrici FP16 pe tensor cores + activare GELU, ca un strat de rețea.", true,
                          {b.cores("gemm", "Antrenare AI: FP16 tensor", 180)}));
    out.push_back(entry("ai_fp32", "ai", "Antrenare AI pe placă: matrici FP32",
                        "Înmulțiri mari de matrici FP32 (ca primul strat al botului, unde a crăpat).", true,
                        {b.cores("sgemm", "Antrenare AI: FP32", 180)}));
    std::vector<Step> hunt = build_plan("eroare", gpu, clock_lock);
    // The speed measurement that opens the preset is dropped, leaving the rounds and the isolation
    // steps. The check on the id keeps a real test from being erased if the plan's opening
    // changes.
    if (!hunt.empty() && hunt.front().id == "perf") hunt.erase(hunt.begin());
    out.push_back(entry("ai_hunt", "ai", "Până la eroare: antrenare AI în buclă (max ~2 h)",
                        "Rulează calcule de antrenare în runde de 5 minute până apare prima eroare, apoi testează "
                        "fiecare nucleu ca să-l găsească pe cel vinovat.",
                        true, std::move(hunt)));
  }
  out.push_back(entry("ai_cpu", "cpu", "Antrenare AI pe procesor: matrici (AVX)",
                      "Toate nucleele procesorului fac înmulțiri de matrici + GELU (AVX2/AVX-512), verificate între "
                      "ele.",
                      false,
                      {{"cpu_gemm", "Procesor: matrici AI (AVX)", "cpu", {"--test", "cpu_gemm", "--seconds", "120"},
                        125, 0}}));
  CatalogEntry stress = entry("c_stress", "cpu", "Procesor: stres pe toate nucleele (găsește nucleele care greșesc)",
                              "", false,
                              {{"cpu_mix", "Procesor: stres toate nucleele", "cpu",
                                {"--test", "cpu_mix", "--seconds", "180"}, 185, 0}});
  // Written after construction because the thread count is known only at run time.
  stress.desc = "Toate cele " + std::to_string(hardware_threads()) +
                " fire calculează aceleași lucruri (FP64, FP32, întregi, împărțiri); firul care dă alt rezultat e pe "
                "un nucleu defect.";
  out.push_back(std::move(stress));
  out.push_back(entry("r_quick", "ram", "RAM: 2 treceri",
                      "Scrie și verifică ~70% din RAM-ul liber cu 6 modele de biți (ca memtest, fără repornire).",
                      false, {{"ram2", "RAM: 2 treceri", "ram", {"--test", "ram", "--passes", "2"}, 65, 0}}));
  out.push_back(entry("r_full", "ram", "RAM: 10 treceri (mai sigur)", "La fel, de 10 ori: prinde și erorile rare de memorie.",
                      false, {{"ram10", "RAM: 10 treceri", "ram", {"--test", "ram", "--passes", "10"}, 305, 0}}));
  for (size_t i = 0; i < disks.size(); ++i) {
    const DiskTarget& d = disks[i];
    // The label alone decides: "(USB)" in it selects a 1 GB file and a 90 s estimate, otherwise 4
    // GB and 20 s. The size in the description and the --max-gb argument both follow this flag and
    // must agree.
    const bool usb = d.label.find("(USB)") != std::string::npos;
    const std::string size = usb ? "1 GB" : "4 GB";
    // Ids come from the position in the list, such as "d_0" with step "disk0", so a different disk
    // order gives the same disk another id.
    const std::string i_text = std::to_string(i);
    CatalogEntry e;
    e.id = "d_" + i_text;
    e.cat = "disk";
    e.name = "Disc: " + d.label;
    e.desc = "Scrie un fișier temporar de " + size +
             ", îl citește direct de pe disc, verifică fiecare octet, măsoară viteza și citirile mici; fișierul e "
             "șters la final. Nu atinge datele tale.";
    e.gpu = false;
    e.steps.push_back({"disk" + i_text, "Disc: " + d.label, "disk",
                       {"--test", "disk", "--path", d.path, "--label", d.label, "--max-gb", usb ? "1" : "4"},
                       usb ? 90.0 : 20.0, 0});
    out.push_back(std::move(e));
  }
  return out;
}

bool is_run_preset(const std::string& name) {
  // Five names are plans known to build_plan(); "lista" and "tot" draw on the catalog and are
  // handled in select_steps().
  static const char* const names[] = {"rapid", "complet", "maxim", "eroare", "harta", "lista", "tot"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

std::string select_steps(const StepSelection& sel, std::vector<Step>& out) {
  // Cleared first and filled only on success, so a returned message always comes with an empty
  // list.
  out.clear();
  if (!is_run_preset(sel.preset)) return "unknown test plan";
  // The error from the information step is preferred because it says why no card is usable; the
  // fixed text is only a fallback.
  const std::string no_card = sel.info_error.empty() ? "no NVIDIA GPU with CUDA found" : sel.info_error;
  if (sel.preset != "lista" && sel.preset != "tot") {
    // Each fixed plan tests the card, so without one it is refused before anything is built.
    if (!sel.card_found) return no_card;
    out = build_plan(sel.preset, sel.gpu, sel.clock_lock);
    return "";
  }
  std::set<std::string> wanted;
  if (sel.preset == "lista") {
    size_t start = 0;
    // Splits at commas and skips empty pieces: "a,,b" gives a and b, and an empty text gives
    // nothing.
    while (start <= sel.tests.size()) {
      size_t comma = sel.tests.find(',', start);
      // The last piece has no comma after it, so the end of the text closes it; `start` then moves
      // past the end and the loop stops.
      if (comma == std::string::npos) comma = sel.tests.size();
      if (comma > start) wanted.insert(sel.tests.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::vector<Step> steps;
  // Steps follow catalog order, not the order of the request. Repeated ids count once because of
  // the set, and ids the catalog does not hold are ignored.
  for (auto& e : build_catalog(sel.gpu, sel.card_found, sel.clock_lock, sel.disks)) {
    // "tot" takes the whole catalog except the long hunt, which has to be asked for by id or
    // through its own preset.
    const bool take = sel.preset == "tot" ? e.id != "ai_hunt" : wanted.count(e.id) > 0;
    if (take) steps.insert(steps.end(), e.steps.begin(), e.steps.end());
  }
  if (steps.empty()) return "no test selected";
  if (!sel.card_found) {
    // Without a card, a single step outside the processor, RAM and disk groups refuses the whole
    // selection rather than running part of it.
    for (const auto& s : steps)
      if (s.group != step_group::kCpu && s.group != step_group::kCpuIso && s.group != step_group::kRam &&
          s.group != step_group::kDisk)
        return no_card;
  }
  out = std::move(steps);
  return "";
}

std::vector<DiskTarget> system_disk_targets(const char* tmpdir, const char* home) {
  // A non-empty `tmpdir` wins, then `home`; either may be null. If neither gives a path there is
  // no disk target, and the catalog has no disk entry.
  std::string dir = (tmpdir && *tmpdir) ? tmpdir : (home ? home : "");
  if (dir.empty()) return {};
  return {{dir, dir, "Discul de sistem"}};
}

// Locking needs both a bound NVML and root rights. The empty result is what plan_facts() reads as
// not lockable, which removes the fixed-clock steps from plans and catalog.
std::string clock_lock_method(bool nvml_bound) { return nvml_bound && ::geteuid() == 0 ? "nvml" : ""; }

std::string steps_json(const std::vector<Step>& steps) {
  JsonWriter w;
  w.begin_array();
  for (const auto& s : steps) {
    w.begin_object();
    // The worker arguments are left out, so a reader of this text sees what will run but not the
    // command behind it.
    w.kv("id", s.id).kv("label", s.label).kv("group", s.group).kv("est_s", s.est_s).kv("clock", s.clock);
    w.end();
  }
  w.end();
  return w.out;
}

void write_preset_summaries(JsonWriter& w, const GpuDesc& gpu, const std::string& clock_lock) {
  w.begin_array();
  // Each plan is really built to be summed up, so estimate and step count match what build_plan()
  // gives for the same card and clock method. "harta" is not listed.
  for (const char* name : {"rapid", "complet", "maxim", "eroare"}) {
    const auto plan = build_plan(name, gpu, clock_lock);
    w.begin_object();
    w.kv("id", name).kv("est_s", sum_est(plan)).kv("steps", static_cast<uint64_t>(plan.size()));
    w.end();
  }
  w.end();
}

// Writes a bare array into the caller's document, so a key must come first, as in
// DeviceInfo::refresh(). Steps appear only as a count and a summed estimate.
void write_catalog(JsonWriter& w, const std::vector<CatalogEntry>& catalog) {
  w.begin_array();
  for (const auto& e : catalog) {
    w.begin_object();
    w.kv("id", e.id).kv("cat", e.cat).kv("name", e.name).kv("desc", e.desc);
    w.kv("est_s", sum_est(e.steps)).kv("gpu", e.gpu).kv("steps", static_cast<uint64_t>(e.steps.size()));
    w.end();
  }
  w.end();
}
