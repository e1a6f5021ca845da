#include "comm/level3.h"

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace kv {
namespace {

using Level3Test = testing::FrameworkTest;

TEST_F(Level3Test, AccessPointsAreFoundByExactNameFirstWins) {
  EXPECT_FALSE(find_access_point("B")) << "an empty table finds nothing";
  KV_DSAP(Value("  b "), Value("10.0.0.2"), Value("5701"));
  KV_DSAP(Value("B"), Value("10.0.0.9"), Value("5709"));
  KV_DSAP(Value("BB"), Value("10.0.0.3"), Value("5702"));
  struct Case {
    const char* name;
    const char* address;  // nullptr: none found
  };
  for (const Case& c : std::vector<Case>{{"B", "10.0.0.2"},
                                         {" b", "10.0.0.2"},
                                         {"bb", "10.0.0.3"},
                                         {"", nullptr},
                                         {"BBB", nullptr},
                                         {"TCPIP", nullptr}}) {
    std::optional<AccessPoint> p = find_access_point(c.name);
    ASSERT_EQ(p.has_value(), c.address != nullptr) << c.name;
    if (p) {
      EXPECT_EQ(p->address.text_or_empty(), c.address) << c.name;
    }
  }
  EXPECT_EQ(find_access_point("BB")->port.text_or_empty(), "5702");
  EXPECT_EQ(process().publics.find("KV_SAP")->size(), 3u) << "records are appended, never merged";
}

TEST_F(Level3Test, VetopathIsTrimmedButKeepsATrailingLineEnd) {
  const auto here = std::filesystem::current_path();
  const auto dir =
      std::filesystem::temp_directory_path() / ("kv-vetopath-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  struct Case {
    const char* content;
    const char* path;
  };
  std::filesystem::remove("VETOPATH.TXT");
  EXPECT_EQ(read_vetopath(), "") << "missing file";
  for (const Case& c : std::vector<Case>{{"/srv/kv", "/srv/kv"},
                                         {" \t\r\n/srv/kv  ", "/srv/kv"},
                                         {"/srv/kv\r\n", "/srv/kv\r\n"},
                                         {"/srv/kv\t ", "/srv/kv\t"},
                                         {"/srv/my dir", "/srv/my dir"},
                                         {"", ""}}) {
    std::ofstream(dir / "VETOPATH.TXT", std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(read_vetopath(), c.path) << c.content;
  }
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
