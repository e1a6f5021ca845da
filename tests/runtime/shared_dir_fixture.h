// A shared directory holding fresh "KV1.DBF" and "KV2.DBF" with the fields kvtables makes, the
// framework switched on with that directory set, and the console captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/dbf_table.h"
#include "platform/console.h"
#include "platform/processes.h"
#include "runtime/framework.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "support/test_support.h"

namespace kv::testing {

class SharedDirTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_shared_" + std::to_string(platform::current_process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(DbfTable::create(kv1(), shared::dbf_fields(shared::kServerFields)));
    ASSERT_TRUE(DbfTable::create(kv2(), shared::dbf_fields(shared::kMessageFields)));
    sysmem(sm::kSharedDir) = Value(dir_.string());
    platform::console_capture([this](std::string_view line) { console_.emplace_back(line); });
  }
  void TearDown() override {
    platform::console_capture(nullptr);
    FrameworkTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::string kv1() const { return (dir_ / shared::kServerFile).string(); }
  std::string kv2() const { return (dir_ / shared::kMessageFile).string(); }

  // Answers every error with `answer` (recorded), as the real handler answers the quiet ones.
  void answer_with(Value answer) {
    errors_.reset();
    set_error_handler([this, answer](const ErrorRecord& e) {
      seen_.push_back(e);
      return answer;
    });
  }

  // Appends a message as another process would, through the shared file of this one.
  int64_t post(std::string_view op, std::string_view r1, std::string_view r2, std::string_view r3,
               std::string_view r4) {
    KV_OVFILE(Value(shared::kMessageFile));
    int64_t n = append_shared_record({{shared::kOpCode.name, op},
                                      {shared::kR1.name, r1},
                                      {shared::kR2.name, r2},
                                      {shared::kR3.name, r3},
                                      {shared::kR4.name, r4},
                                      {shared::kR5.name, shared::kFalse}});
    KV_CVFILE();
    return n;
  }

  // The records of a table, opened on its own and closed again: each field right-trimmed, and
  // the deleted mark as the first element ("*" or "").
  std::vector<std::vector<std::string>> records(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    WorkAreas& areas = process().areas;
    int keep = areas.selected();
    int area = DbfTable::open(path);
    if (area == 0) return out;
    DbfTable* t = DbfTable::selected();
    for (int64_t n = 1; n <= t->count(); ++n) {
      t->go(n);
      std::vector<std::string> rec{t->deleted() ? "*" : ""};
      for (size_t f = 1; f <= t->fields().size(); ++f) rec.push_back(rtrim(t->field(f)));
      out.push_back(std::move(rec));
    }
    areas.close(area);
    areas.select(keep);
    return out;
  }

  std::filesystem::path dir_;
  std::vector<std::string> console_;
  std::vector<ErrorRecord> seen_;
};

}  // namespace kv::testing
