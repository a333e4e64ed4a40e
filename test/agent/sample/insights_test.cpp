/*
 * Feeds hand-built InsightInput values to build_insights and checks the level, key, text and value
 * of the rows that come back. The tests start from busy_machine, which on its own yields just the
 * "ok" row, and change a few fields, so a new row can be traced to those fields. keys() flattens a
 * result into one string, which checks presence and order together. Many Romanian texts are
 * compared whole, so a change of wording or rounding fails here.
 */
#include <gtest/gtest.h>

#include "agent/sample/insights.h"

namespace {

// Half load on both processors keeps the idle text away, and 50°C against a limit of 100°C with
// half the memory free stays below the warnings.
InsightInput busy_machine() {
  InsightInput in;
  in.cpu_pct = 50;
  in.cpu_temp = 50;
  in.cpu_crit = 100;
  in.gpu_util = 50;
  in.mem_total = 16ull << 30;
  in.mem_avail = 8ull << 30;
  in.wall_w = 60;
  return in;
}

// Joins rows as level:key with commas and writes "-" for an empty key, as in
// "warn:ram_low,info:-". A key may itself hold a colon, as in "disk_hot:Samsung SSD 980".
std::string keys(const std::vector<Insight>& v) {
  std::string s;
  for (const Insight& i : v) s += (s.empty() ? "" : ",") + i.lvl + ":" + (i.key.empty() ? "-" : i.key);
  return s;
}

}  // namespace

TEST(Insights, ProcessorRows) {
  struct Case {
    double temp, crit, use;
    const char* want;
  } cases[] = {
      {99, 100, 50, "crit:cpu_crit"}, {98, 100, 50, "crit:cpu_crit"}, {96, 100, 50, "warn:cpu_hot"},
      {92, 105, 50, "warn:cpu_hot"},  {80, 100, 5, "warn:cpu_hot_idle"}, {80, 100, 50, "ok:-"},
      {75, 100, 14.9, "warn:cpu_hot_idle"}, {74.9, 100, 1, "ok:-"},
  };
  // The pairs sit close to the limits: at 100°C critical, 98 is crit but 96 only warns, and 75°C
  // counts as hot while idle at 14.9% use where 74.9°C does not.
  for (const Case& c : cases) {
    InsightInput in = busy_machine();
    in.cpu_temp = c.temp;
    in.cpu_crit = c.crit;
    in.cpu_pct = c.use;
    in.gpu_util = 50;  // keeps the idle row away
    std::vector<Insight> v = build_insights(in);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].lvl + ":" + (v[0].key.empty() ? "-" : v[0].key), c.want) << c.temp << " " << c.crit << " " << c.use;
  }
  InsightInput in = busy_machine();
  in.cpu_label = "CPU 2";
  in.cpu_temp = 99;
  std::vector<Insight> v = build_insights(in);
  EXPECT_EQ(v[0].text, "CPU 2 la 99°C, aproape de limita de 100°C. Verifică ventilatoarele sau oprește din programe.");
  EXPECT_DOUBLE_EQ(v[0].value, 99);
  in.cpu_temp = 80;
  in.cpu_pct = 5;
  v = build_insights(in);
  EXPECT_EQ(v[0].text, "CPU 2 la 80°C deși e aproape liber (5%). Răcirea pare slabă.");
}

TEST(Insights, EveryRowInOrder) {
  InsightInput in = busy_machine();
  in.cpu_temp = 91;
  in.gpu_temp = 85;
  in.disk_temps = {{"Samsung SSD 980", 71}, {"WDC", 40}};
  // One byte under a tenth of 16 GiB, about 1.6 GiB. The row's value is the used share, a hair
  // over 90, hence the tolerance below.
  in.mem_avail = in.mem_total / 10 - 1;
  in.swap_used = (1ull << 30) + 1;
  // The file system at 50% must add no row.
  in.fs = {{"/Volumes/Data", 95}, {"/", 50}};
  in.top_proc = "ffmpeg";
  in.top_proc_cpu = 250;
  std::vector<Insight> v = build_insights(in);
  EXPECT_EQ(keys(v), "warn:cpu_hot,warn:gpu_hot,warn:disk_hot:Samsung SSD 980,warn:ram_low,info:-,warn:fs_full:/Volumes/Data,info:-");
  EXPECT_EQ(v[0].text, "CPU foarte cald: 91°C.");
  EXPECT_EQ(v[1].text, "GPU la 85°C. Peste ~83°C plăcile încep să scadă frecvența.");
  EXPECT_EQ(v[2].text, "Samsung SSD 980 e la 71°C. SSD-urile încetinesc pe la 70-80°C.");
  EXPECT_EQ(v[3].text, "RAM aproape plin: mai sunt doar 1.6 GB liberi.");
  EXPECT_NEAR(v[3].value, 90.0, 0.01);
  EXPECT_EQ(v[4].text, "Se folosește 1.0 GB de memorie virtuală (swap / fișier de paginare).");
  // The swap row has no figure to carry, and NAN says so.
  EXPECT_TRUE(std::isnan(v[4].value));
  EXPECT_EQ(v[5].text, "/Volumes/Data e plin 95%.");
  EXPECT_DOUBLE_EQ(v[5].value, 95);
  EXPECT_EQ(v[6].text, "Cel mai mult CPU îl ia „ffmpeg” (250% ≈ 2.5 nuclee).");
}

TEST(Insights, QuietMachines) {
  InsightInput in = busy_machine();
  std::vector<Insight> v = build_insights(in);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].lvl, "ok");
  EXPECT_EQ(v[0].text, "Totul arată bine. Nimic de semnalat.");

  in.cpu_pct = 4;
  // An unknown graphics load does not prevent the idle text, while a known 5% does.
  in.gpu_util = NAN;
  in.wall_w = 41.6;
  v = build_insights(in);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].text, "Sistemul e în repaus. Consum estimat la priză: ~42 W.");
  in.gpu_util = 5;  // a busy graphics card is not idle
  EXPECT_EQ(build_insights(in)[0].text, "Totul arată bine. Nimic de semnalat.");

  // Without a processor temperature the platform's note is shown.
  in.cpu_temp = NAN;
  in.temps_note = "nota";
  v = build_insights(in);
  EXPECT_EQ(keys(v), "info:-");
  EXPECT_EQ(v[0].text, "nota");
}

TEST(Insights, BoundariesThatDoNotFire) {
  InsightInput in = busy_machine();
  in.swap_used = 1ull << 30;               // exactly 1 GiB is not more than 1 GiB
  in.mem_avail = in.mem_total / 10;        // exactly a tenth left
  in.top_proc = "x";
  in.top_proc_cpu = 99.9;
  in.fs = {{"/", 89.9}};
  in.gpu_temp = 82.9;
  in.disk_temps = {{"d", 69.9}};
  EXPECT_EQ(keys(build_insights(in)), "ok:-");
  // With a total of zero there is no share to judge, so zero bytes available must not read as
  // memory running out.
  in.mem_total = 0;
  in.mem_avail = 0;
  EXPECT_EQ(keys(build_insights(in)), "ok:-");
}

TEST(Insights, DrivesThatNeedAttention) {
  InsightInput in = busy_machine();
  // The flag picks crit or warn; the key uses the device name, the text the model.
  in.disk_attention = {{"nvme0n1", "Samsung SSD 980", true, "uzură 97% din durata de viață"},
                       {"sdb", "WDC WD20EZRZ", false, "8 sectoare realocate"}};
  std::vector<Insight> v = build_insights(in);
  EXPECT_EQ(keys(v), "crit:disk_health:nvme0n1,warn:disk_health:sdb");
  EXPECT_EQ(v[0].text, "Discul Samsung SSD 980 se defectează (uzură 97% din durata de viață). Fă acum o copie de "
                       "siguranță a datelor și înlocuiește-l.");
  EXPECT_NE(v[1].text.find("are nevoie de atenție (8 sectoare realocate)"), std::string::npos) << v[1].text;
}
