// The cost model's walk and texts, without the window: the worked example, the hours windows,
// the fast line writer against a plain builder that uses the framework's own arithmetic and
// number forms, the size computed up front, the CSV rows and stopping a walk.
#include "app/cost_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kv.h"
#include "support/test_support.h"
#include "worked_example.h"

namespace kv::app {
namespace {

// The whole result text built the slow way: values with their decimals from the framework's
// arithmetic, every number through number_text / number_plain, one string per line.
struct Reference {
  std::string text;
  std::string minimum;  // text4, empty when none
};

Reference reference_run(int mode_no, int64_t p1, int64_t p2, int64_t h1, int64_t h2,
                        const std::string& le = "\r\n") {
  const CostMode* mode = cost_mode(mode_no);
  const Value eff(mode->eff, 2);
  const Value qpc(mode->qpc, mode_no == 1 ? 1 : 0);
  const double demand[12] = {92.59,  128.82, 163.08, 163.08, 199.31, 265.63,
                             259.61, 233.45, 159.03, 128.82, 120.72, 92.59};
  Reference r;
  r.text = "Total cost = F ( Pumps , Hours )" + le;
  bool first = true;
  Value min_cost;
  std::string lv1, lv2;
  for (int64_t p = p1; p <= p2; ++p) {
    for (int64_t h = h1; h <= h2; ++h) {
      Value hmin, hmax;
      for (int i = 0; i < 12; ++i) {
        Value need = divide(multiply(Value(demand[i], 2), Value(24)), multiply(qpc, Value(p)));
        if (i == 0 || need.num() < hmin.num()) hmin = need;
        if (i == 0 || need.num() > hmax.num()) hmax = need;
      }
      if (!(hmin.num() <= static_cast<double>(h) && static_cast<double>(h) <= hmax.num())) {
        r.text += " F ( " + trim(number_text(Value(p).number())) + "," +
                  trim(number_text(Value(h).number())) + ") hours out of range  (" +
                  trim(number_text(hmin.number())) + "," + trim(number_text(hmax.number())) + ")" +
                  le;
        continue;
      }
      Value c =
          add(multiply(multiply(Value(86), Value(12000)), Value(p)),
              multiply(multiply(multiply(multiply(Value(52.7, 1), eff), Value(12000)), Value(h)),
                       Value(p)));
      if (first) {
        first = false;
        min_cost = c;
      }
      if (c.num() <= min_cost.num()) {
        lv1 = number_plain(static_cast<double>(p), 0);
        lv2 = number_plain(static_cast<double>(h), 0);
      }
      if (c.num() < min_cost.num()) min_cost = c;
      r.text += number_text(c.number()) + " =  F ( " + number_plain(static_cast<double>(p), 0) +
                " , " + number_plain(static_cast<double>(h), 0) + ")" + le;
    }
  }
  if (!first)
    r.minimum = trim(number_text(min_cost.number())) + " = F ( " + lv1 + " , " + lv2 + ")";
  return r;
}

RunInput input(int mode, int64_t p1, int64_t p2, int64_t h1, int64_t h2) {
  return RunInput{cost_mode(mode), p1, p2, h1, h2};
}

class CostModelTest : public kv::testing::FrameworkTest {};

TEST_F(CostModelTest, WorkedExampleComesOutByteForByte) {
  RunTexts t = run_texts(input(3, 14, 15, 7, 9));
  EXPECT_EQ(t.edit1, app::testing::kWorkedExampleEdit1);
  ASSERT_TRUE(t.minimum.found);
  EXPECT_EQ(t.minimum.text(), "83151936.000 = F ( 14 , 8)");

  t = run_texts(input(1, 16, 17, 8, 9));
  EXPECT_EQ(t.edit1,
            "Total cost = F ( Pumps , Hours )\r\n"
            " F ( 16,8) hours out of range  (8.32,23.86)\r\n"
            "  98471040.000 =  F ( 16 , 9)\r\n"
            "  94949760.000 =  F ( 17 , 8)\r\n"
            " 104625480.000 =  F ( 17 , 9)\r\n");
  EXPECT_EQ(t.minimum.text(), "94949760.000 = F ( 17 , 8)");
}

TEST_F(CostModelTest, HoursWindowsAtTheEndsOfThePumpRange) {
  struct Case {
    int mode;
    int64_t pumps;
    const char* lo;
    const char* hi;
  } cases[] = {{1, 12, "11.09", "31.81"}, {1, 18, "7.39", "21.21"}, {2, 12, "7.41", "21.25"},
               {2, 18, "4.94", "14.17"},  {3, 12, "8.82", "25.30"}, {3, 18, "5.88", "16.87"}};
  for (const Case& c : cases) {
    HoursWindow w = hours_window(static_cast<double>(c.pumps), cost_mode(c.mode)->qpc);
    EXPECT_EQ(number_plain(w.hmin, kBoundDecimals), c.lo) << c.mode << "/" << c.pumps;
    EXPECT_EQ(number_plain(w.hmax, kBoundDecimals), c.hi) << c.mode << "/" << c.pumps;
  }
}

// The template writer counts digits up in place and skips the window per pump count; any slip
// in carries, signs, window edges or the minimum shows against the plain builder.
TEST_F(CostModelTest, FastWriterMatchesThePlainBuilder) {
  struct Case {
    int mode;
    int64_t p1, p2, h1, h2;
  } cases[] = {
      {3, 14, 15, 7, 9},
      {1, 16, 18, 0, 0},
      {1, 18, 16, 1, 30},
      {2, 12, 18, -120, 130},
      {3, 14, 18, 5, 17},
      {2, 12, 12, 990, 1010},
      {1, 16, 17, 9, 9},
      {3, 18, 18, -1, 1},
      {2, 13, 14, 9, 1005},
      {2, 13, 13, 9990, 10010},
      {1, 16, 16, 30, 20},
      {2, 12, 18, 14, 14},
      {2, 12, 12, 99985, 100015},
      {2, 12, 12, 1290, 1309},
      // Carries across the eight bytes that end with the last digit.
      {2, 12, 12, 99999990, 100000010},
      {1, 17, 17, 9999999990, 10000000010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.mode << ": " << c.p1 << ".." << c.p2 << " x " << c.h1 << ".." << c.h2);
    RunInput in = input(c.mode, c.p1, c.p2, c.h1, c.h2);
    Reference ref = reference_run(c.mode, c.p1, c.p2, c.h1, c.h2);
    RunTexts t = run_texts(in);
    EXPECT_EQ(t.edit1, ref.text);
    EXPECT_EQ(t.minimum.found ? t.minimum.text() : "", ref.minimum);
    EXPECT_EQ(result_text_size(in, "\r\n"), ref.text.size());
    EXPECT_EQ(result_text_size(in, "\n"),
              reference_run(c.mode, c.p1, c.p2, c.h1, c.h2, "\n").text.size());
  }
}

TEST_F(CostModelTest, ABigTextIsItsPartsInARow) {
  // Over 4 MiB of text goes to its string with streaming stores, each part alone without.
  const std::string heading = "Total cost = F ( Pumps , Hours )\r\n";
  std::string whole = run_texts(input(2, 12, 12, -5, 110000)).edit1;
  std::string parts = run_texts(input(2, 12, 12, -5, 60000)).edit1;
  parts += run_texts(input(2, 12, 12, 60001, 110000)).edit1.substr(heading.size());
  ASSERT_GT(whole.size(), size_t{4} << 20);
  EXPECT_TRUE(whole == parts);  // not printed: megabytes
  EXPECT_EQ(whole.size(), result_text_size(input(2, 12, 12, -5, 110000), "\r\n"));
}

TEST_F(CostModelTest, SizeUpFrontForHugeRangesWithoutWalking) {
  // Digit counts across every power of ten up to the walk limit, and the sign of negatives.
  RunInput in = input(2, 12, 18, -kMaxWalkHours, kMaxWalkHours);
  uint64_t size = result_text_size(in, "\r\n");
  EXPECT_GT(size, uint64_t{7} * 2 * uint64_t(kMaxWalkHours) * 40);
  EXPECT_LT(size, uint64_t{7} * 2 * uint64_t(kMaxWalkHours) * 70);
  // One more hour adds one line per pump count: " F ( p,<hours>) hours out of range  (...)".
  RunInput shorter = input(2, 12, 18, -kMaxWalkHours, kMaxWalkHours - 1);
  uint64_t added = 0;
  for (int64_t p = 12; p <= 18; ++p)
    added += out_of_range_line(p, kMaxWalkHours, hours_window(double(p), 25)).size() + 2;
  EXPECT_EQ(size - result_text_size(shorter, "\r\n"), added);
  EXPECT_EQ(in.combinations(), uint64_t{7} * (2 * uint64_t(kMaxWalkHours) + 1));
}

TEST_F(CostModelTest, CsvRowsPerCombination) {
  std::string csv;
  StringSink sink(csv);
  CsvWriter w(sink);
  bool completed = false;
  RunMinimum m = walk_costs(input(1, 16, 17, 8, 9), w, {}, completed);
  w.finish();
  EXPECT_TRUE(completed);
  EXPECT_EQ(m.text(), "94949760.000 = F ( 17 , 8)");
  EXPECT_EQ(csv,
            "pumps,hours,feasible,hours_min,hours_max,cost\n"
            "16,8,false,8.32,23.86,\n"
            "16,9,true,8.32,23.86,98471040.000\n"
            "17,8,true,7.83,22.46,94949760.000\n"
            "17,9,true,7.83,22.46,104625480.000\n");
}

TEST_F(CostModelTest, ProgressCanStopTheWalk) {
  std::string text;
  StringSink sink(text);
  ResultTextWriter w(sink, "\r\n");
  std::vector<double> seen;
  bool completed = true;
  walk_costs(
      input(2, 12, 18, 0, 3'000'000), w,
      [&](double done) {
        seen.push_back(done);
        return seen.size() < 3;
      },
      completed);
  w.finish();
  EXPECT_FALSE(completed);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GT(seen[0], 0.0);
  EXPECT_LT(seen[2], 0.1);
  EXPECT_LT(seen[0], seen[1]);
}

// pumpcost streams edit1 inside a JSON string by writing the line ends escaped; the rest of the
// text must need no escaping.
TEST_F(CostModelTest, EscapedLineEndsMakeAValidJsonString) {
  RunInput in = input(2, 12, 18, -30, 40);
  std::string escaped;
  StringSink sink(escaped, result_text_size(in, "\\r\\n"));
  ResultTextWriter w(sink, "\\r\\n");
  bool completed = false;
  walk_costs(in, w, {}, completed);
  w.finish();
  EXPECT_EQ(escaped.size(), result_text_size(in, "\\r\\n"));
  EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(), run_texts(in).edit1);
}

// A string handed to the sink again keeps its old bytes as space: once the run ends it must hold
// exactly the new text, whether the old one was longer, shorter or sized by the run.
TEST_F(CostModelTest, AReusedStringHoldsOnlyTheNewRunsText) {
  const RunInput small = input(1, 16, 17, 8, 9);
  const RunInput large = input(2, 12, 18, -30, 40);
  const std::string small_text = run_texts(small).edit1;
  const std::string large_text = run_texts(large).edit1;
  struct Case {
    const char* name;
    std::string old_text;
    const RunInput* in;
    bool sized;  // the sink is told the run's size
    const std::string* want;
  };
  const Case cases[] = {
      {"longer old text, sized", large_text + large_text, &small, true, &small_text},
      {"longer old text, unsized", large_text, &small, false, &small_text},
      {"shorter old text, sized", small_text, &large, true, &large_text},
      {"shorter old text, unsized", small_text, &large, false, &large_text},
      {"same run again", large_text, &large, true, &large_text},
  };
  for (const Case& c : cases) {
    std::string text = c.old_text;
    {
      StringSink sink(text, c.sized ? result_text_size(*c.in, "\r\n") : 0);
      ResultTextWriter w(sink, "\r\n");
      bool completed = false;
      walk_costs(*c.in, w, {}, completed);
      w.finish();
    }
    EXPECT_EQ(text, *c.want) << c.name;
  }
}

TEST_F(CostModelTest, IntegerTextIsThePlainNumberForm) {
  for (int64_t v : {int64_t{0}, int64_t{-3}, int64_t{9}, int64_t{10}, int64_t{-1000}, kMaxWalkHours,
                    -kMaxWalkHours})
    EXPECT_EQ(integer_text(v), number_plain(static_cast<double>(v), 0)) << v;
}

}  // namespace
}  // namespace kv::app
