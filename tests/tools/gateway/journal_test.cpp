#include "tools/gateway/journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvgw {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A damaged line is no record: it is left out, counted, and kept beside the journal, since the
// rewrite that follows would otherwise drop it unseen. A last line without its end was cut by a
// kill and is no damage.
TEST(Journal, DamagedLinesAreCountedAndKeptBesideIt) {
  char tmpl[] = "/tmp/kvgw-journal-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::filesystem::path path = dir / "kvgateway.journal";
  const std::string good1 = record_line({"O", "s/p", "s", "p"});
  const std::string good2 = record_line({"M", "s/p", "1", "D", "hello world", "5"});
  {
    std::ofstream f(path);
    f << good1 << "\n"
      << "M s/p %ZZ\n"
      << "\n"
      << good2 << "\n"
      << "%4\n"
      << "M s/p 2 D cut";
  }
  Journal j;
  std::vector<Record> records;
  std::string err;
  ASSERT_TRUE(j.open(path.string(), &records, &err)) << err;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1][4], "hello world");
  EXPECT_EQ(j.unreadable(), 2u);
  EXPECT_EQ(j.unread_copy(), path.string() + ".unreadable");
  EXPECT_EQ(read_file(j.unread_copy()), "M s/p %ZZ\n%4\n");

  Journal sound;
  std::filesystem::remove(j.unread_copy());
  {
    std::ofstream f(path, std::ios::trunc);
    f << good1 << "\n";
  }
  ASSERT_TRUE(sound.open(path.string(), &records, &err)) << err;
  EXPECT_EQ(sound.unreadable(), 0u);
  EXPECT_TRUE(sound.unread_copy().empty());
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".unreadable"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvgw
