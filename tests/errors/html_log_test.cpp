/*
 * Drives the HTML log through real files and compares the bytes that end up on disk. A handle
 * comes from HTML_INI or HTML_ERRORLOG, goes through HTML_LINETEXT and HTML_LINE, and ends at
 * HTML_END, after which the test reads the file back. Error tests rely on the fixture's catcher,
 * under which a refused call arrives as a C++ exception. Cases that close a standard descriptor or
 * might block in an open run in a child process, so the test runner itself keeps its descriptors
 * and cannot hang.
 */
#include "errors/html_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "errors/error_handler.h"
#include "errors/user_interface.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class HtmlLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process();
    catcher_ = std::make_unique<testing::ErrorCatcher>();
    // Process id and test name together keep test programs running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("htmllog_" + std::to_string(platform::current_process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "ErrorLog.htm";
    // HTML_ERRORLOG takes no path, so the file it opens has to be set here, after the reset of the
    // process state.
    SETERRORLOGFILE(Value(log_.string()));
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the catcher goes first, then the process state, then the files.
    catcher_.reset();
    reset_process();
    fs::remove_all(dir_);
  }
  std::unique_ptr<testing::ErrorCatcher> catcher_;
  fs::path dir_, log_;
};

TEST_F(HtmlLogTest, IniWritesTheHeaderAndTheWritersTheirLines) {
  Value h = HTML_INI(Value(log_.string()), Value("T<i>"));
  ASSERT_GT(h.num_or(-1), 0);
  // Trailing blanks are trimmed, but the next text ends in CR LF, which stops the trimming, so its
  // break tag lands on a line of its own. Leading blanks and tabs stay.
  HTML_LINETEXT(h, Value("text with blanks   "));
  HTML_LINETEXT(h, Value("line end kept\r\n"));
  HTML_LINETEXT(h, Value(" \t lead stays"));
  HTML_LINE(h);
  HTML_END(h);
  const std::string log = testing::read_file(log_);
  // The title is written as given, markup included, here and again in the heading.
  const std::string head = "<HTML><HEAD><TITLE>T<i></TITLE></HEAD><style> body{";
  ASSERT_EQ(log.substr(0, head.size()), head);
  const size_t body = log.find("</style><BODY>\r\n");
  ASSERT_NE(body, std::string::npos);
  // 16 is the length of the marker searched for above: 8 for the style end, 6 for the body tag, 2
  // for CR LF.
  EXPECT_EQ(log.substr(body + 16),
            "<H1 Align=Center>T<i></H1><BR>\r\n"
            "text with blanks<BR>\r\n"
            "line end kept\r\n<BR>\r\n"
            " \t lead stays<BR>\r\n"
            "<HR>\r\n"
            "</BODY></HTML>");
}

TEST_F(HtmlLogTest, ErrorlogStartsANewFileWithHeaderAndRule) {
  Value h = HTML_ERRORLOG();
  HTML_END(h);
  const std::string log = testing::read_file(log_);
  EXPECT_EQ(log.substr(0, 39), "<HTML><HEAD><TITLE>Runtime Errorlog Fil");
  const std::string tail =
      "<H1 Align=Center>Runtime Errorlog File<br></H1><BR>\r\n<HR>\r\n</BODY></HTML>";
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(HtmlLogTest, ErrorlogAppendsToAnExistingFileWithoutRewritingIt) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // log is opened.
  std::ofstream(log_, std::ios::binary) << "kept as it is</BODY></HTML>";
  Value h = HTML_ERRORLOG();
  HTML_LINETEXT(h, Value("more"));
  HTML_END(h);
  EXPECT_EQ(testing::read_file(log_), "kept as it is</BODY></HTML>more<BR>\r\n</BODY></HTML>");
}

TEST_F(HtmlLogTest, NoLogWritesNothingAndTheSwitchOffStopsTheWriters) {
  std::ofstream(log_, std::ios::binary) << "x";
  HTML_LINETEXT(Value(-1), Value("no"));  // -1: the answer when there is no log
  HTML_LINE(Value(-1));
  HTML_END(Value(-1));
  set_error_log_on(false);
  EXPECT_EQ(HTML_ERRORLOG(), Value(-1));
  EXPECT_EQ(testing::read_file(log_), "x");
  set_error_log_on(true);
  // The handle is opened while the log is on and used after it goes off: the writers then skip it
  // without an error, and the file keeps its single byte.
  Value h = HTML_ERRORLOG();
  set_error_log_on(false);
  HTML_LINETEXT(h, Value("no"));
  HTML_END(h);
  EXPECT_EQ(testing::read_file(log_), "x");
  EXPECT_TRUE(catcher_->errors().empty());
}

// A code text can pass the writers any number: only a handle that the log's own open gave,
// and that HTML_END has not closed yet, reaches a file.
TEST_F(HtmlLogTest, HandlesTheLogDidNotOpenAreRefusedAndLeftAlone) {
  const fs::path table = dir_ / "kv1.dbf";
  std::ofstream(table, std::ios::binary) << "table bytes";
  // Opened before the log and held open throughout, so the closed log handle below cannot have the
  // same number as this one.
  const platform::Result<platform::FileHandle> opened = platform::file_open(table.string(), true);
  ASSERT_TRUE(opened);
  const platform::FileHandle other = *opened;
  Value closed = HTML_ERRORLOG();
  HTML_END(closed);
  const std::string log_before = testing::read_file(log_);

  // In order: an open file the log does not own, a log handle already ended, zero without such a
  // log, nil, a number passed as text, and a number that needs more than 32 bits. Each goes to all
  // three writers, which makes 18 refusals.
  const Value foreign[] = {Value(other), closed, Value(0), Value(), Value("3"), Value(1e12)};
  const std::function<void(const Value&)> writers[] = {
      [](const Value& h) { HTML_LINETEXT(h, Value("<script>")); },
      [](const Value& h) { HTML_LINE(h); },
      [](const Value& h) { HTML_END(h); },
  };
  for (const Value& h : foreign)
    for (const auto& write : writers) EXPECT_THROW(write(h), testing::RaisedError);
  for (const ErrorRecord& e : catcher_->errors()) EXPECT_EQ(e.gencode, kGenArg);
  EXPECT_EQ(testing::read_file(table), "table bytes");
  EXPECT_EQ(testing::read_file(log_), log_before);
  // Reading the first byte shows that the refused HTML_END did not close the foreign file.
  char c = 0;
  EXPECT_TRUE(platform::file_read_at(other, 0, &c, 1));  // still open
  EXPECT_EQ(c, 't');
  platform::file_close(other);
}

// A process started with standard input closed is given handle 0 for its log.
TEST_F(HtmlLogTest, HandleZeroIsAHandleLikeAnyOther) {
  KV_REQUIRE_FORK();
  for (bool fresh : {true, false}) {
    if (!fresh) std::ofstream(log_, std::ios::binary) << "before</BODY></HTML>";
    // open gives the lowest free descriptor, so after the close of 0 in the child the log gets 0.
    // A writer that took 0 for "no log" would lose the section.
    auto child = testing::ChildProcess::hold([] {
      ::close(0);
      Value h = HTML_ERRORLOG();
      if (h != Value(0)) return false;
      HTML_LINETEXT(h, Value("section"));
      HTML_LINE(h);
      HTML_END(h);
      return true;
    });
    EXPECT_TRUE(child.ok());
    const std::string log = testing::read_file(log_);
    const std::string tail = "section<BR>\r\n<HR>\r\n</BODY></HTML>";
    if (fresh) {
      // A new file has the header's own rule first, then the section with its rule; an appended
      // one gets the section alone.
      EXPECT_NE(log.find("<H1 Align=Center>Runtime Errorlog File<br></H1><BR>\r\n<HR>\r\n" + tail),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log, "before</BODY></HTML>" + tail);
    }
    fs::remove(log_);
  }
}

// Anything but a regular file at the log's path is a log that cannot be opened: no handle,
// nothing written through it or emptied, and no wait for a FIFO's other end. The error log says
// nothing of it; a log that code asks HTML_INI to make says, in the box it shows for a log that
// cannot be made.
TEST_F(HtmlLogTest, AnExistingLogThatCannotBeOpenedGivesNoHandleAndNoMessage) {
  KV_REQUIRE_FORK();
#if KV_TESTS_POSIX
  const fs::path target = dir_ / "elsewhere.htm";
  const fs::path fifo = dir_ / "pipe";
  // Each case puts something else at the log's path; with two openers that makes 12 child runs,
  // each starting from a cleared path.
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a directory", [&] { fs::create_directories(log_); }},
      {"a FIFO nobody reads", [&] { ASSERT_EQ(mkfifo(log_.c_str(), 0600), 0); }},
      {"a FIFO somebody reads", [&] { ASSERT_EQ(mkfifo(log_.c_str(), 0600), 0); }},
      {"a link to a regular file",
       [&] {
         std::ofstream(target, std::ios::binary) << "kept";
         fs::create_symlink(target, log_);
       }},
      {"a link to nothing", [&] { fs::create_symlink(target, log_); }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, log_);
       }},
  };
  const struct {
    const char* name;
    bool box;
    Value (*open)(const std::string& path);
  } openers[] = {
      {"HTML_ERRORLOG", false, [](const std::string&) { return HTML_ERRORLOG(); }},
      {"HTML_INI", true, [](const std::string& p) { return HTML_INI(Value(p), Value("T")); }},
  };
  for (const auto& o : openers)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(o.name) + ": " + c.what);
      c.make();
      // A reader keeps the FIFO open, so that a writer's open would go through and block no more.
      const int reader = std::string(c.what) == "a FIFO somebody reads"
                             ? ::open(log_.c_str(), O_RDONLY | O_NONBLOCK)
                             : -1;
      // In a child, an open that waits for the FIFO's other end shows up as a failed run instead
      // of blocking the suite.
      testing::Ended ended = testing::run_until_exit(
          [&] {
            // Static because a local class such as NoBox cannot use the automatic variables of the
            // function around it.
            static bool boxed = false;
            static bool box_allowed = false;
            box_allowed = o.box;
            struct NoBox : ErrorUi {
              void stop_box(const std::string&, const std::string&) override {
                if (!box_allowed) throw std::logic_error("no box");
                boxed = true;
              }
              void message_box(const std::string&, const std::string&) override {
                throw std::logic_error("no box");
              }
              void release_hotkeys_and_fonts() override {}
              std::string executable_directory() override { return {}; }
              void end_process(int) override {}
            };
            install_error_ui(std::make_shared<NoBox>());
            // The child exits with 0 if the handle is -1 and a stop box appeared exactly when this
            // opener is meant to show one. Leaving through _exit runs no destructors, so the
            // scratch directory stays for the parent to inspect.
            Value h = o.open(log_.string());
            HTML_LINETEXT(h, Value("section"));
            HTML_END(h);
            ::_exit(h == Value(-1) && boxed == box_allowed ? 0 : 1);
          },
          5);
      EXPECT_FALSE(ended.returned);
      EXPECT_EQ(ended.end, testing::ChildEnd::exited(0));
      if (reader >= 0) {
        char buf[64];
        // read gives 0 when no writer has the FIFO open and -1 when one has but sent nothing; a
        // positive count would be leaked log text.
        EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing came through
        ::close(reader);
      }
      if (std::string(c.what) == "a link to a regular file") {
        EXPECT_EQ(testing::read_file(target), "kept");
      } else {
        // For the dangling link this shows that the open did not create the file the link names.
        EXPECT_FALSE(fs::exists(target));
      }
      // remove_all deletes a link itself and not what it points to, so target and FIFO need their
      // own removal.
      fs::remove_all(log_);
      fs::remove_all(target);
      fs::remove_all(fifo);
    }
#endif
}

TEST(HtmlEscape, EscapesOnlyTheMarkupCharacters) {
  EXPECT_EQ(html_escape("a<b> & \"c\" 'd'"), "a&lt;b&gt; &amp; \"c\" 'd'");
  // An ampersand that already starts an entity is escaped again, so escaping a text twice changes
  // it twice.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape(""), "");
}

}  // namespace
}  // namespace kv
