/*
 * Checks how key pairs are written to and read back from real files. Each test, and each case of
 * the table, works in a Folder of its own, calls write_key_pair on "key" there and then inspects
 * "key" and "key.pub". One test races a reader against repeated overwrites, one tries targets that
 * must be refused, and one replaces a pair and loads the result through read_curve_keys.
 */
#include "tools/gateway/keys.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kvgw {
namespace {

namespace fs = std::filesystem;

// mkdtemp makes a new, empty directory for every instance, so the entries a test counts are its
// own.
struct Folder {
  Folder() {
    char tmpl[] = "/tmp/kvgw-keygen-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

// The secret key file or one of its temporary files ("key.XXXXXX"); not the public key's.
bool secret_family(const std::string& name) {
  if (name == "key") return true;
  // "key." and six more characters make 10. "key.pub" has 7, and a longer name such as
  // "key.pub.XXXXXX" has 14, so both fall out.
  return name.size() == 10 && name.rfind("key.", 0) == 0 && name.find('.', 4) == std::string::npos;
}

// A watcher lists the folder and reads the key without pause while keys are written over it:
// no file of the secret key is ever readable by others, and every read finds a whole key.
TEST(KeyPair, NoReaderEverSeesASecretKeyOpenToOthersOrCutShort) {
  Folder f;
  const mode_t old_mask = umask(0);  // the mode must not depend on the caller's umask
  std::string err;
  // The first pair must exist before the watcher starts: read() gives an empty string for a
  // missing file, which would count as cut short.
  ASSERT_TRUE(write_key_pair(f.path("key"), &err)) << err;
  std::atomic<bool> done{false};
  std::atomic<int> open_to_others{0}, cut_short{0}, reads{0};
  std::thread watcher([&] {
    while (!done) {
      if (DIR* d = opendir(f.dir.c_str())) {
        while (dirent* e = readdir(d)) {
          struct stat st {};
          // A temporary file may be gone between readdir and lstat, so a failed lstat is skipped
          // and not counted.
          if (secret_family(e->d_name) && lstat(f.path(e->d_name).c_str(), &st) == 0 &&
              (st.st_mode & (S_IRWXG | S_IRWXO)))
            ++open_to_others;
        }
        closedir(d);
      }
      const std::string k = f.read("key");
      ++reads;
      // A moment without the file is caught here too, as it reads as 0 bytes instead of 41.
      if (k.size() != 41) ++cut_short;
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(write_key_pair(f.path("key"), &err, true)) << err;
  done = true;
  // Joined before the counters are compared, so that no read is still under way.
  watcher.join();
  umask(old_mask);
  EXPECT_EQ(open_to_others, 0);
  EXPECT_EQ(cut_short, 0) << "of " << reads << " reads";
  EXPECT_EQ(fs::status(f.path("key")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing is left behind but the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 2);
}

// Each case prepares the folder with `make`, expects the write to fail with a message containing
// `error`, and then checks that nothing was added or changed. Links and folders are tried with
// `replace` set as well, since it permits overwriting regular files only.
TEST(KeyPair, ExistingFilesAndLinksAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(const Folder&)> make;
    bool replace;
    const char* error;
  };
  auto file = [](const std::string& name) {
    // `name` is captured by value because the returned function runs after this call has ended.
    return [name](const Folder& f) { std::ofstream(f.path(name)) << "old\n"; };
  };
  auto link_to = [](const std::string& name, const std::string& target) {
    return [name, target](const Folder& f) { fs::create_symlink(f.path(target), f.path(name)); };
  };
  for (const Case& c : std::vector<Case>{
           {"an existing key", file("key"), false, "key exists: nothing written"},
           {"an existing public key", file("key.pub"), false, "key.pub exists: nothing written"},
           {"a link to a file",
            [&](const Folder& f) {
              file("victim")(f);
              link_to("key", "victim")(f);
            },
            true, "key is a symbolic link: not followed"},
           {"a dangling link", link_to("key", "victim"), false, "key is a symbolic link"},
           {"a link at the public key",
            [&](const Folder& f) {
              file("victim")(f);
              link_to("key.pub", "victim")(f);
            },
            true, "key.pub is a symbolic link"},
           {"a folder", [](const Folder& f) { fs::create_directory(f.path("key")); }, true,
            "not a regular file"},
       }) {
    Folder f;
    c.make(f);
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(f.dir)) before.push_back(e.path().string());
    std::string err;
    EXPECT_FALSE(write_key_pair(f.path("key"), &err, c.replace)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(f.dir)) after.push_back(e.path().string());
    // The count shows a leftover temporary file or a half-written pair. For the dangling link it
    // is 1 before; a write through the link would create "victim" and make it 2.
    EXPECT_EQ(before.size(), after.size()) << c.what;
    if (fs::exists(f.path("victim"))) {
      EXPECT_EQ(f.read("victim"), "old\n") << c.what;
    }
    // is_regular_file follows links, so where "key" links to "victim" this reads the victim's text
    // through the link.
    if (fs::is_regular_file(f.path("key"))) {
      EXPECT_EQ(f.read("key"), "old\n") << c.what;
    }
  }
}

TEST(KeyPair, ReplaceWritesANewPairOverTheOld) {
  Folder f;
  std::string err;
  std::optional<std::string> first = write_key_pair(f.path("key"), &err);
  ASSERT_TRUE(first) << err;
  const std::string old_secret = f.read("key");
  std::optional<std::string> second = write_key_pair(f.path("key"), &err, true);
  ASSERT_TRUE(second) << err;
  EXPECT_NE(*first, *second);
  EXPECT_NE(f.read("key"), old_secret);
  EXPECT_EQ(f.read("key.pub"), *second + "\n");
  // "key.pub" doubles as the peers file, since a line with just a public key is a valid entry.
  std::optional<CurveKeys> k = read_curve_keys(f.path("key"), f.path("key.pub"), &err);
  ASSERT_TRUE(k) << err;
  EXPECT_EQ(k->public_key, *second);
}

}  // namespace
}  // namespace kvgw
