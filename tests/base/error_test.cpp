#include "base/error.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace kv {
namespace {

class ErrorTest : public testing::FreshProcessTest {};

TEST_F(ErrorTest, DefaultHandlerReportsAndStops) {
  KV_REQUIRE_FORK();
  EXPECT_EXIT(
      {
        raise_base(kGenArg, 1, "Boom", "X");
        std::_Exit(3);  // not reached: the default handler must not return
      },
      ::testing::ExitedWithCode(1), "Error BASE/1  Boom: X");
}

// What a person reads shows the system's words beside the code; describe, the error log's
// form, stays as it is.
TEST_F(ErrorTest, TheSystemsWordsStandBesideTheCode) {
  // The words are the system's: the C library's where the separator is "/", Windows' (as Wine
  // words them) on Windows.
  const struct {
    int oscode;
    const char* logged;
    const char* shown;
    const char* shown_on_windows;
  } cases[] = {
      {0, "Error DBFNTX/1001  Open error: /x/KV2.DBF", "Error DBFNTX/1001  Open error: /x/KV2.DBF",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF"},
      {2, "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 2)",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 2: No such file or directory)",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 2: File not found)"},
      {3, "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 3)",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 3: No such file or directory)",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 3: Path not found)"},
      {5, "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 5)",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 5: Permission denied)",
       "Error DBFNTX/1001  Open error: /x/KV2.DBF (DOS Error 5: Access denied)"},
  };
  for (const auto& c : cases) {
    ErrorRecord e;
    e.gencode = kGenOpen;
    e.oscode = c.oscode;
    e.subsystem = Value("DBFNTX");
    e.subcode = Value(1001);
    e.description = Value("Open error");
    e.filename = "/x/KV2.DBF";
    EXPECT_EQ(describe(e), c.logged);
    EXPECT_EQ(describe_with_system_text(e),
              platform::kPathSeparator == '/' ? c.shown : c.shown_on_windows);
  }
  EXPECT_EXIT(
      {
        ErrorRecord e;
        e.gencode = kGenOpen;
        e.oscode = 2;
        e.subsystem = Value("DBFNTX");
        e.subcode = Value(1001);
        e.description = Value("Open error");
        raise(e);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1),
      std::string("Open error \\(DOS Error 2: ") +
          (platform::kPathSeparator == '/' ? "No such file or directory" : "File not found") +
          "\\)");
}

}  // namespace
}  // namespace kv
